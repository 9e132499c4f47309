/*
 * Runs an HTTP upload server on a thread of its own and keeps the list of what it received. A
 * start finds the local address, binds a port, draws a token and hands the listener and token to a
 * new thread. A stop does not wait for that thread: it raises the run's stop signal and parks the
 * run on a list, and later starts and stops join the threads that have flagged their end. The
 * destructor joins whatever is left. The history is held by shared pointer and passed to each run,
 * so one list spans all starts.
 */
#include "core/services/wifi_transfer.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/services/wifi_upload_protocol.hpp"
#include "infrastructure/http/http_server.hpp"
#include "infrastructure/http/listener.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/logging/log.hpp"
#include "platform/random/system_random.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::core::services {
namespace {

using platform::logging::log_error;
using platform::logging::log_info;

constexpr std::string_view kServerHost = "0.0.0.0";
constexpr std::string_view kServerThreadName = "wifi-transfer";

// Tokens are read off a screen and typed: lower-case base32 without look-alike digits 0, 1, 8, 9.
constexpr std::string_view kTokenAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t kTokenLength = 13;  // 65 bits
// Nine bytes give 72 bits, enough for the 65 that 13 characters of five bits take; eight would be
// one bit short.
constexpr std::size_t kTokenRandomBytes = 9;

std::expected<std::string, std::string> new_access_token() {
  std::array<unsigned char, kTokenRandomBytes> random{};
  if (auto filled = platform::random::fill_random(random); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  std::string token;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const unsigned char byte : random) {
    // Bits already used are shifted up and masked off below, so they need no clearing. A first
    // byte 0xFF gives index 31, the character "7", and leaves three bits; the next byte makes
    // eleven, which give two characters and leave one.
    bits = (bits << 8) | byte;
    bit_count += 8;
    // The length test matters on the last byte: after the 13th character seven bits remain, which
    // would otherwise add a 14th.
    while (bit_count >= 5 && token.size() < kTokenLength) {
      bit_count -= 5;
      token += kTokenAlphabet[(bits >> bit_count) & 0x1f];
    }
  }
  return token;
}

std::filesystem::path default_upload_dir() {
  return platform::folders::downloads().value_or(std::filesystem::path("."));
}

std::string dotted_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

bool is_private_ipv4(std::uint32_t address) {
  // Shifting by 20 keeps 12 bits, the first number and the upper half of the second, so 172.16 to
  // 172.31 match and 172.32 does not.
  return (address >> 24) == 10 || (address >> 20) == ((172U << 4) | 1U) ||
         (address >> 16) == ((192U << 8) | 168U);
}

}  // namespace

UploadRecord UploadRecord::stamped_now(std::string file_name, std::uint64_t size,
                                       std::string file_path) {
  // The fields follow the struct's order, which has the path before the size, unlike the
  // parameters.
  return UploadRecord{std::move(file_name), std::move(file_path), size,
                      std::chrono::system_clock::now()};
}

void UploadHistory::record(const UploadRecord& record) {
  auto list = recent_.lock();
  if (!list) return;
  // Making room before the insertion keeps the list from ever exceeding the limit.
  if ((*list)->size() >= kMaxRecentUploads) (*list)->pop_front();
  (*list)->push_back(record);
  events_.send(record);
}

std::vector<UploadRecord> UploadHistory::list() {
  auto list = recent_.lock();
  if (!list) return {};
  return {(*list)->begin(), (*list)->end()};
}

void UploadHistory::clear() {
  if (auto list = recent_.lock()) (*list)->clear();
}

platform::runtime::BroadcastReceiver<UploadRecord> UploadHistory::subscribe() const {
  return events_.subscribe();
}

// One start: the server thread and what it shares with the service.
struct WifiTransferService::Run {
  // Held by both the service and the thread's closure, so the thread never refers to the Run
  // itself, which moves from current_ to stopping_ while the thread may still be running.
  struct Shared {
    std::shared_ptr<infrastructure::http::StopSignal> stop =
        std::make_shared<infrastructure::http::StopSignal>();
    std::atomic<bool> running{true};   // cleared by stop, or when the server cannot be made
    std::atomic<bool> finished{false};  // the thread is about to end
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::thread thread;
};

std::optional<std::string> route_local_ipv4(const AddressProbeTarget& target) {
  sockaddr_in towards{};
  towards.sin_family = AF_INET;
  towards.sin_port = htons(target.port);
  // Text that is not a dotted IPv4 address ends the probe before a socket exists, so there is
  // nothing to close.
  if (::inet_pton(AF_INET, target.ipv4.c_str(), &towards.sin_addr) != 1) return std::nullopt;
  const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return std::nullopt;
  sockaddr_in any{};
  // Address and port stay zero, which leaves both to the system; connect then settles the local
  // address that getsockname reads.
  any.sin_family = AF_INET;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // The chain stops at the first call that fails, and the result is tested only after the close,
  // so the descriptor is released either way.
  const bool found =
      ::bind(descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(descriptor, reinterpret_cast<const sockaddr*>(&towards), sizeof towards) == 0 &&
      ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr;
  ::close(descriptor);
  if (!found) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> choose_interface_ipv4(const std::vector<InterfaceAddress>& addresses) {
  std::optional<std::uint32_t> any;
  for (const InterfaceAddress& address : addresses) {
    if (!address.up || address.loopback) continue;
    if (is_private_ipv4(address.ipv4)) return dotted_ipv4(address.ipv4);
    if (!any) any = address.ipv4;
  }
  if (!any) return std::nullopt;
  return dotted_ipv4(*any);
}

std::vector<InterfaceAddress> interface_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may be listed without an address, so the null test has to precede the look at
    // the family.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // Converted to host order because the range test and the dotted text both shift from the top
    // byte.
    addresses.push_back({.ipv4 = ntohl(inet->sin_addr.s_addr),
                         .up = (entry->ifa_flags & IFF_UP) != 0,
                         .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return addresses;
}

std::optional<std::string> default_local_ipv4() {
  if (std::optional<std::string> routed = route_local_ipv4(AddressProbeTarget{})) return routed;
  return choose_interface_ipv4(interface_ipv4_addresses());
}

WifiTransferService::WifiTransferService() : WifiTransferService(&default_local_ipv4) {}

WifiTransferService::WifiTransferService(LocalAddressProbe probe)
    : probe_(std::move(probe)), upload_dir_(default_upload_dir()) {}

WifiTransferService::~WifiTransferService() {
  std::vector<std::unique_ptr<Run>> runs;
  {
    // The runs are taken out under the lock and joined after it is released.
    std::lock_guard lock(mutex_);
    runs = std::move(stopping_);
    if (current_) runs.push_back(std::move(current_));
  }
  // Every run is signalled before the first join, so the threads wind down side by side instead of
  // one after another.
  for (const auto& run : runs) run->shared->stop->request_abort();
  for (const auto& run : runs) run->thread.join();
}

std::expected<std::string, std::string> WifiTransferService::start(
    std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  reap_finished_runs();
  if (current_ && current_->shared->running.load()) {
    return std::unexpected("Service already running");
  }
  // Overwriting this run would destroy a thread that can still be joined, which terminates the
  // program; on the stopping list it gets its join.
  if (current_) stopping_.push_back(std::move(current_));  // its server could not be made
  if (folder) upload_dir_ = std::move(*folder);

  const std::optional<std::string> ip = local_ipv4();
  if (!ip) return std::unexpected("Failed to get local IP");
  auto listener = infrastructure::http::Listener::open(kServerHost, 0);
  if (!listener) return std::unexpected("Failed to start server: " + listener.error());
  auto token = new_access_token();
  if (!token) return std::unexpected("Failed to start server: " + token.error());
  const std::uint16_t port = listener->port();
  // The port and the address text are taken here because the listener and the token are moved away
  // below.
  std::string url = fmt::format("http://{}:{}/{}/", *ip, port, *token);

  auto run = std::make_unique<Run>();
  UploadServerContext context{*ip, port, std::move(*token), upload_dir_, history_};
  context.staged_files = staged_files_;
  try {
    run->thread = platform::threads::start_thread(
        std::string(kServerThreadName),
        [shared = run->shared, listener = std::move(*listener),
         context = std::move(context)]() mutable {
          const auto served = serve_requests(std::move(listener), std::move(context), shared->stop);
          if (!served) {
            log_error(kWifiTransferLogTarget, "Failed to start server: {}", served.error());
            shared->running.store(false);
          }
          // Set last, after any change to running, so whoever sees it has only the thread's return
          // left to wait for.
          shared->finished.store(true);
        });
  } catch (const std::system_error& failure) {
    // The run created above is still local and has no thread, so it can simply be dropped;
    // current_ is empty at this point.
    return std::unexpected(fmt::format("Failed to start server: {}", failure.what()));
  }
  // Stored only once the thread exists, so each run in current_ or stopping_ can be joined.
  current_ = std::move(run);
  server_url_ = url;
  log_info(kWifiTransferLogTarget, "WiFi transfer service started on port {}", port);
  return url;
}

std::size_t WifiTransferService::remove_left_uploads(
    const std::vector<std::filesystem::path>& folders) const {
  std::size_t removed = staged_files_.remove_left_over(upload_dir_, kIncomingPrefix);
  for (const std::filesystem::path& folder : folders) {
    if (folder != upload_dir_) removed += staged_files_.remove_left_over(folder, kIncomingPrefix);
  }
  return removed;
}

void WifiTransferService::stop() {
  std::lock_guard lock(mutex_);
  if (current_) {
    current_->shared->running.store(false);
    // An upload under way is cut off with the rest: nothing is saved after a stop.
    current_->shared->stop->request_abort();
    // Leaves current_ empty, so a second stop skips this block and a new start can follow while
    // the old thread is still ending.
    stopping_.push_back(std::move(current_));
  }
  server_url_.reset();
  // The run just parked may not have finished yet; it then waits for the next start, stop or the
  // destructor.
  reap_finished_runs();
  log_info(kWifiTransferLogTarget, "WiFi transfer service stopped");
}

void WifiTransferService::reap_finished_runs() {
  // The join has to come before the erasure, since destroying a Run whose thread is still joinable
  // would terminate the program.
  std::erase_if(stopping_, [](const std::unique_ptr<Run>& run) {
    if (!run->shared->finished.load()) return false;
    run->thread.join();  // it has set its last flag: this returns at once
    return true;
  });
}

bool WifiTransferService::is_running() const {
  std::lock_guard lock(mutex_);
  // Both tests are needed: a run whose server could not be made clears its flag from its own
  // thread but stays in current_.
  return current_ && current_->shared->running.load();
}

std::optional<std::string> WifiTransferService::access_url() const {
  std::lock_guard lock(mutex_);
  return server_url_;
}

platform::runtime::BroadcastReceiver<UploadRecord> WifiTransferService::subscribe() const {
  return history_->subscribe();
}

std::vector<UploadRecord> WifiTransferService::uploads() const { return history_->list(); }

void WifiTransferService::clear_uploads() { history_->clear(); }

void WifiTransferService::record_upload(const UploadRecord& record) { history_->record(record); }

// Takes no lock, because start calls it while holding mutex_, which cannot be locked twice by one
// thread.
std::optional<std::string> WifiTransferService::local_ipv4() const { return probe_(); }

}  // namespace tolvane::core::services
