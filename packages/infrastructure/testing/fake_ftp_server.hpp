#pragma once

// Test support: a scripted FTP server on 127.0.0.1 for the exchanges real servers do not give.
// It serves files and listings held in memory, records every command of every control
// connection, and answers like a plain server unless a test replaces a reply. Its PASV replies
// name 127.0.0.2 while it listens on 127.0.0.1 only, so a client that connects where PASV points
// finds nothing. Each connection and each transfer runs on a thread of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/vfs/internal/ftp_control.hpp"

namespace tolvane::infrastructure::vfs::testing {

// Short limits for the clients of a fake server, so that the waits the tests provoke end quickly.
inline internal::FtpOptions quick_ftp_options() {
  using namespace std::chrono_literals;
  internal::FtpOptions options;
  options.limits.connect = 2s;
  options.limits.reply = 400ms;
  options.limits.data = 400ms;
  return options;
}

class FakeFtpServer {
 public:
  FakeFtpServer() {
    listener_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeFtpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const auto& session : sessions_) ::shutdown(session->control, SHUT_RDWR);
    }
    for (auto& session : sessions_) {
      session->thread.join();
      ::close(session->control);
    }
    ::close(listener_);
  }

  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  [[nodiscard]] std::string address() const { return fmt::format("127.0.0.1:{}", port_); }

  void add_file(const std::string& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  // The lines a LIST of `path` sends (each ends in "\r\n" on the wire) and those of its NLST.
  void add_listing(const std::string& path, std::vector<std::string> list_lines,
                   std::vector<std::string> nlst_lines) {
    std::lock_guard lock(mutex_);
    listings_[path] = {std::move(list_lines), std::move(nlst_lines)};
  }
  // Replaces the reply to a verb ("USER", "TYPE", ...), to the greeting ("greeting") or to a
  // finished transfer ("complete"). The text goes out as it is: several lines, no line end, or
  // nothing at all.
  void set_reply(const std::string& verb, std::string text) {
    std::lock_guard lock(mutex_);
    replies_[verb] = std::move(text);
  }
  // The password that PASS must give; any password passes without one.
  void require_password(std::string password) {
    std::lock_guard lock(mutex_);
    password_ = std::move(password);
  }
  // Sends what answers `what` ("greeting", a verb, or "data" for the bytes of every transfer)
  // one byte every `interval`, as a server that drips its replies does.
  void drip(const std::string& what, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    drips_[what] = interval;
  }
  // Transfers stop after this many bytes, their data connection closed without completion.
  void drop_data_after(std::size_t bytes) { drop_after_ = bytes; }
  // How many transfers stopped so.
  [[nodiscard]] std::size_t dropped_transfers() const { return dropped_transfers_; }

  // Every command of each control connection, in the order the connections came.
  [[nodiscard]] std::vector<std::vector<std::string>> sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> all;
    for (const auto& session : sessions_) all.push_back(session->commands);
    return all;
  }
  [[nodiscard]] std::vector<std::string> session(std::size_t index) const {
    const auto all = sessions();
    return index < all.size() ? all[index] : std::vector<std::string>{};
  }
  [[nodiscard]] std::size_t connection_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }
  // How many control connections the client has closed.
  [[nodiscard]] std::size_t closed_by_client() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                  [](const auto& s) { return s->client_closed; }));
  }
  // Sends `farewell` on every control connection and closes them, as a server ending idle
  // sessions does.
  void close_controls(const std::string& farewell) {
    std::lock_guard lock(mutex_);
    for (const auto& session : sessions_) {
      if (session->closed) continue;
      send_all(session->control, farewell);
      session->closed = true;
      ::shutdown(session->control, SHUT_RDWR);
    }
  }

 private:
  struct Session {
    int control = -1;
    std::thread thread;
    std::vector<std::string> commands;
    std::mutex write_mutex;
    int passive = -1;
    std::uint64_t rest = 0;
    std::thread transfer;
    std::atomic<bool> aborting{false};
    std::atomic<bool> transferring{false};
    int data = -1;
    bool closed = false;
    bool client_closed = false;
  };

  static int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
  }

  static void send_all(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Accepts on a passive listener, waiting at most 5 s.
  static int accept_within(int listener) {
    pollfd wait{listener, POLLIN, 0};
    if (::poll(&wait, 1, 5000) <= 0) return -1;
    return ::accept(listener, nullptr, nullptr);
  }

  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      std::lock_guard lock(mutex_);
      auto session = std::make_unique<Session>();
      session->control = fd;
      Session* raw = session.get();
      session->thread = std::thread([this, raw] { serve(*raw); });
      sessions_.push_back(std::move(session));
    }
  }

  std::optional<std::string> scripted(const std::string& verb) {
    std::lock_guard lock(mutex_);
    const auto found = replies_.find(verb);
    if (found == replies_.end()) return std::nullopt;
    return found->second;
  }

  std::optional<std::chrono::milliseconds> drip_of(const std::string& what) {
    std::lock_guard lock(mutex_);
    const auto found = drips_.find(what);
    if (found == drips_.end()) return std::nullopt;
    return found->second;
  }

  // Byte by byte until the text is out, the peer is gone or the server stops.
  void send_dripping(int fd, std::string_view text, std::chrono::milliseconds interval,
                     const std::atomic<bool>& abort) {
    for (const char byte : text) {
      if (stopping_ || abort || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(interval);
    }
  }

  void reply(Session& session, const std::string& verb, std::string_view standard) {
    const std::optional<std::string> text = scripted(verb);
    const std::string_view out = text ? std::string_view(*text) : standard;
    const auto interval = drip_of(verb);
    std::lock_guard lock(session.write_mutex);
    if (interval) {
      send_dripping(session.control, out, *interval, session.aborting);
    } else {
      send_all(session.control, out);
    }
  }

  void serve(Session& session) {
    reply(session, "greeting", "220 fake FTP ready\r\n");
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const std::size_t end = buffer.find("\r\n");
      if (end == std::string::npos) {
        const ssize_t got = ::recv(session.control, chunk, sizeof chunk, 0);
        if (got <= 0) {
          std::lock_guard lock(mutex_);
          if (!session.closed && !stopping_) session.client_closed = true;
          break;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      {
        std::lock_guard lock(mutex_);
        session.commands.push_back(line);
      }
      handle(session, line);
    }
    finish_transfer(session);
    if (session.passive >= 0) ::close(session.passive);
  }

  void finish_transfer(Session& session) {
    if (session.transfer.joinable()) {
      session.aborting = true;
      if (session.data >= 0) ::shutdown(session.data, SHUT_RDWR);
      session.transfer.join();
    }
    session.aborting = false;
  }

  void handle(Session& session, const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "USER") return reply(session, verb, "331 Password required\r\n");
    if (verb == "PASS") {
      std::optional<std::string> wanted;
      {
        std::lock_guard lock(mutex_);
        wanted = password_;
      }
      if (wanted && *wanted != argument) return reply(session, verb, "530 Login incorrect.\r\n");
      return reply(session, verb, "230 Logged in\r\n");
    }
    if (verb == "TYPE") return reply(session, verb, "200 Type set to I\r\n");
    if (verb == "NOOP") return reply(session, verb, "200 NOOP ok\r\n");
    if (verb == "REST") {
      session.rest = std::stoull(argument);
      return reply(session, verb, fmt::format("350 Restarting at {}\r\n", argument));
    }
    if (verb == "SIZE") {
      const std::optional<std::size_t> size = file_size(argument);
      return reply(session, verb, size ? fmt::format("213 {}\r\n", *size) : "550 No such file\r\n");
    }
    if (verb == "PASV") {
      finish_transfer(session);
      if (session.passive >= 0) ::close(session.passive);
      std::uint16_t port = 0;
      session.passive = listen_loopback(port);
      return reply(
          session, verb,
          fmt::format("227 Entering Passive Mode (127,0,0,2,{},{})\r\n", port >> 8, port & 0xFF));
    }
    if (verb == "RETR" || verb == "LIST" || verb == "NLST")
      return start_transfer(session, verb, argument);
    if (verb == "ABOR") {
      const bool was_running = session.transferring;
      finish_transfer(session);
      return reply(session, verb,
                   was_running ? "426 Transfer aborted\r\n226 ABOR successful\r\n"
                               : "225 ABOR ok, no transfer\r\n");
    }
    reply(session, verb, "502 Command not implemented\r\n");
  }

  std::optional<std::size_t> file_size(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return found->second.size();
  }

  void start_transfer(Session& session, const std::string& verb, const std::string& path) {
    std::string content;
    {
      std::lock_guard lock(mutex_);
      if (verb == "RETR") {
        const auto found = files_.find(path);
        if (found != files_.end()) {
          const std::size_t from = std::min<std::size_t>(session.rest, found->second.size());
          content.assign(found->second.begin() + static_cast<std::ptrdiff_t>(from),
                         found->second.end());
        } else {
          content = "\x01missing";
        }
      } else {
        const auto found = listings_.find(path);
        if (found != listings_.end()) {
          for (const std::string& entry :
               verb == "LIST" ? found->second.first : found->second.second) {
            content += entry + "\r\n";
          }
        }
      }
    }
    session.rest = 0;
    if (content == "\x01missing") return reply(session, verb, "550 No such file\r\n");
    if (session.passive < 0) return reply(session, verb, "425 Use PASV first\r\n");
    reply(session, verb, "150 Opening BINARY mode data connection\r\n");
    finish_transfer(session);
    session.transferring = true;
    const int listener = session.passive;
    session.passive = -1;
    session.transfer = std::thread([this, &session, listener, content = std::move(content)] {
      const int data = accept_within(listener);
      ::close(listener);
      session.data = data;
      if (const auto interval = drip_of("data"); interval && data >= 0) {
        send_dripping(data, content, *interval, session.aborting);
        ::close(data);
        session.data = -1;
        session.transferring = false;
        return;
      }
      std::size_t sent = 0;
      const std::size_t limit = drop_after_;
      bool dropped = false;
      while (data >= 0 && sent < content.size() && !session.aborting) {
        if (sent >= limit) {
          dropped = true;
          break;
        }
        const std::size_t piece =
            std::min({std::size_t{16384}, content.size() - sent, limit - sent});
        const ssize_t n = ::send(data, content.data() + sent, piece, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      const bool complete = sent == content.size() && !session.aborting;
      if (data >= 0) ::close(data);
      session.data = -1;
      session.transferring = false;
      if (complete) {
        reply(session, "complete", "226 Transfer complete\r\n");
      } else if (dropped) {
        reply(session, "dropped", "451 Transfer failed\r\n");
        ++dropped_transfers_;
      } else if (!session.aborting) {
        // The client closed the data connection before the end.
        reply(session, "closed", "426 Connection closed; transfer aborted\r\n");
      }
    });
  }

  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> drop_after_{std::numeric_limits<std::size_t>::max()};
  std::atomic<std::size_t> dropped_transfers_{0};
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> listings_;
  std::map<std::string, std::string> replies_;
  std::map<std::string, std::chrono::milliseconds> drips_;
  std::optional<std::string> password_;
};

}  // namespace tolvane::infrastructure::vfs::testing
