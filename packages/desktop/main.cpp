#include <cstdlib>
#include <string_view>

#include "infrastructure/pdf/warmup.hpp"
#include "platform/logging/init_logging.hpp"
#include "platform/logging/log.hpp"

namespace {

constexpr std::string_view kLogTarget = "tolvane_desktop";
constexpr std::string_view kVersion = TOLVANE_VERSION;
constexpr std::string_view kOperatingSystem = "linux";

constexpr std::string_view architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace

int main() {
  using namespace tolvane::platform::logging;
  auto log_guard = init_logging();
  // Binds the PDF engine and loads a probe document on a thread of its own, ahead of the first
  // PDF; nothing waits for it.
  tolvane::infrastructure::pdf::start_pdfium_warmup();
  log_info(kLogTarget, "Tolvane {} starting ({}, {})", kVersion, kOperatingSystem, architecture());
  return EXIT_SUCCESS;
}
