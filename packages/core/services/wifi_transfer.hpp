#pragma once

// `WifiTransferService`: lets another device on the local network send comic files to this
// computer from its web browser. While it runs, an HTTP server (wifi_upload_protocol.hpp) listens
// on every interface at a port the system chose, under an access address that holds a token
// made anew at each start, "http://{ip}:{port}/{token}/": whoever lacks the token gets nothing.
// Each file received is saved into the target folder, kept in a list of the last 100 uploads and
// announced on a broadcast channel. Received files are not added to the library.
//
// One per process, shared by handle. Any thread; calls are serialised by the service's own lock
// (the service container holds another one around it). No call blocks on the network: `start`
// binds and listens before it returns, `stop` returns at once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/staged_file.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/threads/poisoning_mutex.hpp"

namespace tolvane::infrastructure::http {
class StopSignal;
}

namespace tolvane::core::services {

// One file received. The list and every receiver of the channel get copies of their own.
struct UploadRecord {
  std::string file_name;  // the name it was saved under, after cleaning and numbering
  std::string file_path;  // the folder joined with file_name, not representable bytes as U+FFFD
  std::uint64_t size = 0;  // bytes written
  std::chrono::system_clock::time_point uploaded_at;  // UTC, when the record was made

  // A record stamped with the current time.
  [[nodiscard]] static UploadRecord stamped_now(std::string file_name, std::uint64_t size,
                                                std::string file_path);
};

// The recent uploads (oldest first, at most kMaxRecentUploads) and the channel that announces
// each new one, shared by the service and its server threads. Any thread.
class UploadHistory {
 public:
  static constexpr std::size_t kMaxRecentUploads = 100;
  static constexpr std::size_t kEventCapacity = 100;

  UploadHistory() = default;

  // Stores `record` (dropping the oldest beyond the limit) and sends it to every receiver, under
  // the list's lock so that the list and the channel see uploads in one order. A poisoned list
  // skips both; the upload still counts as done.
  void record(const UploadRecord& record);
  // A copy, oldest first; empty when the list's lock is poisoned.
  [[nodiscard]] std::vector<UploadRecord> list();
  // Empties the list (nothing when poisoned); receivers are not affected.
  void clear();
  // A receiver of the records made from now on.
  [[nodiscard]] platform::runtime::BroadcastReceiver<UploadRecord> subscribe() const;

 private:
  platform::threads::PoisoningMutex<std::deque<UploadRecord>> recent_;
  platform::runtime::BroadcastSender<UploadRecord> events_{kEventCapacity};
};

// Where the local-address probe points its socket. Connecting a UDP socket sends nothing; it only
// makes the system choose the route, and with it the local address, towards the target.
struct AddressProbeTarget {
  std::string ipv4 = "8.8.8.8";
  std::uint16_t port = 80;
};

// The address of this computer on the route towards `target`, in dotted decimal; none when no
// socket can be made or no route exists. Blocks only on the system call.
[[nodiscard]] std::optional<std::string> route_local_ipv4(const AddressProbeTarget& target);

// One IPv4 address of a network interface, as the system lists them.
struct InterfaceAddress {
  // Host byte order.
  std::uint32_t ipv4 = 0;
  bool up = false;
  bool loopback = false;
};

// The address an offline network offers, in dotted decimal: the first up, non-loopback address of
// a private range (10/8, 172.16/12, 192.168/16), else the first up, non-loopback one; none when
// there is neither. Pure.
[[nodiscard]] std::optional<std::string> choose_interface_ipv4(
    const std::vector<InterfaceAddress>& addresses);

// The machine's interface addresses (`getifaddrs`), in the system's order; empty when they cannot
// be read. Blocks only on the system call.
[[nodiscard]] std::vector<InterfaceAddress> interface_ipv4_addresses();

// The program's local address: the one on the route towards 8.8.8.8:80, else, on a network
// without a route to the outside, `choose_interface_ipv4` of the machine's interfaces. Sends
// nothing.
[[nodiscard]] std::optional<std::string> default_local_ipv4();

// How the service finds its local address; tests give probes towards loopback, or failing ones.
using LocalAddressProbe = std::function<std::optional<std::string>()>;

class WifiTransferService {
 public:
  // Stopped, with an empty list; the target folder is the Downloads folder, else "." (the
  // working directory). The local address is `default_local_ipv4`'s.
  WifiTransferService();
  // The same with another way of finding the local address.
  explicit WifiTransferService(LocalAddressProbe probe);
  // Cuts off any upload still being received (its file is not kept) and waits for the server
  // threads to end.
  ~WifiTransferService();
  WifiTransferService(const WifiTransferService&) = delete;
  WifiTransferService& operator=(const WifiTransferService&) = delete;

  // Starts a run: `folder`, when given, becomes the target folder (also when a later step fails);
  // then the local address is found, a listener bound on every interface at a port the system
  // chooses, a new token drawn and the server thread started. Gives the access address
  // "http://{ip}:{port}/{token}/". Fails with "Service already running" (the folder is not
  // applied then), "Failed to get local IP", or "Failed to start server: {cause}" when the
  // socket, the token or the thread cannot be made; the service then stays stopped.
  [[nodiscard]] std::expected<std::string, std::string> start(
      std::optional<std::filesystem::path> folder = std::nullopt);

  // Ends the run at once and for good: the listener and every connection close before this
  // returns or right after, so the port refuses new connections; an upload being received is cut
  // off (its sender gets no reply, its hidden file is removed, nothing of it is saved or
  // recorded), and nothing else is served. Logs "WiFi transfer service stopped" on
  // every call, also when nothing ran.
  void stop();

  // Removes what uploads of a run that was killed left in the target folder and in `folders`
  // (the folders a run may have written into): their hidden files, none that a run of this
  // service still writes. Gives how many went. Blocks on the folders.
  std::size_t remove_left_uploads(const std::vector<std::filesystem::path>& folders) const;

  [[nodiscard]] bool is_running() const;
  // The access address while running; none when stopped.
  [[nodiscard]] std::optional<std::string> access_url() const;
  // A receiver of the uploads announced from now on (channel capacity 100; a receiver further
  // behind is told how many it missed).
  [[nodiscard]] platform::runtime::BroadcastReceiver<UploadRecord> subscribe() const;
  [[nodiscard]] std::vector<UploadRecord> uploads() const;
  void clear_uploads();
  // Stores and announces one upload; the server thread calls it for every file saved.
  void record_upload(const UploadRecord& record);

  // The local address the probe finds; none when there is no route.
  [[nodiscard]] std::optional<std::string> local_ipv4() const;

 private:
  struct Run;

  // Joins the threads of stopped runs that have ended. Under mutex_.
  void reap_finished_runs();

  LocalAddressProbe probe_;
  std::shared_ptr<UploadHistory> history_ = std::make_shared<UploadHistory>();
  // The uploads' hidden files being written, across runs.
  platform::files::StagedFileSet staged_files_;

  mutable std::mutex mutex_;  // everything below
  std::filesystem::path upload_dir_;
  std::optional<std::string> server_url_;
  std::unique_ptr<Run> current_;
  std::vector<std::unique_ptr<Run>> stopping_;  // told to stop; their threads may still run
};

}  // namespace tolvane::core::services
