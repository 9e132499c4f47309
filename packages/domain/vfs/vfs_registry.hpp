#pragma once

// `VfsRegistry`: the process-wide map from scheme to the provider that serves it, and the slot of
// the one archive-password resolver. Everything that reads through the VFS finds its provider
// here, by the URI's scheme, or calls the list, metadata and open shortcuts.
//
// Thread-safe. The provider map is split into parts with a reader-writer lock each: a lookup
// locks only its key's part, and only while it copies the provider handle; no lock is held while
// a provider or the resolver runs. Providers are never removed; registering a scheme again
// replaces its provider, and handles already handed out stay valid.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/vfs/archive_password_resolver.hpp"
#include "domain/vfs/vfs_provider.hpp"

namespace tolvane::domain::vfs {

class VfsRegistry {
 public:
  // The process's registry, made empty (no providers, no resolver) on first use; it lives until
  // the process ends.
  [[nodiscard]] static const std::shared_ptr<VfsRegistry>& global();

  // An empty registry of its own, for tests and benchmarks; the program uses `global`.
  VfsRegistry() = default;
  VfsRegistry(const VfsRegistry&) = delete;
  VfsRegistry& operator=(const VfsRegistry&) = delete;

  // Takes `provider` (not null) under the scheme it reports, replacing the provider registered
  // under that scheme before.
  void register_provider(std::unique_ptr<VfsProvider> provider);

  // The provider of `scheme`, compared byte for byte (case-sensitive); UnknownScheme holding the
  // scheme when none is registered. Never blocks beyond the part's lock.
  [[nodiscard]] VfsResult<std::shared_ptr<VfsProvider>> get_provider(std::string_view scheme) const;

  // The `preserves_order` of the URI's provider; false without one.
  [[nodiscard]] bool preserves_order(const VfsUri& uri) const;

  // The provider's `list`, `metadata` and `open` of the URI, results unchanged; UnknownScheme
  // at once without a provider. The provider handle is held for the whole operation.
  [[nodiscard]] Task<VfsResult<std::vector<VfsUri>>> list(VfsUri uri) const;
  [[nodiscard]] Task<VfsResult<VfsMetadata>> metadata(VfsUri uri) const;
  [[nodiscard]] Task<VfsResult<VfsFile>> open(VfsUri uri) const;

  // The installed resolver; null before the first `set_password_resolver`.
  [[nodiscard]] std::shared_ptr<ArchivePasswordResolver> password_resolver() const;
  // Installs `resolver`, replacing the one installed before.
  void set_password_resolver(std::shared_ptr<ArchivePasswordResolver> resolver);

 private:
  static constexpr std::size_t kParts = 8;

  struct SchemeHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view scheme) const noexcept {
      return std::hash<std::string_view>{}(scheme);
    }
  };
  using ProviderMap =
      std::unordered_map<std::string, std::shared_ptr<VfsProvider>, SchemeHash, std::equal_to<>>;

  // On a cache line of its own, so that lookups in different parts do not contend.
  struct alignas(64) Part {
    mutable std::shared_mutex mutex;
    ProviderMap providers;
  };

  [[nodiscard]] static std::size_t part_index(std::string_view scheme) noexcept;

  std::array<Part, kParts> parts_;
  mutable std::shared_mutex resolver_mutex_;
  std::shared_ptr<ArchivePasswordResolver> resolver_;
};

}  // namespace tolvane::domain::vfs
