#include "platform/logging/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/logging/log.hpp"

namespace tolvane::platform::logging {

std::string panic_payload_text(const std::exception_ptr& payload) noexcept {
  constexpr std::string_view kNonString = "<non-string panic payload>";
  try {
    if (!payload) return std::string(kNonString);
    try {
      std::rethrow_exception(payload);
    } catch (const std::exception& error) {
      return error.what();
    } catch (const std::string& text) {
      return text;
    } catch (std::string_view text) {
      return std::string(text);
    } catch (const char* text) {
      return text != nullptr ? std::string(text) : std::string(kNonString);
    } catch (...) {
      return std::string(kNonString);
    }
  } catch (...) {
    // Copying the text itself failed (out of memory): say so rather than throw.
    return std::string(kNonString);
  }
}

std::string log_panic(const std::exception_ptr& payload, std::source_location where) noexcept {
  try {
    std::string message = fmt::format("panic at {}:{}:{}: {}", where.file_name(), where.line(),
                                      where.column(), panic_payload_text(payload));
    log_error(kPanicTarget, "{}", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return message;
  } catch (...) {
    return "panic";
  }
}

void fatal(std::string_view message, std::source_location where) noexcept {
  try {
    std::string text = fmt::format("panic at {}:{}:{}: {}", where.file_name(), where.line(),
                                   where.column(), message);
    log_error(kPanicTarget, "{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
  } catch (...) {
  }
  std::abort();
}

}  // namespace tolvane::platform::logging
