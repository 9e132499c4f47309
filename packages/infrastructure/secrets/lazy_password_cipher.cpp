/*
 * Builds one AES-GCM cipher on demand through double-checked locking in cipher(), which encrypt
 * and decrypt both call before passing their data on.
 */
#include "infrastructure/secrets/lazy_password_cipher.hpp"

#include <utility>

namespace tolvane::infrastructure::secrets {

LazyPasswordCipher::LazyPasswordCipher(BuildFunction build) : build_(std::move(build)) {}

std::expected<const AesGcmCipher*, std::string> LazyPasswordCipher::cipher() const {
  if (const AesGcmCipher* ready = ready_.load(std::memory_order_acquire)) return ready;
  std::lock_guard lock(build_mutex_);
  // Another thread may have finished the build while this one waited; the mutex already orders
  // this load, so relaxed suffices.
  if (const AesGcmCipher* ready = ready_.load(std::memory_order_relaxed)) return ready;
  auto built = build_();
  if (!built) return std::unexpected(std::move(built.error()));
  slot_.emplace(std::move(*built));
  // Must follow the emplace: paired with the acquire load, it shows other threads the pointer only
  // with a complete cipher.
  ready_.store(&*slot_, std::memory_order_release);
  return &*slot_;
}

std::expected<std::vector<std::uint8_t>, std::string> LazyPasswordCipher::encrypt(
    std::string_view password) const {
  auto c = cipher();
  if (!c) return std::unexpected(std::move(c.error()));
  return (*c)->encrypt(password);
}

std::expected<std::string, std::string> LazyPasswordCipher::decrypt(
    std::span<const std::uint8_t> sealed) const {
  auto c = cipher();
  if (!c) return std::unexpected(std::move(c.error()));
  return (*c)->decrypt(sealed);
}

}  // namespace tolvane::infrastructure::secrets
