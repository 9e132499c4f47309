/*
 * Checks how settings are loaded and saved against a real file under a temporary home. Each test
 * puts the file in one state, missing, broken or saved, then calls `load_settings` and compares
 * the result, the files on disk and, in two cases, the captured log lines. The broken-file test is
 * one sequence: each step relies on the file and the copies left by the step before it.
 */
#include "core/state/settings_file.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/state/app_state.hpp"
#include "core/testing/app_state_test_home.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"

namespace tolvane::core::state {
namespace {

namespace fs = std::filesystem;
using persistence::settings::Settings;
using platform::logging::LogCapture;
using platform::testing::read_file;
using platform::testing::write_file;
using ::testing::HasSubstr;

class SettingsFile : public ::testing::Test, protected testing::AppStateTestHome {
 protected:
  [[nodiscard]] fs::path file() const { return home() / "config" / "tolvane" / "settings.json"; }

  // The kept copies beside the settings file, by name.
  [[nodiscard]] std::vector<fs::path> copies() const {
    std::vector<fs::path> found;
    // Throws when the folder does not exist, so a test creates it before asking for copies.
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
      if (entry.path().filename().string().starts_with("settings.json.bad-")) {
        found.push_back(entry.path());
      }
    }
    // Directory order is unspecified, and the tests pick copies by index.
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(SettingsFile, NoFileGivesTheDefaultsSilentlyAndWritesNothing) {
  LogCapture capture;
  EXPECT_EQ(settings_path(), file());
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_EQ(Settings::defaults().paths.database, (data_folder() / "tolvane.db").string());
  EXPECT_FALSE(fs::exists(home() / "config"));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(SettingsFile, ABrokenFileIsKeptAsACopyUntilTheNextSave) {
  const std::string broken = "{\"reader\": {\"reading_mode\": \"Double\",\n  oops";
  fs::create_directories(file().parent_path());
  write_file(file(), broken);
  {
    // The capture lives only in this block, so the single expected line belongs to the first load
    // alone.
    LogCapture capture;
    EXPECT_EQ(load_settings(), Settings::defaults());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_THAT(capture.lines()[0], HasSubstr("WARN tolvane_core::state::app_state: "));
    EXPECT_THAT(capture.lines()[0], HasSubstr("Failed to parse settings: "));
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_THAT(capture.lines()[0], HasSubstr(copies()[0].string()));
  }
  EXPECT_EQ(read_file(copies()[0]), broken);
  EXPECT_EQ(read_file(file()), broken);

  // The same bytes again: no second copy. Other broken bytes: a copy of their own.
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_EQ(copies().size(), 1u);
  write_file(file(), "[]");
  EXPECT_EQ(load_settings(), Settings::defaults());
  ASSERT_EQ(copies().size(), 2u);
  // Index 1 holds the later copy only if copy names sort in the order they were made.
  EXPECT_EQ(read_file(copies()[1]), "[]");
  EXPECT_EQ(read_file(copies()[0]), broken);

  const auto app = app_state(load_settings());
  ASSERT_TRUE(save_settings(*app).has_value());
  // Read with `Settings::load`, because `load_settings` returns the defaults for a broken file too
  // and could not show that the save replaced "[]".
  EXPECT_EQ(Settings::load(file().string()).value(), Settings::defaults());
  EXPECT_EQ(copies().size(), 2u);
}

TEST_F(SettingsFile, WithoutAConfigFolderTheWorkingFolderHoldsIt) {
  env_.set("HOME", std::nullopt);
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  const fs::path working = home() / "working";
  fs::create_directories(working);
  // The working folder belongs to the whole process, so it is kept here and restored at the end.
  const fs::path before = fs::current_path();
  ASSERT_EQ(::chdir(working.c_str()), 0);
  // The path is relative, so the save and load below reach the file only while `working` is the
  // current folder.
  EXPECT_EQ(settings_path(), fs::path("./tolvane/settings.json"));

  Settings settings = Settings::defaults();
  settings.ui.language = "zh-CN";
  ASSERT_TRUE(settings.save(settings_path().string()).has_value());
  EXPECT_TRUE(fs::is_regular_file(working / "tolvane" / "settings.json"));
  EXPECT_EQ(load_settings().ui.language, "zh-CN");
  ASSERT_EQ(::chdir(before.c_str()), 0);
}

}  // namespace
}  // namespace tolvane::core::state
