#pragma once

// `VfsCache`: the cache of parsed containers that each container provider owns (archive indexes,
// books, open documents), keyed by the container file's URI. It is bounded by the total weight of
// its values, and every entry expires a fixed time after it was inserted, whether it was used in
// between or not. When an insertion would take the total over the limit, entries that have not
// been used lately are evicted first; an entry heavier than the whole limit is kept as the only
// entry rather than refused.
//
// Thread-safe; no operation blocks beyond short internal locks. Values are copied out, so they
// should be cheap to copy (small records of shared handles). Values that leave the cache are
// destroyed outside its locks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "domain/vfs/vfs_uri.hpp"
#include "platform/cache/weighted_cache.hpp"

namespace tolvane::domain::vfs {

template <class V>
class VfsCache {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Bound on the total weight of the values held.
    std::uint64_t max_weight = 0;
    // The weight of one value; without one every value weighs 1.
    std::function<std::uint32_t(const V&)> weigher;
    // How long after its insertion an entry expires.
    Clock::duration time_to_live{};
    // The clock expiry is measured with; empty: the system's monotonic clock. For tests.
    std::function<Clock::time_point()> now{};
  };

  explicit VfsCache(Options options)
      : cache_({
            .max_weight = options.max_weight,
            .weigher = weigh_by_value(std::move(options.weigher)),
            .time_to_live = options.time_to_live,
            .time_to_idle = std::nullopt,
            .now = std::move(options.now),
        }) {}

  // A copy of the live value under `uri`.
  [[nodiscard]] std::optional<V> get(const VfsUri& uri) { return cache_.get(uri); }
  [[nodiscard]] std::optional<V> get(const VfsUriView& uri) { return cache_.get(uri); }
  // Inserts or replaces the value under `uri`; its lifetime starts now.
  void insert(VfsUri uri, V value) { cache_.insert(std::move(uri), std::move(value)); }
  // Removes the entry under `uri`; gives its value if it was live.
  std::optional<V> remove(const VfsUri& uri) { return cache_.remove(uri); }

  // Entries held now (expired ones not yet dropped included) and their total weight.
  [[nodiscard]] std::uint64_t entry_count() const { return cache_.entry_count(); }
  [[nodiscard]] std::uint64_t weighted_size() const { return cache_.weighted_size(); }

 private:
  using Inner = platform::cache::WeightedCache<VfsUri, V, VfsUriHash, VfsUriEqual>;

  static typename Inner::Weigher weigh_by_value(std::function<std::uint32_t(const V&)> weigher) {
    if (!weigher) return {};
    return [weigher = std::move(weigher)](const VfsUri&, const V& value) { return weigher(value); };
  }

  Inner cache_;
};

}  // namespace tolvane::domain::vfs
