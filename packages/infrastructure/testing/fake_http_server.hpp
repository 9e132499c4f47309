#pragma once

// Test support: a scripted HTTP/1.1 server on 127.0.0.1 for the replies real servers do not
// give. It records every request (with the connection it came on) and answers each with what the
// test's handler returns: any bytes, then the connection kept, closed (a body cut short), or left
// silent until the server ends (a server that never answers). Each connection runs on a thread
// of its own.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tolvane::infrastructure::vfs::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  // Names lower-cased.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // 0 for the first connection the server accepted, 1 for the next...
  int connection = 0;

  [[nodiscard]] std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
  [[nodiscard]] bool has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return header.first == name; });
  }
};

struct FakeReply {
  enum class Then : std::uint8_t { KeepOpen, Close, Hang };

  std::string bytes{};
  Then then = Then::KeepOpen;
  // Sends the bytes one at a time with this pause between them, as a server that drips its
  // reply does; none sends them at once.
  std::chrono::milliseconds drip{0};

  // A whole reply: status line, `headers` ("Name: value"), a Content-Length unless `headers`
  // name one, and the body (left out for a HEAD).
  [[nodiscard]] static FakeReply answer(const RecordedRequest& request, int status,
                                        std::string_view body = {},
                                        const std::vector<std::string>& headers = {}) {
    std::string text = fmt::format("HTTP/1.1 {} Scripted\r\n", status);
    bool has_length = false;
    for (const std::string& header : headers) {
      text += header + "\r\n";
      std::string name = header.substr(0, header.find(':'));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      has_length = has_length || name == "content-length";
    }
    if (!has_length) text += fmt::format("Content-Length: {}\r\n", body.size());
    text += "\r\n";
    if (request.method != "HEAD") text += body;
    return {.bytes = std::move(text)};
  }
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeHttpServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& thread : connections_) thread.join();
    ::close(listener_);
  }

  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "127.0.0.1:{port}".
  [[nodiscard]] std::string address() const { return fmt::format("127.0.0.1:{}", port_); }

  [[nodiscard]] std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] int connection_count() const { return accepted_; }

 private:
  // Waits up to 50 ms for `fd` to be readable; false while it is not.
  static bool readable(int fd) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 50) > 0;
  }

  void accept_loop() {
    while (!stopping_) {
      if (!readable(listener_)) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const int number = accepted_++;
      connections_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  // One request from `buffer` (filled from `fd` as needed); false when the peer closed first.
  bool read_request(int fd, std::string& buffer, RecordedRequest& request) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(fd, buffer)) return false;
    }
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t space = request_line.find(' ');
    request.method = request_line.substr(0, space);
    request.target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
    std::size_t body_length = 0;
    while (line_end != std::string::npos) {
      const std::size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next - line_end - 2);
      line_end = next;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      if (name == "content-length") body_length = std::stoul(value);
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    while (buffer.size() < body_length) {
      if (!fill(fd, buffer)) return false;
    }
    request.body = buffer.substr(0, body_length);
    buffer.erase(0, body_length);
    return true;
  }

  bool fill(int fd, std::string& buffer) {
    while (!stopping_) {
      if (!readable(fd)) continue;
      char chunk[16 * 1024];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    return false;
  }

  void serve(int fd, int number) {
    std::string buffer;
    while (!stopping_) {
      RecordedRequest request;
      request.connection = number;
      if (!read_request(fd, buffer, request)) break;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const FakeReply reply = handler_(request);
      std::string_view rest = reply.bytes;
      while (!rest.empty() && !stopping_) {
        const std::size_t piece = reply.drip.count() > 0 ? 1 : rest.size();
        const ssize_t sent = ::send(fd, rest.data(), piece, MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
        if (reply.drip.count() > 0) std::this_thread::sleep_for(reply.drip);
      }
      if (reply.then == FakeReply::Then::Close) break;
      if (reply.then == FakeReply::Then::Hang) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
      }
    }
    ::close(fd);
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tolvane::infrastructure::vfs::testing
