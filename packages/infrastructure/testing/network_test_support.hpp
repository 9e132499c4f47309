#pragma once

// Test support for the network providers' tests: the runtime their tasks run on, and the output
// of the fixed command lines (server tools, curl) they compare against.

#include <stdio.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/runtime/runtime.hpp"

namespace tolvane::infrastructure::vfs::testing {

inline const std::shared_ptr<platform::runtime::Runtime>& network_test_runtime() {
  static const std::shared_ptr<platform::runtime::Runtime> runtime = [] {
    auto created = platform::runtime::Runtime::create({.worker_threads = 4});
    if (!created) std::abort();
    return std::move(*created);
  }();
  return runtime;
}

template <class T>
T run(platform::runtime::Task<T> task) {
  auto result = network_test_runtime()->block_on(std::move(task));
  if (!result) throw std::runtime_error(result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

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
