/*
 * Checks how the per-user folders are found from environment variables. An absolute XDG variable
 * wins, otherwise a default below HOME is used, and with neither the result is empty. The
 * downloads folder is instead read from the user-dirs file in the configuration folder, with a
 * default below HOME. Each test sets all the variables it depends on, so the real user's
 * environment has no influence.
 */
#include "platform/folders/known_folders.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::platform::folders {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(KnownFolders, VariableWinsOverHome) {
  ScopedEnv env;
  env.set("HOME", "/home/reader");
  env.set("XDG_DATA_HOME", "/data");
  env.set("XDG_CONFIG_HOME", "/config");
  env.set("XDG_STATE_HOME", "/state");
  EXPECT_EQ(local_app_data(), std::filesystem::path("/data"));
  EXPECT_EQ(roaming_app_data(), std::filesystem::path("/config"));
  EXPECT_EQ(state_home(), std::filesystem::path("/state"));
}

TEST(KnownFolders, HomeDefaultsWhenVariableMissingEmptyOrRelative) {
  // Unset, empty and relative values must all behave alike, which is why one set of expectations
  // serves the three rounds.
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"relative/dir"}}) {
    ScopedEnv env;
    env.set("HOME", "/home/reader");
    env.set("XDG_DATA_HOME", value);
    env.set("XDG_CONFIG_HOME", value);
    env.set("XDG_STATE_HOME", value);
    EXPECT_EQ(local_app_data(), std::filesystem::path("/home/reader/.local/share"));
    EXPECT_EQ(roaming_app_data(), std::filesystem::path("/home/reader/.config"));
    EXPECT_EQ(state_home(), std::filesystem::path("/home/reader/.local/state"));
    // /home/reader/.config is not set up by the test, so this is the default used when no
    // user-dirs entry is found.
    EXPECT_EQ(downloads(), std::filesystem::path("/home/reader/Downloads"));
  }
}

TEST(KnownFolders, CannotBeFoundWithoutVariableOrHome) {
  ScopedEnv env;
  env.set("HOME", std::nullopt);
  // Each variable is unusable in a different way, and without HOME none of them has a default to
  // fall back on.
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("XDG_CONFIG_HOME", "");
  env.set("XDG_STATE_HOME", "not/absolute");
  EXPECT_EQ(local_app_data(), std::nullopt);
  EXPECT_EQ(roaming_app_data(), std::nullopt);
  EXPECT_EQ(state_home(), std::nullopt);
  EXPECT_EQ(downloads(), std::nullopt);
}

TEST(KnownFolders, DownloadsFromUserDirsFile) {
  TempDir folder;
  const std::filesystem::path config = folder.path();
  {
    std::ofstream file(config / "user-dirs.dirs");
    // The comment and the desktop entry come first, so the parser has to skip lines that are not
    // the download entry.
    file << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  }
  ScopedEnv env;
  env.set("HOME", "/home/reader");
  env.set("XDG_CONFIG_HOME", config.string());
  // "$HOME" in the file is replaced by the HOME variable, turning "$HOME/Fetched" into
  // "/home/reader/Fetched".
  EXPECT_EQ(downloads(), std::filesystem::path("/home/reader/Fetched"));
}

}  // namespace
}  // namespace tolvane::platform::folders
