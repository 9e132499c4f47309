/*
 * Finds the provider of a scheme and forwards calls to it. `get_provider` is the one lookup, which
 * the order query and the three asynchronous shortcuts go through. Registration and lookup derive
 * the part from the scheme in the same way, so they meet under the same lock.
 */
#include "domain/vfs/vfs_registry.hpp"

#include <mutex>
#include <utility>

namespace tolvane::domain::vfs {

const std::shared_ptr<VfsRegistry>& VfsRegistry::global() {
  // The language initialises a local static once, even when several threads arrive here together.
  static const std::shared_ptr<VfsRegistry> registry = std::make_shared<VfsRegistry>();
  return registry;
}

// The result is 0 to 7: with a 64-bit hash the shift leaves the top byte, and a top byte of 171
// picks part 171 % 8 = 3.
std::size_t VfsRegistry::part_index(std::string_view scheme) noexcept {
  // The low bits pick the map's bucket; the part is taken from the high ones.
  return (SchemeHash{}(scheme) >> 56) % kParts;
}

void VfsRegistry::register_provider(std::unique_ptr<VfsProvider> provider) {
  std::shared_ptr<VfsProvider> shared(std::move(provider));
  // The scheme is copied because its view may point into the provider; the part is computed before
  // the string is moved into the map.
  std::string scheme(shared->scheme());
  Part& part = parts_[part_index(scheme)];
  std::shared_ptr<VfsProvider> replaced;
  {
    std::unique_lock lock(part.mutex);
    // A new scheme gets a null slot here, filled before the lock is released, so no lookup sees it
    // null.
    std::shared_ptr<VfsProvider>& slot = part.providers[std::move(scheme)];
    replaced = std::exchange(slot, std::move(shared));
  }
  // A replaced provider that nobody else holds is destroyed here, outside the lock.
}

VfsResult<std::shared_ptr<VfsProvider>> VfsRegistry::get_provider(std::string_view scheme) const {
  const Part& part = parts_[part_index(scheme)];
  {
    std::shared_lock lock(part.mutex);
    if (auto found = part.providers.find(scheme); found != part.providers.end()) {
      // The handle is copied before the lock is released, so a replacement cannot destroy the
      // provider in between.
      return found->second;
    }
  }
  return std::unexpected(VfsError::unknown_scheme(std::string(scheme)));
}

bool VfsRegistry::preserves_order(const VfsUri& uri) const {
  auto provider = get_provider(uri.scheme);
  return provider && (*provider)->preserves_order();
}

Task<VfsResult<std::vector<VfsUri>>> VfsRegistry::list(VfsUri uri) const {
  auto provider = get_provider(uri.scheme);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  // Awaiting here, instead of handing the inner task back, keeps `provider` in this frame until
  // the operation ends, even if the scheme is registered again meanwhile.
  co_return co_await (*provider)->list(std::move(uri));
}

Task<VfsResult<VfsMetadata>> VfsRegistry::metadata(VfsUri uri) const {
  auto provider = get_provider(uri.scheme);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  co_return co_await (*provider)->metadata(std::move(uri));
}

Task<VfsResult<VfsFile>> VfsRegistry::open(VfsUri uri) const {
  auto provider = get_provider(uri.scheme);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  co_return co_await (*provider)->open(std::move(uri));
}

std::shared_ptr<ArchivePasswordResolver> VfsRegistry::password_resolver() const {
  std::shared_lock lock(resolver_mutex_);
  return resolver_;
}

void VfsRegistry::set_password_resolver(std::shared_ptr<ArchivePasswordResolver> resolver) {
  {
    std::unique_lock lock(resolver_mutex_);
    resolver_.swap(resolver);
  }
  // `resolver` now holds the one replaced; it is released outside the lock.
}

}  // namespace tolvane::domain::vfs
