#pragma once

// The processor architecture this program was built for, as the start-up line and the update
// feed name it.

#include <string_view>

namespace tolvane::platform::machine {

[[nodiscard]] constexpr std::string_view build_architecture() {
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

}  // namespace tolvane::platform::machine
