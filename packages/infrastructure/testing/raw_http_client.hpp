#pragma once

// Test support: a blocking TCP client that writes requests byte for byte and reads replies as
// they come, to drive a server on 127.0.0.1 the way hostile or unusual clients do. Every read
// gives up after a few seconds, so a server that never answers fails the test instead of
// hanging it. Failures to connect or send throw.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::infrastructure::testing {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // The value of the first header named `name` (lower case); empty when there is none.
  [[nodiscard]] std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
  [[nodiscard]] bool has_header(std::string_view name) const {
    for (const auto& header : headers) {
      if (header.first == name) return true;
    }
    return false;
  }
};

class RawConnection {
 public:
  static constexpr int kReadTimeoutSeconds = 10;

  // `source_ipv4`, when given, is the loopback address (127.x.y.z) the connection comes from, so
  // that one test can play several peers.
  explicit RawConnection(std::uint16_t port, int read_timeout_seconds = kReadTimeoutSeconds,
                         const char* source_ipv4 = nullptr) {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) throw std::runtime_error("socket failed");
    timeval timeout{read_timeout_seconds, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const int on = 1;
    ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (source_ipv4 != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source_ipv4, &source.sin_addr) != 1 ||
          ::bind(descriptor_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        ::close(descriptor_);
        throw std::runtime_error(std::string("bind failed: ") + source_ipv4);
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      ::close(descriptor_);
      throw std::runtime_error(std::string("connect failed: ") + std::strerror(error));
    }
  }
  ~RawConnection() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Whether a connection to `port` on 127.0.0.1 is accepted by the system now.
  [[nodiscard]] static bool accepts(std::uint16_t port) {
    try {
      RawConnection probe(port);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Sends what it can; false once the peer has closed or reset the connection.
  [[nodiscard]] bool try_send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void shutdown_write() { ::shutdown(descriptor_, SHUT_WR); }

  // Whether bytes arrive (or the peer closes) within `milliseconds`.
  [[nodiscard]] bool receives_within(int milliseconds) {
    if (!received_.empty()) return true;
    pollfd waiting{descriptor_, POLLIN, 0};
    return ::poll(&waiting, 1, milliseconds) > 0;
  }

  // The next reply: its head, then a body of its Content-Length (none for a reply to HEAD).
  // None when the connection ends (or the read times out) before a whole reply.
  [[nodiscard]] std::optional<RawResponse> read_response(bool to_head_request = false) {
    std::size_t head_end = std::string::npos;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive_more()) return std::nullopt;
    }
    RawResponse response;
    std::string_view head(received_.data(), head_end);
    const std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12) return std::nullopt;
    response.status = std::stoi(std::string(status_line.substr(9, 3)));
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
      const std::size_t colon = line.find(':');
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      response.headers.emplace_back(std::move(name), std::string(value));
    }
    received_.erase(0, head_end + 4);
    const std::string length = response.header("content-length");
    const std::size_t body_size = length.empty() || to_head_request ? 0 : std::stoul(length);
    while (received_.size() < body_size) {
      if (!receive_more()) return std::nullopt;
    }
    response.body = received_.substr(0, body_size);
    received_.erase(0, body_size);
    return response;
  }

  // Reads until the peer closes: true when it did (within the timeout) without sending more.
  [[nodiscard]] bool closed_by_peer() {
    while (received_.empty()) {
      char byte = 0;
      const ssize_t got = ::recv(descriptor_, &byte, 1, 0);
      if (got == 0) return true;
      if (got < 0) return errno == ECONNRESET;
      received_.push_back(byte);
    }
    return false;
  }

  // Reads and drops whatever arrives until the peer closes: true when it did within the read
  // timeout.
  [[nodiscard]] bool drained_until_closed() {
    received_.clear();
    char buffer[65536];
    while (true) {
      const ssize_t got = ::recv(descriptor_, buffer, sizeof buffer, 0);
      if (got == 0) return true;
      if (got < 0) return errno == ECONNRESET;
    }
  }

  // Bytes received but not yet read as a reply.
  [[nodiscard]] const std::string& unread() const { return received_; }

 private:
  bool receive_more() {
    char buffer[65536];
    const ssize_t got = ::recv(descriptor_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int descriptor_ = -1;
  std::string received_;
};

}  // namespace tolvane::infrastructure::testing
