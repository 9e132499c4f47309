/*
 * Saves settings to disk and checks the exact text written, that loading gives the same value
 * back, and that a failed save leaves the old file untouched with no stray file beside it. Tests
 * work in a temporary folder of their own and mostly save unusual_settings(), whose values are
 * hard to write correctly. Some change state of the whole process, namely the working directory,
 * the file-size limit and a signal handler, and put it back before their first assertion on the
 * result.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "persistence/settings/settings.hpp"
#include "persistence/settings/settings_json.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::persistence::settings {
namespace {

using platform::testing::names_in;
using platform::testing::read_file;
using TestFolder = platform::testing::TempDir;
using platform::testing::write_file;

// The path section is worked out from environment variables at the time of the call, so a test
// that compares it with fixed text has to set those first.
Settings default_settings() {
  return Settings{ReaderSettings::defaults(), UiSettings::defaults(), PathSettings::defaults()};
}

// Every field away from its default, the texts holding what needs escaping.
Settings unusual_settings() {
  Settings s = default_settings();
  s.reader.reading_mode = ReadingMode::Double;
  s.reader.page_direction = PageDirection::RightToLeft;
  s.reader.scroll_axis = ScrollAxis::Vertical;
  s.reader.add_blank_first_page = true;
  s.reader.auto_page_fill = true;
  s.reader.page_animation = PageAnimation::Off;
  s.reader.custom_background = true;
  // Mixed case on purpose: the colour has to come back as typed, not normalised.
  s.reader.background_color = "#1a2B3c";
  s.reader.background_affects_comic = true;
  // The space after \x7f ends the hex escape, which would otherwise swallow following hex digits,
  // and the text has a NUL in its middle.
  constexpr char kTexture[] = "tab\there \x01\x1f\x7f nul\0 end";
  // The length is passed because a constructor taking just the pointer would stop at the embedded
  // NUL. Subtracting 1 drops the terminator of the literal.
  s.reader.background_texture = std::string(kTexture, sizeof kTexture - 1);
  s.reader.trim_white_borders = true;
  s.reader.split_wide_images = false;
  s.reader.auto_hide_title_bar = false;
  s.reader.upscale_enabled = true;
  s.reader.upscale_strategy = UpscaleStrategy::NoDenoise;
  s.reader.upscale_tile_size = 4294967295u;
  // Holds the characters with a short JSON escape, plus a slash, which JSON allows to be escaped
  // but which is written plain.
  s.ui.theme = "quote\" backslash\\ slash/ \b\f\n\r";
  s.ui.language = "漫画 ü";
  s.ui.use_system_font = true;
  s.ui.single_window = true;
  s.paths.database = "/srv/漫画/library.db";
  s.paths.thumbnails = "";
  s.paths.logs = "C:\\logs";
  return s;
}

TEST(SettingsSave, DefaultsMatchTheGoldenFileByteForByte) {
  platform::testing::ScopedEnv env;
  // The golden file contains paths built from these two variables; with the real home folder the
  // bytes would differ from machine to machine.
  env.set("XDG_DATA_HOME", "/home/reader/.local/share");
  env.set("XDG_STATE_HOME", "/home/reader/.local/state");
  TestFolder folder;
  const auto path = folder / "settings.json";
  ASSERT_TRUE(default_settings().save(path.string()).has_value());
  EXPECT_EQ(read_file(path), read_file(TOLVANE_FIXTURES_DIR "/settings/default_settings.json"));
}

TEST(SettingsSave, RoundTripKeepsEveryValueAndEscapesAsWritten) {
  TestFolder folder;
  const auto path = folder / "settings.json";
  const Settings saved = unusual_settings();
  ASSERT_TRUE(saved.save(path.string()).has_value());

  const std::string text = read_file(path);
  // JSON requires escapes below 0x20 only, so the tab becomes \t, the bytes 01 and 1f become four
  // lower-case hex digits, and 7f is written raw. It sits in an ordinary literal of its own
  // because a raw literal has no escapes.
  EXPECT_NE(text.find(R"("background_texture": "tab\there \u0001\u001f)"
                      "\x7f"
                      R"( nul\u0000 end",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("theme": "quote\" backslash\\ slash/ \b\f\n\r",)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("language": "漫画 ü",)"), std::string::npos) << text;
  // The variant called Off in C++ is "None" in the file, so the stored name can't be taken from
  // the enumerator.
  EXPECT_NE(text.find(R"("page_animation": "None",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("upscale_strategy": "NoDenoise",)"), std::string::npos) << text;
  // The largest 32-bit unsigned value; passing through a signed 32-bit type would turn it into -1.
  EXPECT_NE(text.find(R"("upscale_tile_size": 4294967295)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("logs": "C:\\logs")"), std::string::npos) << text;

  const auto loaded = Settings::load(path.string());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, saved);
}

TEST(SettingsSave, EveryUpscaleStrategyIsStoredByItsVariantName) {
  TestFolder folder;
  const auto path = folder / "settings.json";
  // Walks the table itself, so a strategy added there is covered in both directions without a
  // change here.
  for (const auto& info : domain::entities::kUpscaleStrategies) {
    SCOPED_TRACE(info.variant_name);
    Settings saved = default_settings();
    saved.reader.upscale_strategy = info.strategy;
    ASSERT_TRUE(saved.save(path.string()).has_value());
    // The quotes on both sides pin the whole name, so a longer name that merely begins with it
    // does not match.
    const std::string stored = fmt::format(R"("upscale_strategy": "{}",)", info.variant_name);
    EXPECT_NE(read_file(path).find(stored), std::string::npos);
    const auto loaded = Settings::load(path.string());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->reader.upscale_strategy, info.strategy);
  }
}

TEST(SettingsSave, SkippedKeysAreNotWrittenBack) {
  TestFolder folder;
  const auto path = folder / "settings.json";
  auto text = format_settings_json(unusual_settings());
  ASSERT_TRUE(text.has_value());
  std::string with_extra = *text;
  // 7 is the length of the searched text, from its first quote to the brace, so the unknown key
  // lands directly after the opening brace of the section.
  with_extra.insert(with_extra.find("\"ui\": {") + 7, "\n    \"window\": {\"width\": [1, 2]},");
  write_file(path, with_extra);

  const auto loaded = Settings::load(path.string());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->save(path.string()).has_value());
  EXPECT_EQ(read_file(path), *text);
}

TEST(SettingsSave, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  TestFolder folder;
  const auto path = folder / "a" / "b" / "settings.json";
  ASSERT_TRUE(unusual_settings().save(path.string()).has_value());
  EXPECT_EQ(Settings::load(path.string()).value(), unusual_settings());
  // Saving again replaces the file.
  Settings changed = unusual_settings();
  changed.ui.theme = "light";
  ASSERT_TRUE(changed.save(path.string()).has_value());
  EXPECT_EQ(Settings::load(path.string()).value(), changed);
  // The listing would also show a temporary file left over from either save.
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsSave, PathWithoutFolderIsWrittenInTheWorkingDirectory) {
  TestFolder folder;
  const auto previous = std::filesystem::current_path();
  // A bare file name has no folder part to create. The working directory belongs to the whole
  // process, so it is put back before the ASSERT, which leaves the test on failure.
  std::filesystem::current_path(folder.path());
  const auto saved = unusual_settings().save("settings.json");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(Settings::load((folder / "settings.json").string()).value(), unusual_settings());
}

TEST(SettingsSave, SymbolicLinkIsKeptAndItsTargetReplaced) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "dotfiles");
  write_file(folder / "dotfiles" / "settings.json", "old");
  // The link's target is relative and resolves from the folder of the link, not from the working
  // directory.
  std::filesystem::create_symlink("dotfiles/settings.json", folder / "settings.json");

  ASSERT_TRUE(unusual_settings().save((folder / "settings.json").string()).has_value());
  // Renaming a new file onto the link itself would have turned it into a plain file and left the
  // target with its old text.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "settings.json"));
  EXPECT_EQ(Settings::load((folder / "dotfiles" / "settings.json").string()).value(),
            unusual_settings());
  EXPECT_EQ(names_in(folder / "dotfiles"), std::vector<std::string>{"settings.json"});
}

// Each failed save must leave the file that was there before exactly as it was.
TEST(SettingsSave, ParentThatIsAFileFailsBeforeWriting) {
  TestFolder folder;
  write_file(folder / "blocker", "old bytes\n");

  const auto saved = unusual_settings().save((folder / "blocker" / "settings.json").string());
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("Failed to create directory: ")) << saved.error();
  // The system's reason has to follow the prefix, but its wording is not pinned.
  EXPECT_GT(saved.error().size(), std::string_view("Failed to create directory: ").size());
  EXPECT_EQ(read_file(folder / "blocker"), "old bytes\n");
}

TEST(SettingsSave, WriteFailingPartWayKeepsOldFile) {
  TestFolder folder;
  const auto path = folder / "settings.json";
  write_file(path, "old bytes\n");

  // A file-size limit makes the write stop part-way with EFBIG, as a full disk would.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  // Only the soft limit is lowered, so it can be raised again without privileges. 100 bytes is
  // less than the settings take, so the write starts and then fails.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto saved = unusual_settings().save(path.string());
  ::setrlimit(RLIMIT_FSIZE, &previous);
  // Limit and handler are back in place before the first ASSERT, since a failing one returns at
  // once and would leave them to later tests.
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to write settings: File too large");
  EXPECT_EQ(read_file(path), "old bytes\n");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsSave, UnserializableValuesWriteNothing) {
  TestFolder folder;
  const auto path = folder / "settings.json";
  write_file(path, "old bytes\n");

  Settings bad_text = unusual_settings();
  // 0xE9 opens a three-byte sequence in UTF-8, and here the text ends after it.
  bad_text.ui.theme = "caf\xE9";
  auto saved = bad_text.save(path.string());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to serialize settings: `ui.theme` is not valid UTF-8");

  Settings bad_enum = unusual_settings();
  // A number outside the enumerators has no name to write, so the save has to fail and not invent
  // one.
  bad_enum.reader.page_animation = static_cast<PageAnimation>(7);
  saved = bad_enum.save(path.string());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            "Failed to serialize settings: `reader.page_animation` holds 7, which is no variant "
            "of PageAnimation");

  // Checked after both failures: neither replaced the old file nor left another beside it.
  EXPECT_EQ(read_file(path), "old bytes\n");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tolvane::persistence::settings
