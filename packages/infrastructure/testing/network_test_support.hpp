#pragma once

// Test support for the network providers' tests: the shared test runtime, and the output of the
// fixed command lines (server tools, curl) they compare against.

#include <stdio.h>

#include <string>

#include "platform/testing/test_runtime.hpp"

namespace tolvane::infrastructure::vfs::testing {

using platform::testing::run;
using platform::testing::test_runtime;

// The standard output of a shell command line (only fixed commands of the tests).
inline std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace tolvane::infrastructure::vfs::testing
