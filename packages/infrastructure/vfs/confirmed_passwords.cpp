#include "infrastructure/vfs/confirmed_passwords.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace tolvane::infrastructure::vfs {

ConfirmedPasswords::ConfirmedPasswords() {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    throw std::runtime_error("random source failed while making a password digest key");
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
  if (std::find(confirmed_.begin(), confirmed_.end(), d) != confirmed_.end()) return;
  if (confirmed_.size() == kMaxConfirmed) confirmed_.pop_front();
  confirmed_.push_back(d);
}

}  // namespace tolvane::infrastructure::vfs
