/*
 * Checks which settings files Settings::load accepts, the exact error for those it refuses, and
 * the defaults of the three sections. Most of it is a table: a case takes the text kFull, usually
 * with one piece swapped by full_with, and states either the expected error or how the result
 * departs from full_value(). The parameterised test writes the bytes to a file, loads it and
 * compares. Errors name a line and column, so moving anything in kFull shifts the positions
 * expected by many cases. The remaining tests cover paths that are no regular file and defaults
 * that depend on the environment.
 */
#include "persistence/settings/settings.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/init_logging.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::persistence::settings {
namespace {

using TestFolder = platform::testing::TempDir;

// Every key present, each holding a value other than its default so that a key that is
// ignored or defaulted by mistake shows. Lines: 3-18 reader, 21-24 ui, 27-29 paths.
constexpr std::string_view kFull = R"({
  "reader": {
    "reading_mode": "Double",
    "page_direction": "RightToLeft",
    "scroll_axis": "Vertical",
    "add_blank_first_page": true,
    "auto_page_fill": true,
    "page_animation": "Curl",
    "custom_background": true,
    "background_color": "#101010",
    "background_affects_comic": true,
    "background_texture": "natural_paper",
    "trim_white_borders": true,
    "split_wide_images": false,
    "auto_hide_title_bar": false,
    "upscale_enabled": true,
    "upscale_strategy": "Denoise2x",
    "upscale_tile_size": 256
  },
  "ui": {
    "theme": "dark",
    "language": "zh-CN",
    "use_system_font": true,
    "single_window": true
  },
  "paths": {
    "database": "/srv/comics/library.db",
    "thumbnails": "/srv/comics/thumbs",
    "logs": "/srv/comics/logs"
  }
})";

// The value kFull must load as. The two are changed together: the AllKeys case compares them with
// no adjustment, and the other loading cases start from this value too.
Settings full_value() {
  Settings s;
  // A member left out of a designated initializer silently takes its default, so a new key needs a
  // line here as well as one in kFull.
  s.reader = ReaderSettings{
      .reading_mode = ReadingMode::Double,
      .page_direction = PageDirection::RightToLeft,
      .scroll_axis = ScrollAxis::Vertical,
      .add_blank_first_page = true,
      .auto_page_fill = true,
      .page_animation = PageAnimation::Curl,
      .custom_background = true,
      .background_color = "#101010",
      .background_affects_comic = true,
      .background_texture = "natural_paper",
      .trim_white_borders = true,
      .split_wide_images = false,
      .auto_hide_title_bar = false,
      .upscale_enabled = true,
      .upscale_strategy = UpscaleStrategy::Denoise2x,
      .upscale_tile_size = 256,
  };
  s.ui = UiSettings{
      .theme = "dark", .language = "zh-CN", .use_system_font = true, .single_window = true};
  s.paths = PathSettings{.database = "/srv/comics/library.db",
                         .thumbnails = "/srv/comics/thumbs",
                         .logs = "/srv/comics/logs"};
  return s;
}

// kFull with `from` (which must occur exactly once) replaced by `to`.
std::string full_with(std::string_view from, std::string_view to) {
  // Works on a copy, so kFull stays the same for the next case.
  std::string doc(kFull);
  const auto at = doc.find(from);
  // The second search starts one character after the first hit, so even an overlapping repeat is
  // noticed. The test for npos comes first, as at + 1 would otherwise wrap to 0.
  if (at == std::string::npos || doc.find(from, at + 1) != std::string::npos) {
    // Thrown while the table is being built, before a case has run. A pattern that no longer fits
    // kFull therefore stops the run, where an unedited file could let a case pass for the wrong
    // reason.
    throw std::invalid_argument("not exactly once in kFull: " + std::string(from));
  }
  return doc.replace(at, from.size(), to);
}

// The required keys only: five reader keys and two ui keys are left to their defaults.
constexpr std::string_view kRequiredOnly =
    R"({"reader": {"reading_mode": "Double", "page_direction": "RightToLeft",
 "scroll_axis": "Vertical", "add_blank_first_page": true, "auto_page_fill": true,
 "page_animation": "Curl", "custom_background": true, "background_color": "#101010",
 "background_affects_comic": true, "background_texture": "natural_paper",
 "trim_white_borders": true},
 "ui": {"theme": "dark", "language": "zh-CN"},
 "paths": {"database": "/srv/comics/library.db", "thumbnails": "/srv/comics/thumbs",
 "logs": "/srv/comics/logs"}})";

// The array form of the reader section, where position stands for the key. It ends with
// trim_white_borders, the eleventh key and the last required one, so the five after it take their
// defaults. The text is 103 characters long, which enters into a column expected by
// RootArrayOfTwo.
constexpr std::string_view kReaderEleven =
    R"(["Double", "RightToLeft", "Vertical", true, true, "Curl", true, "#101010", true, "natural_paper", true])";
// An object, so that the root array mixes both forms of a section. It is 86 characters long: in
// RootArrayOfTwo the closing bracket stands at 1 + 103 + 2 + 86 + 1 = 193, the column in its
// error. Editing this text or the one above moves it.
constexpr std::string_view kUiObject =
    R"({"theme": "dark", "language": "zh-CN", "use_system_font": true, "single_window": true})";
// Holds the same three paths as kFull, in key order, so that RootArray needs no adjustment for
// them.
constexpr std::string_view kPathsArray =
    R"(["/srv/comics/library.db", "/srv/comics/thumbs", "/srv/comics/logs"])";

// The full value with the seven defaultable keys back at their defaults.
void defaults_for_optional_keys(Settings& s) {
  // The values have to agree with those that SectionsHoldTheTableDefaults checks. Each differs
  // from kFull, so a key that kept the value of full_value() by mistake would show.
  s.reader.split_wide_images = true;
  s.reader.auto_hide_title_bar = true;
  s.reader.upscale_enabled = false;
  s.reader.upscale_strategy = UpscaleStrategy::Conservative;
  s.reader.upscale_tile_size = 0;
  s.ui.use_system_font = false;
  s.ui.single_window = false;
}

// The members after file have defaults, so a case giving just a name and a file is expected to
// load as full_value() unchanged.
struct ReadCase {
  // Also becomes part of the GoogleTest name, so it has to be unique and made of letters, digits
  // and underscores. The name PathIsFolder is looked at by the test itself.
  std::string name;
  // The file's bytes; none for a missing file.
  std::optional<std::string> file;
  // Empty when the file loads.
  std::string error{};
  // Applied to full_value() to give the value a loading file must produce.
  std::function<void(Settings&)> adjust = [](Settings&) {};
};

// Test names instead of byte dumps in the output.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the two texts in the order given. Some cases pass kFull first, which makes the second
// argument a suffix.
std::string with_prefix(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + std::string(text);
}

// The file followed by spaces up to `size` bytes.
std::string padded_to(std::string_view text, std::size_t size) {
  // The text must not be longer than size, or the unsigned subtraction wraps to a huge count.
  // Spaces after the root value are legal JSON, so the padding tests the size limit and nothing
  // else.
  return std::string(text) + std::string(size - text.size(), ' ');
}

std::vector<ReadCase> read_cases() {
  // 200 nested arrays under a key that is skipped anyway: even an ignored value is bound by the
  // depth limit. The case puts them after 9 characters, so the first bracket is in column 10 and
  // the error's column 136 is the 127th bracket.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  return {
      {.name = "MissingFile",
       .file = std::nullopt,
       .error = "Failed to read settings: No such file or directory"},
      {.name = "Empty",
       .file = "",
       .error = "Failed to parse settings: EOF while parsing a value at line 1 column 1"},
      {.name = "WhitespaceOnly",
       .file = " \n\t\r\n ",
       .error = "Failed to parse settings: EOF while parsing a value at line 3 column 2"},
      {.name = "ByteOrderMark",
       .file = with_prefix("\xEF\xBB\xBF", kFull),
       .error = "Failed to parse settings: expected value at line 1 column 1"},
      {.name = "NotUtf8",
       .file = full_with("natural_paper", "natural\xC3\x28paper"),
       .error = "Failed to read settings: the file is not valid UTF-8"},
      {.name = "AllKeys", .file = std::string(kFull)},
      {.name = "RequiredKeysOnly",
       .file = std::string(kRequiredOnly),
       .adjust = defaults_for_optional_keys},
      {.name = "MissingRequiredKey",
       .file = full_with("    \"background_texture\": \"natural_paper\",\n", ""),
       .error = "Failed to parse settings: missing field `background_texture` at line 18 column 3"},
      {.name = "SeveralMissingNamesFirstInTableOrder",
       .file = full_with("    \"theme\": \"dark\",\n    \"language\": \"zh-CN\",\n", ""),
       .error = "Failed to parse settings: missing field `theme` at line 23 column 3"},
      {.name = "MissingSection",
       .file = full_with("\"paths\"", "\"path\""),
       .error = "Failed to parse settings: missing field `paths` at line 31 column 1"},
      {.name = "EnumName",
       .file = full_with("\"Double\"", "\"Single\""),
       .adjust = [](Settings& s) { s.reader.reading_mode = ReadingMode::Single; }},
      {.name = "EnumNameLowerCase",
       .file = full_with("\"Double\"", "\"double\""),
       .error = "Failed to parse settings: unknown variant `double`, expected `Single` or `Double` "
                "at line 3 column 21"},
      {.name = "EnumNone",
       .file = full_with("\"Curl\"", "\"None\""),
       .adjust = [](Settings& s) { s.reader.page_animation = PageAnimation::Off; }},
      {.name = "EnumObjectForm",
       .file = full_with("\"Curl\"", "{\"None\": null}"),
       .adjust = [](Settings& s) { s.reader.page_animation = PageAnimation::Off; }},
      {.name = "EnumObjectFormUnknown",
       .file = full_with("\"Curl\"", "{\"curl\": null}"),
       .error = "Failed to parse settings: unknown variant `curl`, expected one of `None`, "
                "`Slide`, `Curl` at line 8 column 24"},
      {.name = "EnumObjectFormWithValue",
       .file = full_with("\"Curl\"", "{\"Curl\": 1}"),
       .error = "Failed to parse settings: invalid type: integer `1`, expected unit variant at "
                "line 8 column 32"},
      {.name = "EnumObjectFormTwoKeys",
       .file = full_with("\"Curl\"", "{\"Curl\": null, \"Slide\": null}"),
       .error = "Failed to parse settings: expected a map with a single key at line 8 column 38"},
      {.name = "EnumEmptyObject",
       .file = full_with("\"Curl\"", "{}"),
       .error = "Failed to parse settings: expected a map with a single key at line 8 column 23"},
      {.name = "EnumNumber",
       .file = full_with("\"Curl\"", "2"),
       .error = "Failed to parse settings: invalid type: integer `2`, expected enum PageAnimation "
                "at line 8 column 23"},
      {.name = "TileSizeMax",
       .file = full_with("256", "4294967295"),
       .adjust = [](Settings& s) { s.reader.upscale_tile_size = 4294967295u; }},
      {.name = "TileSizeTooLarge",
       .file = full_with("256", "4294967296"),
       .error = "Failed to parse settings: invalid value: integer `4294967296`, expected u32 at "
                "line 18 column 26"},
      {.name = "TileSizeNegative",
       .file = full_with("256", "-1"),
       .error = "Failed to parse settings: invalid value: integer `-1`, expected u32 at line 18 "
                "column 26"},
      {.name = "TileSizeFraction",
       .file = full_with("256", "512.0"),
       .error = "Failed to parse settings: invalid type: floating point `512.0`, expected u32 at "
                "line 18 column 26"},
      {.name = "TileSizeExponent",
       .file = full_with("256", "5e2"),
       .error = "Failed to parse settings: invalid type: floating point `5e2`, expected u32 at "
                "line 18 column 26"},
      {.name = "TileSizeString",
       .file = full_with("256", "\"512\""),
       .error = "Failed to parse settings: invalid type: string \"512\", expected u32 at line 18 "
                "column 26"},
      {.name = "TileSizeLeadingZero",
       .file = full_with("256", "0256"),
       .error = "Failed to parse settings: invalid number at line 18 column 27"},
      {.name = "NullForDefaultableKey",
       .file = full_with("\"split_wide_images\": false", "\"split_wide_images\": null"),
       .error = "Failed to parse settings: invalid type: null, expected a boolean at line 14 "
                "column 26"},
      {.name = "AbsentDefaultableKey",
       .file = full_with("    \"split_wide_images\": false,\n", ""),
       .adjust = [](Settings& s) { s.reader.split_wide_images = true; }},
      {.name = "NullForText",
       .file = full_with("\"#101010\"", "null"),
       .error = "Failed to parse settings: invalid type: null, expected a string at line 10 "
                "column 25"},
      {.name = "NumberForFlag",
       .file = full_with("\"custom_background\": true", "\"custom_background\": 1"),
       .error = "Failed to parse settings: invalid type: integer `1`, expected a boolean at line 9 "
                "column 26"},
      {.name = "StringForFlag",
       .file = full_with("\"custom_background\": true", "\"custom_background\": \"true\""),
       .error = "Failed to parse settings: invalid type: string \"true\", expected a boolean at "
                "line 9 column 26"},
      {.name = "DuplicateKeyEqualValues",
       .file = full_with("    \"language\": \"zh-CN\",\n",
                         "    \"language\": \"zh-CN\",\n    \"theme\": \"dark\",\n"),
       .error = "Failed to parse settings: duplicate field `theme` at line 23 column 5"},
      {.name = "UnknownKeysSkippedEvenTwice",
       .file = full_with("    \"theme\": \"dark\",\n",
                         "    \"theme\": \"dark\",\n"
                         "    \"Theme\": \"light\",\n"
                         "    \"window\": {\"width\": 1280, \"tags\": [\"a\", {\"b\": null}], "
                         "\"ratio\": -1.5e3, \"x\": 1},\n"
                         "    \"window\": false,\n")},
      {.name = "UnknownKeyMalformedValue",
       .file = full_with("    \"theme\": \"dark\",\n",
                         "    \"theme\": \"dark\",\n    \"window\": {\"width\": 1280,},\n"),
       .error = "Failed to parse settings: trailing comma at line 22 column 30"},
      {.name = "UnknownKeyBadLiteral",
       .file = full_with("    \"theme\": \"dark\",\n",
                         "    \"theme\": \"dark\",\n    \"window\": tru,\n"),
       .error = "Failed to parse settings: expected ident at line 22 column 18"},
      {.name = "UnknownKeyTooDeep",
       .file = full_with("    \"theme\": \"dark\",\n",
                         "    \"theme\": \"dark\",\n    \"w\": " + deep + ",\n"),
       .error = "Failed to parse settings: recursion limit exceeded at line 22 column 136"},
      {.name = "EscapedKeyAndEscapes",
       .file = full_with("\"background_texture\": \"natural_paper\"",
                         R"("background\u005ftexture": "a\tb\u00e9\ud83d\ude00\/\"\\")"),
       .adjust =
           [](Settings& s) { s.reader.background_texture = "a\tb\xC3\xA9\xF0\x9F\x98\x80/\"\\"; }},
      {.name = "LoneSurrogate",
       .file = full_with("natural_paper", "\\ud800x"),
       .error =
           "Failed to parse settings: lone leading surrogate in hex escape at line 12 column 28"},
      {.name = "RawControlCharacterInString",
       .file = full_with("natural_paper", "natural\tpaper"),
       .error = "Failed to parse settings: control character (\\u0000-\\u001F) found while parsing "
                "a string at line 12 column 35"},
      {.name = "TrailingText",
       .file = with_prefix(kFull, "\nx"),
       .error = "Failed to parse settings: trailing characters at line 32 column 1"},
      {.name = "SecondValue",
       .file = with_prefix(kFull, "{}"),
       .error = "Failed to parse settings: trailing characters at line 31 column 2"},
      {.name = "TrailingWhitespace", .file = with_prefix(kFull, " \n\t\r\n")},
      {.name = "OtherWhitespace",
       .file = with_prefix("\f", kFull),
       .error = "Failed to parse settings: expected value at line 1 column 1"},
      {.name = "Comment",
       .file = full_with("\"theme\": \"dark\",", "\"theme\": \"dark\", // mine"),
       .error = "Failed to parse settings: key must be a string at line 21 column 22"},
      {.name = "TrailingCommaInSection",
       .file = full_with("\"/srv/comics/logs\"", "\"/srv/comics/logs\","),
       .error = "Failed to parse settings: trailing comma at line 30 column 3"},
      {.name = "SectionOfWrongKind",
       .file = full_with("\"ui\": {", "\"ui\": \"dark\", \"x\": {"),
       .error = "Failed to parse settings: invalid type: string \"dark\", expected struct "
                "UiSettings at line 20 column 9"},
      {.name = "RootOfWrongKind",
       .file = "42",
       .error = "Failed to parse settings: invalid type: integer `42`, expected struct Settings "
                "at line 1 column 1"},
      {.name = "RootArray",
       .file = "[" + std::string(kReaderEleven) + ", " + std::string(kUiObject) + ", " +
               std::string(kPathsArray) + "]",
       .adjust =
           [](Settings& s) {
             // kReaderEleven stops before the five defaultable reader keys, so those fall back.
             // This call resets the two ui flags as well.
             defaults_for_optional_keys(s);
             // Undoes the reset for the ui section, because kUiObject does give both flags as
             // true.
             s.ui.use_system_font = true;
             s.ui.single_window = true;
           }},
      {.name = "RootArrayOfTwo",
       .file = "[" + std::string(kReaderEleven) + ", " + std::string(kUiObject) + "]",
       .error = "Failed to parse settings: invalid length 2, expected struct Settings with 3 "
                "elements at line 1 column 193"},
      {.name = "EmptyRootArray",
       .file = "[]",
       .error = "Failed to parse settings: invalid length 0, expected struct Settings with 3 "
                "elements at line 1 column 2"},
      {.name = "ReaderArrayOfTen",
       .file = full_with("\"reader\": {",
                         "\"reader\": [\"Double\", \"RightToLeft\", \"Vertical\", "
                         "true, true, \"Curl\", true, \"#101010\", true, \"x\"], "
                         "\"old\": {"),
       .error = "Failed to parse settings: invalid length 10, expected struct ReaderSettings with "
                "16 elements at line 2 column 97"},
      {.name = "ReaderArrayOfSeventeen",
       .file = full_with("\"reader\": {",
                         "\"reader\": [\"Double\", \"RightToLeft\", \"Vertical\", true, true, "
                         "\"Curl\", true, \"#101010\", true, \"x\", true, true, true, true, "
                         "\"NoDenoise\", 7, 8], \"old\": {"),
       .error = "Failed to parse settings: invalid length 17, expected struct ReaderSettings with "
                "16 elements at line 2 column 140"},
      {.name = "UiArrayOfRequired",
       .file = full_with(R"("ui": {)", R"("ui": ["light", ""], "old": {)"),
       .adjust = [](Settings& s) { s.ui = UiSettings{.theme = "light", .language = ""}; }},
      {.name = "PathIsFolder",
       .file = std::nullopt,
       .error = "Failed to read settings: Is a directory"},
      {.name = "LargestAccepted", .file = padded_to(kFull, 1024 * 1024)},
      {.name = "OneByteTooLarge",
       .file = padded_to(kFull, 1024 * 1024 + 1),
       .error = "Failed to read settings: the file is larger than 1048576 bytes"},
  };
}

// Carries nothing but the parameter. The instantiated cases form the suite Cases/SettingsLoad, so
// the plain TEST further down, which uses the same suite name without the prefix, does not collide
// with them.
class SettingsLoad : public ::testing::TestWithParam<ReadCase> {};

// Runs one row of the table: lay out the path, load it, then compare either the whole value or the
// whole error text.
TEST_P(SettingsLoad, ReadsByTheRules) {
  const ReadCase& c = GetParam();
  TestFolder folder;
  const auto path = folder / "settings.json";
  // Without bytes nothing is written, which is the situation MissingFile needs. An empty string is
  // different: it gives a file of zero bytes.
  if (c.file) platform::testing::write_file(path, *c.file);
  // Puts a folder where the file would be. The row has no bytes, so no file is in the way.
  if (c.name == "PathIsFolder") std::filesystem::create_directory(path);

  const auto loaded = Settings::load(path.string());
  // An empty error means that loading must succeed, so a row whose error was forgotten fails here
  // and does not pass unnoticed.
  if (c.error.empty()) {
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // A fresh value for each row, since adjust changes it in place.
    Settings expected = full_value();
    c.adjust(expected);
    EXPECT_EQ(*loaded, expected);
  } else {
    ASSERT_FALSE(loaded.has_value());
    // Compares the full text, including the position and the quoted piece of input, so a change in
    // the wording of a message shows up here too.
    EXPECT_EQ(loaded.error(), c.error);
  }
  // Loading never touches the file.
  if (c.file) {
    EXPECT_EQ(platform::testing::read_file(path), *c.file);
  }
}

// The table is built once and copied by ValuesIn. The lambda names a case after its row, as in
// Cases/SettingsLoad.ReadsByTheRules/EnumNone, where GoogleTest would otherwise use a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoad, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return info.param.name; });

// Neither an endless device behind a link nor a pipe with no writer is read: both are refused
// at once, as any unreadable file is.
TEST(SettingsLoad, RefusesWhatIsNoRegularFile) {
  TestFolder folder;
  // Reading zeros would never reach an end, so a check of the link's own kind or of the reported
  // size is not enough: what the link leads to has to be looked at.
  std::filesystem::create_symlink("/dev/zero", folder / "zero.json");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test. Mode 0600 lets the owner read it, which rules out a permission
  // error as the reason for the refusal.
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
  for (const char* name : {"zero.json", "fifo.json"}) {
    const auto loaded = Settings::load((folder / name).string());
    ASSERT_FALSE(loaded.has_value()) << name;
    EXPECT_EQ(loaded.error(), "Failed to read settings: the path is not a regular file") << name;
  }
}

// Spells the defaults out as literals. Comparing with another helper would let both drift
// together.
TEST(SettingsDefaults, SectionsHoldTheTableDefaults) {
  const ReaderSettings reader = ReaderSettings::defaults();
  EXPECT_EQ(reader.reading_mode, ReadingMode::Single);
  EXPECT_EQ(reader.page_direction, PageDirection::LeftToRight);
  EXPECT_EQ(reader.scroll_axis, ScrollAxis::Horizontal);
  EXPECT_EQ(reader.page_animation, PageAnimation::Slide);
  EXPECT_EQ(reader.background_color, "#F8F8F8");
  EXPECT_EQ(reader.background_texture, "");
  // From here on come the defaults that also apply when a key is absent from the file; they match
  // defaults_for_optional_keys.
  EXPECT_TRUE(reader.split_wide_images);
  EXPECT_TRUE(reader.auto_hide_title_bar);
  // Joined with "or", the condition is false only if all six flags are false. A failure does not
  // tell which one was set.
  EXPECT_FALSE(reader.add_blank_first_page || reader.auto_page_fill || reader.custom_background ||
               reader.background_affects_comic || reader.trim_white_borders ||
               reader.upscale_enabled);
  EXPECT_EQ(reader.upscale_strategy, UpscaleStrategy::Conservative);
  EXPECT_EQ(reader.upscale_tile_size, 0u);

  const UiSettings ui = UiSettings::defaults();
  EXPECT_EQ(ui.theme, "system");
  EXPECT_EQ(ui.language, "system");
  EXPECT_FALSE(ui.use_system_font || ui.single_window);
}

// The log folder is where the log files are written, under the state folder, not the data one.
TEST(SettingsDefaults, PathsFollowLocalAppDataAndTheLogsTheirFolder) {
  // The variables are set and cleared step by step, and each step keeps what the earlier ones
  // left, so the order of the blocks is part of the test.
  platform::testing::ScopedEnv env;
  TestFolder temporary;
  // Data and state get different folders, so a path built from the wrong variable is seen at once.
  env.set("XDG_DATA_HOME", "/data/home");
  env.set("XDG_STATE_HOME", "/state/home");
  // Set early although it matters last: with neither XDG_STATE_HOME nor HOME present, the log
  // folder is expected below the temporary folder.
  env.set("TMPDIR", temporary.path().string());
  PathSettings paths = PathSettings::defaults();
  EXPECT_EQ(paths.database, "/data/home/tolvane/tolvane.db");
  EXPECT_EQ(paths.thumbnails, "/data/home/tolvane/thumbnails");
  EXPECT_EQ(paths.logs, "/state/home/tolvane/logs");
  // The logger picks its folder by itself, so the two have to agree or the settings would name a
  // folder without logs.
  EXPECT_EQ(paths.logs, platform::logging::default_log_folder().string());
  env.set("XDG_STATE_HOME", std::nullopt);

  // Without XDG_DATA_HOME the path falls back to .local/share under HOME.
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", "/home/reader");
  EXPECT_EQ(PathSettings::defaults().database, "/home/reader/.local/share/tolvane/tolvane.db");

  // Neither variable: the working directory stands in.
  env.set("HOME", std::nullopt);
  // The fallbacks now differ: the database and thumbnails go below the working directory, the logs
  // below the temporary folder set above.
  paths = PathSettings::defaults();
  EXPECT_EQ(paths.database, "./tolvane/tolvane.db");
  EXPECT_EQ(paths.thumbnails, "./tolvane/thumbnails");
  EXPECT_EQ(paths.logs, (temporary / "tolvane" / "logs").string());

  // A folder name that is not UTF-8 still gives texts that the file can hold.
  env.set("XDG_DATA_HOME", "/data/caf\xE9");
  EXPECT_EQ(PathSettings::defaults().database, "/data/caf\xEF\xBF\xBD/tolvane/tolvane.db");
}

}  // namespace
}  // namespace tolvane::persistence::settings
