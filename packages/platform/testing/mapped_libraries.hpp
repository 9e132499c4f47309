#pragma once

// Test support: whether a shared library is loaded into the test process, for what is bound on
// first use instead of at start.

#include <fstream>
#include <string>
#include <string_view>

namespace tolvane::platform::testing {

// Whether a library whose file name holds `name` is mapped into this process.
inline bool library_mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tolvane::platform::testing
