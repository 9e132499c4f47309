#pragma once

// `SingleFlight`: at most one build per key at a time. Concurrent callers for one key share the
// first caller's result instead of each building again, as container providers do when several
// reads miss one archive's (or book's, or document's) index at once. It keeps no results: what
// is built is the caller's to cache, ideally inside `build`, so that a later caller finds it.
//
// Thread-safe; the calls run in tasks of a runtime. A follower whose leader is abandoned (its
// caller cancelled) runs the build itself.

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::domain::vfs {

template <class K, class V>
class SingleFlight {
 public:
  // The result of `build()` (a `Task<V>`) for `key`: built now, or shared with the build under
  // way for an equal key. `build` stays alive until the call returns.
  template <class Build>
  [[nodiscard]] platform::runtime::Task<V> run(K key, Build build) const {
    for (;;) {
      std::optional<platform::runtime::OneshotReceiver<V>> follower;
      {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = flights_.try_emplace(key);
        if (!inserted) {
          auto [sender, receiver] = platform::runtime::make_oneshot<V>();
          it->second.push_back(std::move(sender));
          follower.emplace(std::move(receiver));
        }
      }
      if (follower) {
        // Nothing arrives when the leader was abandoned: try again.
        std::optional<V> shared = co_await follower->receive();
        if (shared) co_return std::move(*shared);
        continue;
      }
      // Ends the flight however the build ends; followers of an abandoned one see their sender go.
      Landing landing{*this, key};
      V built = co_await build();
      for (auto& waiter : landing.take()) waiter.send(built);
      co_return built;
    }
  }

 private:
  using Waiters = std::vector<platform::runtime::OneshotSender<V>>;

  // Lands its flight once: by then a new flight for an equal key may have started, which is not
  // this one's to end.
  struct Landing {
    const SingleFlight& flights;
    const K& key;
    bool landed = false;
    Waiters take() {
      if (std::exchange(landed, true)) return {};
      std::lock_guard lock(flights.mutex_);
      auto it = flights.flights_.find(key);
      if (it == flights.flights_.end()) return {};
      Waiters waiters = std::move(it->second);
      flights.flights_.erase(it);
      return waiters;
    }
    ~Landing() { (void)take(); }
  };

  mutable std::mutex mutex_;
  // Builds under way, by key, with the followers waiting for each.
  mutable std::unordered_map<K, Waiters> flights_;
};

}  // namespace tolvane::domain::vfs
