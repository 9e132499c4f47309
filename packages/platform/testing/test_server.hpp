#pragma once

// Test support: the loopback servers that scripts/test-servers/<server> starts once per test run
// (CTest's fixtures do it; by hand: scripts/test-servers/samba start build/test-servers). A
// server's env file names its port, accounts and folders. Tests of a server that is not running
// are skipped with the launcher's reason, except under CI=true, where they fail.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tolvane::platform::testing {

class TestServer {
 public:
  // The folder that holds the env files: $TOLVANE_TEST_SERVERS_DIR, else the build's own.
  [[nodiscard]] static std::filesystem::path run_dir() {
    if (const char* dir = ::getenv("TOLVANE_TEST_SERVERS_DIR"); dir != nullptr && *dir != '\0') {
      return dir;
    }
#ifdef TOLVANE_TEST_SERVERS_DIR
    return TOLVANE_TEST_SERVERS_DIR;
#else
    return "test-servers";
#endif
  }

  // The running server's values, or why it is not running.
  [[nodiscard]] static TestServer load(std::string_view server) {
    TestServer loaded;
    const std::filesystem::path file = run_dir() / (std::string(server) + ".env");
    std::ifstream in(file);
    if (!in) {
      loaded.unavailable_ = "no " + file.string() + ": start it with scripts/test-servers/" +
                            std::string(server) + " start " + run_dir().string();
      return loaded;
    }
    for (std::string line; std::getline(in, line);) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) loaded.values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (auto reason = loaded.values_.find("UNAVAILABLE"); reason != loaded.values_.end()) {
      loaded.unavailable_ = std::string(server) + " could not start: " + reason->second;
    }
    return loaded;
  }

  [[nodiscard]] const std::optional<std::string>& unavailable() const { return unavailable_; }

  // A value of the env file; empty when it has none.
  [[nodiscard]] std::string operator[](const std::string& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
  }

  [[nodiscard]] static bool on_ci() {
    const char* ci = ::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
  }

 private:
  std::map<std::string, std::string> values_;
  std::optional<std::string> unavailable_;
};

}  // namespace tolvane::platform::testing

// In a test body or fixture set-up: stops the test when `server` (a TestServer) is not running,
// as a skip or, on CI, a failure.
#define TOLVANE_REQUIRE_SERVER(server)                                                  \
  do {                                                                                  \
    if ((server).unavailable()) {                                                       \
      if (::tolvane::platform::testing::TestServer::on_ci()) FAIL() << *(server).unavailable(); \
      GTEST_SKIP() << *(server).unavailable();                                          \
    }                                                                                   \
  } while (false)
