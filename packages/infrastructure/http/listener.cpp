/*
 * Opens an IPv4 TCP listening socket and holds its descriptor under single ownership. The open
 * call takes the socket through bind, listen and a look-up of its real port; moves hand the
 * descriptor on, and -1 marks an object that owns nothing and closes nothing.
 */
#include "infrastructure/http/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace tolvane::infrastructure::http {
namespace {

std::string failure(std::string_view step, int error) {
  return fmt::format("{}: {}", step, std::strerror(error));
}

}  // namespace

std::expected<Listener, std::string> Listener::open(std::string_view ipv4_address,
                                                    std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // inet_pton needs a terminated string, which a string_view need not be, hence the copy. Text
  // that is no address sets no errno, so EINVAL stands in for it.
  if (::inet_pton(AF_INET, std::string(ipv4_address).c_str(), &address.sin_addr) != 1) {
    return std::unexpected(failure("bind", EINVAL));
  }
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) return std::unexpected(failure("socket", errno));
  // Owned from here on, so each error return below closes the descriptor; the error text is built
  // from errno before that close runs.
  Listener listener(descriptor, 0);
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(failure("bind", errno));
  }
  if (::listen(descriptor, SOMAXCONN) != 0) return std::unexpected(failure("listen", errno));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::unexpected(failure("getsockname", errno));
  }
  // With port 0 the system picks the number at bind, so it is read back from the socket.
  listener.port_ = ntohs(bound.sin_port);
  return listener;
}

Listener::Listener(Listener&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), port_(other.port_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or overwriting it would leak it.
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    port_ = other.port_;
  }
  return *this;
}

Listener::~Listener() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

int Listener::release() { return std::exchange(descriptor_, -1); }

}  // namespace tolvane::infrastructure::http
