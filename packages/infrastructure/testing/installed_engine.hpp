#pragma once

// Test support: the real upscaler (the realcugan-ncnn-vulkan program, its models and our library
// over it) that the CTest fixture "realcugan_engine" installs once per test run with
// `scripts/upscaler test-engine`, for the suites named "...OnLavapipe", run on Mesa's Vulkan
// device on the CPU. By hand: scripts/upscaler test-engine ~/.cache/tolvane-build
// build/realcugan/librealcugan-ncnn-vulkan.so build/test-servers.
//
// The tests skip, with the reason, only when the install found the npm registry out of reach
// or npm missing, and never under CI=true: there they fail with the same reason.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.hpp"
#include "platform/testing/test_server.hpp"

namespace tolvane::infrastructure::testing {

struct InstalledEngine {
  // The data folder whose tolvane/realcugan holds the engine, and that folder.
  std::filesystem::path data_home;
  std::filesystem::path engine_dir;
  // Mesa's lavapipe, as VK_ICD_FILENAMES names it.
  std::string lavapipe_icd;
  std::optional<std::string> unavailable;

  [[nodiscard]] static InstalledEngine load() {
    const platform::testing::TestServer values = platform::testing::TestServer::load("realcugan");
    InstalledEngine engine;
    engine.unavailable = values.unavailable();
    const std::filesystem::path file = platform::testing::TestServer::run_dir() / "realcugan.env";
    if (!std::filesystem::exists(file)) {
      engine.unavailable = "no " + file.string() +
                           ": the CTest fixture realcugan_engine_install writes it "
                           "(scripts/upscaler test-engine)";
    }
    engine.data_home = values["DATA_HOME"];
    engine.engine_dir = values["ENGINE_DIR"];
    engine.lavapipe_icd = values["VK_ICD_FILENAMES"];
    return engine;
  }

  // The program runs on lavapipe while `env` lives, whatever Vulkan devices the machine has.
  void use_lavapipe(platform::testing::ScopedEnv& env) const {
    env.set("VK_ICD_FILENAMES", lavapipe_icd);
  }

  // Every file of the engine copied into `folder` (made 0755) with its mode, for a test that
  // changes what the folder holds.
  void copy_to(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    for (const auto& entry : std::filesystem::directory_iterator(engine_dir)) {
      const std::filesystem::path target = folder / entry.path().filename();
      std::filesystem::copy_file(entry.path(), target,
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::permissions(target, entry.status().permissions());
    }
  }
};

}  // namespace tolvane::infrastructure::testing

namespace tolvane::infrastructure::testing {
// Whether the tests run in CI, where a missing engine is a failure.
[[nodiscard]] inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}
}  // namespace tolvane::infrastructure::testing

// In a test body or fixture set-up: skips the test, with the reason, when the engine could not
// be installed for want of the registry or npm; under CI=true fails it with the reason.
#define TOLVANE_REQUIRE_ENGINE(engine)                                                   \
  do {                                                                                   \
    if ((engine).unavailable) {                                                          \
      if (::tolvane::infrastructure::testing::in_ci()) {                                 \
        FAIL() << "the upscaler engine is missing: " << *(engine).unavailable;          \
      }                                                                                  \
      GTEST_SKIP() << *(engine).unavailable;                                             \
    }                                                                                    \
  } while (false)
