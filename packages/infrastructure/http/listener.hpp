#pragma once

// `Listener`: a TCP socket bound and listening, made by whoever starts a server so that the port
// is known, and connections are queued, before the server's thread runs. Owns its descriptor.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::infrastructure::http {

class Listener {
 public:
  // Binds `ipv4_address` (dotted decimal, "0.0.0.0" for every interface) at `port` (0: a port the
  // system chooses) and listens. Fails with "{step}: {system error}", step one of "socket",
  // "bind", "listen" or "getsockname"; no descriptor is left open then. Never blocks.
  [[nodiscard]] static std::expected<Listener, std::string> open(std::string_view ipv4_address,
                                                                 std::uint16_t port);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Gives up ownership of the descriptor, which the caller must close.
  [[nodiscard]] int release();

 private:
  Listener(int descriptor, std::uint16_t port) : descriptor_(descriptor), port_(port) {}

  int descriptor_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tolvane::infrastructure::http
