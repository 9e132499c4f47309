/*
 * Starts a program with posix_spawnp and gives back a handle to its exit. SpawnSetup gives the
 * child default signal settings and no descriptors beyond the standard three. A detached reaper
 * thread then collects the exit and publishes it in a shared ChildState, where wait() blocks for
 * it and try_wait() looks without waiting. One thread alone may call waitpid for a child: the
 * reaper, or the first wait() when no reaper could be started.
 */
#include "platform/process/spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/logging/log.hpp"
#include "platform/threads/named_thread.hpp"

extern char** environ;

namespace tolvane::platform::process {

using namespace tolvane::platform::logging;

namespace internal {

// Shared by the handles and the reaper. The mutex guards status and reap_in_wait; pid never
// changes and is read without it.
struct ChildState {
  explicit ChildState(pid_t child) : pid(child) {}

  const pid_t pid;
  std::mutex mutex;
  std::condition_variable ended;
  // Empty until publish() fills it in.
  std::optional<ExitStatus> status;
  // Set when no reaper thread could be started: wait() collects the exit itself.
  bool reap_in_wait = false;
};

}  // namespace internal

namespace {

constexpr std::string_view kLogTarget = "tolvane_platform::process";

// Blocks until the child ends. Call it once per child: a successful waitpid frees the pid, which
// the system may then give to another process.
ExitStatus collect(pid_t pid) {
  int raw = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid, &raw, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    log_warn(kLogTarget, "cannot collect the exit of process {}: {}", pid,
             std::error_code(errno, std::system_category()).message());
    return {};
  }
  if (WIFEXITED(raw)) return {.code = WEXITSTATUS(raw), .signal = std::nullopt};
  if (WIFSIGNALED(raw)) return {.code = std::nullopt, .signal = WTERMSIG(raw)};
  return {};
}

void publish(internal::ChildState& state, ExitStatus status) {
  std::lock_guard lock(state.mutex);
  state.status = status;
  // Several threads may be waiting on the same child, so all are woken.
  state.ended.notify_all();
}

// The attributes and file actions of one spawn, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    // The results are kept so that the destructor destroys only what was initialised, and
    // prepare() can refuse to go on.
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number.
  int prepare() {
    if (!attributes_ok_ || !actions_ok_) return ENOMEM;
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    // Ignored or blocked signals (SIGPIPE, say) would otherwise carry over into the child.
    if (int error = ::posix_spawnattr_setsigmask(&attributes_, &empty)) return error;
    if (int error = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    if (int error = ::posix_spawnattr_setflags(&attributes_,
                                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
      return error;
    }
    // Descriptors without close-on-exec (a lock file, a socket) must not leak into the child.
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }

  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributes_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

pid_t ChildProcess::pid() const noexcept {
  return state_->pid;
}

ExitStatus ChildProcess::wait() const {
  std::unique_lock lock(state_->mutex);
  if (state_->reap_in_wait) {
    // The first waiter collects; later ones wait for it.
    state_->reap_in_wait = false;
    // collect() blocks and publish() takes the same mutex, so holding it here would stall
    // try_wait() and then deadlock. The flag was cleared under the lock, which sends later callers
    // to the condition below.
    lock.unlock();
    ExitStatus status = collect(state_->pid);
    publish(*state_, status);
    return status;
  }
  // The predicate covers a child that ended before this call as well as spurious wake-ups.
  state_->ended.wait(lock, [this] { return state_->status.has_value(); });
  return *state_->status;
}

std::optional<ExitStatus> ChildProcess::try_wait() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

std::expected<ChildProcess, std::error_code> spawn(const std::string& program,
                                                   const std::vector<std::string>& arguments) {
  if (program.empty()) return std::unexpected(std::error_code(ENOENT, std::system_category()));
  std::vector<char*> argv;
  // Two more than the arguments, for the program's name in front and the closing null: one
  // argument makes three entries. The pointers borrow from the caller's strings, which outlive the
  // spawn call.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int error = setup.prepare()) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  pid_t pid = 0;
  // Searches PATH when the name has no slash. The error number is the return value; errno is not
  // used.
  if (int error = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                 argv.data(), environ)) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  log_debug(kLogTarget, "started {} as process {}", program, pid);

  // The reaper holds its own reference, so the state outlives handles dropped before the child
  // ends.
  auto state = std::make_shared<internal::ChildState>(pid);
  try {
    threads::start_thread("tolvane-reaper", [state] {
      publish(*state, collect(state->pid));
    }).detach();
  } catch (const std::system_error& error) {
    log_warn(kLogTarget, "no reaper thread for process {}: {}", pid, error.what());
    std::lock_guard lock(state->mutex);
    state->reap_in_wait = true;
  }
  return ChildProcess(std::move(state));
}

}  // namespace tolvane::platform::process
