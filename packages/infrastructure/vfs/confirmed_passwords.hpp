#pragma once

// `ConfirmedPasswords`: the passwords that opened an entry of one archive in a read checked to
// its end (CRC, or the AES authentication code). A wrong ZipCrypto password gets past the
// cipher's one-byte check once in 256 tries, so only a confirmed password is trusted for a
// capped read, which stops before the check; an unconfirmed one costs a whole read first.
//
// Whoever keeps an archive's index keeps its confirmations beside it, so that they end with the
// index. Keyed digests are held for the membership test; the one password held as text is the
// latest confirmed, which the next read of the archive tries before asking for candidates (in
// memory only, for as long as the index lives; never logged). Safe for concurrent use; never
// blocks beyond a short lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::infrastructure::vfs {

class ConfirmedPasswords {
 public:
  // The most passwords remembered per archive; the oldest is dropped beyond it.
  static constexpr std::size_t kMaxConfirmed = 16;

  // Draws a fresh digest key from the system's random source.
  ConfirmedPasswords();

  [[nodiscard]] bool contains(std::string_view password) const;
  // Adds `password` and makes it the latest.
  void confirm(std::string_view password);
  // The password confirmed last; none before the first confirmation.
  [[nodiscard]] std::optional<std::string> latest() const;

 private:
  using Digest = std::array<std::uint8_t, 32>;

  [[nodiscard]] Digest digest(std::string_view password) const;

  std::array<std::uint8_t, 32> key_;
  mutable std::mutex mutex_;
  std::deque<Digest> confirmed_;
  std::optional<std::string> latest_;
};

}  // namespace tolvane::infrastructure::vfs
