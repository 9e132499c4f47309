/*
 * Remembers passwords as HMAC-SHA256 digests under a random key of each object's own, so digests
 * from two objects cannot be compared. `contains` and `confirm` compute the digest before locking:
 * the key does not change after construction, and the lock covers only the list and the latest
 * text.
 */
#include "infrastructure/vfs/confirmed_passwords.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include <openssl/evp.h>

namespace tolvane::infrastructure::vfs {

// The key comes from the system's random source (getrandom) rather than OpenSSL's: indexes are
// built on runtime workers, where OpenSSL would set up per-thread generator state for it.
ConfirmedPasswords::ConfirmedPasswords() {
  std::random_device random;
  // With a 4-byte `unsigned int`, eight draws fill the 32 bytes; the `min` keeps a last partial
  // word inside the key.
  for (std::size_t i = 0; i < key_.size(); i += sizeof(unsigned int)) {
    const unsigned int word = random();
    std::memcpy(key_.data() + i, &word, std::min(sizeof word, key_.size() - i));
  }
}

ConfirmedPasswords::Digest ConfirmedPasswords::digest(std::string_view password) const {
  Digest out{};
  std::size_t written = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_.data(), key_.size(),
                reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                out.data(), out.size(), &written) == nullptr ||
      written != out.size()) {
    throw std::runtime_error("HMAC-SHA256 failed while confirming a password");
  }
  return out;
}

bool ConfirmedPasswords::contains(std::string_view password) const {
  const Digest d = digest(password);
  std::lock_guard lock(mutex_);
  return std::find(confirmed_.begin(), confirmed_.end(), d) != confirmed_.end();
}

void ConfirmedPasswords::confirm(std::string_view password) {
  const Digest d = digest(password);
  std::lock_guard lock(mutex_);
  // Comes before the duplicate check, so confirming a known password again still makes it the
  // latest, while its digest keeps its place in the queue.
  latest_.emplace(password);
  if (std::find(confirmed_.begin(), confirmed_.end(), d) != confirmed_.end()) return;
  if (confirmed_.size() == kMaxConfirmed) confirmed_.pop_front();
  confirmed_.push_back(d);
}

std::optional<std::string> ConfirmedPasswords::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

}  // namespace tolvane::infrastructure::vfs
