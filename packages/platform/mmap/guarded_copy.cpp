#include "platform/mmap/guarded_copy.hpp"

#include <setjmp.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/logging/log.hpp"

namespace tolvane::platform::mmap {
namespace {

using namespace tolvane::platform::logging;

constexpr std::string_view kLogTarget = "tolvane_platform::mmap";

// The copy under way on this thread: where to jump back to, and the pages of its source.
struct CopyGuard {
  sigjmp_buf* jump;
  std::uintptr_t begin;
  std::uintptr_t end;
};
// Initial-exec: the signal handler reads it, and this model never allocates on first access.
thread_local CopyGuard t_guard __attribute__((tls_model("initial-exec"))) = {nullptr, 0, 0};

struct sigaction g_previous {};
std::uintptr_t g_page_size = 4096;

void on_bus_error(int number, siginfo_t* info, void* context) noexcept {
  resume_faulted_copy(number, info);
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(number, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(number);
    return;
  }
  // The default action: the process ends with the signal (SA_NODEFER lets it through at once).
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

bool install_handler() noexcept {
  if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) {
    g_page_size = static_cast<std::uintptr_t>(page);
  }
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER with an empty mask: the handler changes no signal mask, so jumping out of it with
  // a plain sigsetjmp buffer (no mask saved, no system call per copy) leaves the mask right.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  if (::sigaction(SIGBUS, &action, &g_previous) != 0) {
    log_warn(kLogTarget,
             "cannot install the SIGBUS handler; a mapped file that shrinks while it "
             "is read will end the process");
    return false;
  }
  return true;
}

}  // namespace

bool guarded_copy(void* out, const void* from, std::size_t count) noexcept {
  if (count == 0) return true;
  static const bool installed = install_handler();
  (void)installed;
  CopyGuard& guard = t_guard;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(from);
  guard.begin = begin & ~(g_page_size - 1);
  guard.end = (begin + count + g_page_size - 1) & ~(g_page_size - 1);
  // Signal fences keep the compiler from moving the guard's stores across the copy.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard.jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard.jump = nullptr;
  return true;
}

void resume_faulted_copy(int signal_number, const siginfo_t* info) noexcept {
  // si_code <= 0: sent by kill() or raise(), not a fault of this thread's access.
  if (signal_number != SIGBUS || info == nullptr || info->si_code <= 0) return;
  CopyGuard& guard = t_guard;
  sigjmp_buf* jump = guard.jump;
  if (jump == nullptr) return;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address < guard.begin || address >= guard.end) return;
  guard.jump = nullptr;
  ::siglongjmp(*jump, 1);
}

}  // namespace tolvane::platform::mmap
