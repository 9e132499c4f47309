#include "platform/threads/named_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

#include "platform/logging/log.hpp"

namespace tolvane::platform::threads {

using namespace tolvane::platform::logging;

void set_current_thread_name(std::string_view name) noexcept {
  char buffer[kMaxThreadNameLength + 1] = {};
  std::copy_n(name.data(), std::min(name.size(), kMaxThreadNameLength), buffer);
  // The name is only a diagnostic aid; pthread_setname_np fails only for over-long names.
  (void)pthread_setname_np(pthread_self(), buffer);
}

std::string report_panic(const std::exception_ptr& payload, std::source_location where) noexcept {
  try {
    std::string what = "<non-string panic payload>";
    try {
      if (payload) std::rethrow_exception(payload);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (const std::string& text) {
      what = text;
    } catch (std::string_view text) {
      what = std::string(text);
    } catch (const char* text) {
      if (text != nullptr) what = text;
    } catch (...) {
    }
    std::string message = fmt::format("panic at {}:{}:{}: {}", where.file_name(), where.line(),
                                      where.column(), what);
    log_error("tolvane", "{}", message);
    return message;
  } catch (...) {
    return "panic";
  }
}

}  // namespace tolvane::platform::threads
