#pragma once

// For the network benchmarks: a test server of scripts/test-servers started on 127.0.0.1 for the
// benchmark process and stopped when it ends, its env values, and shell quoting for the
// command-line tools they compare against; their runtime is bench_runtime.hpp's.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "bench_runtime.hpp"

namespace tolvane::bench {

inline std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `command` through the shell; throws `failure` when it does not succeed.
inline void run_or_throw(const std::string& command, const std::string& failure) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error(failure);
}

// curl logged in as `user`, quiet, its output dropped, and `arguments` (the URL among them).
inline std::string quiet_curl(const std::string& user, const std::string& password,
                              const std::string& arguments) {
  return "curl -s -o /dev/null --user " + quote(user + ":" + password) + " " + arguments;
}

inline std::string output_of(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

class LoopbackServer {
 public:
  // Starts scripts/test-servers/<name>; throws when it cannot start.
  explicit LoopbackServer(const std::string& name)
      : launcher_(std::string(TOLVANE_SOURCE_DIR) + "/scripts/test-servers/" + name),
        run_dir_(std::filesystem::temp_directory_path() /
                 ("tolvane-" + name + "-bench-" + std::to_string(::getpid()))) {
    if (std::system(("bash " + launcher_ + " start " + quote(run_dir_.string())).c_str()) != 0) {
      throw std::runtime_error(name + " did not start");
    }
    std::ifstream env(run_dir_ / (name + ".env"));
    for (std::string line; std::getline(env, line);) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (values_.contains("UNAVAILABLE")) throw std::runtime_error(values_["UNAVAILABLE"]);
  }
  ~LoopbackServer() {
    std::system(("bash " + launcher_ + " stop " + quote(run_dir_.string())).c_str());
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // A value of the server's env file.
  std::string operator[](const std::string& key) const { return values_.at(key); }
  std::string address() const { return "127.0.0.1:" + values_.at("PORT"); }

 private:
  std::string launcher_;
  std::filesystem::path run_dir_;
  std::map<std::string, std::string> values_;
};

}  // namespace tolvane::bench
