#include "platform/threads/named_thread.hpp"

#include <pthread.h>

#include <algorithm>

namespace tolvane::platform::threads {

void set_current_thread_name(std::string_view name) noexcept {
  char buffer[kMaxThreadNameLength + 1] = {};
  std::copy_n(name.data(), std::min(name.size(), kMaxThreadNameLength), buffer);
  // The name is only a diagnostic aid; pthread_setname_np fails only for over-long names.
  (void)pthread_setname_np(pthread_self(), buffer);
}

}  // namespace tolvane::platform::threads
