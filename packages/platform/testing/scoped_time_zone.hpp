#pragma once

// Test support: the local time zone (`TZ`) set for a scope and applied at once, the one before it
// given back when it goes away. Not thread-safe (the environment is process-wide): use it before
// starting threads, or while the threads that read local times wait.

#include <ctime>
#include <optional>

#include "platform/testing/scoped_env.hpp"

namespace tolvane::platform::testing {

class ScopedTimeZone {
 public:
  // `zone` as TZ takes it: "Asia/Shanghai", "UTC".
  explicit ScopedTimeZone(const char* zone) {
    env_.emplace().set("TZ", zone);
    ::tzset();
  }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace tolvane::platform::testing
