// The settings page's Appearance and Reading cards in the program's real main window under Xvfb,
// driven through XTest, over the real settings file under the host's temporary XDG_CONFIG_HOME;
// and the language names the language choice offers.

#include "ui/library/settings/settings_page.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/state/settings_file.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/page_card.hpp"
#include "ui/library/settings/appearance_section.hpp"
#include "ui/testing/fake_shell_views.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library::settings {
namespace {

namespace fs = std::filesystem;
using persistence::settings::Settings;
using persistence::settings::UiSettings;
using testing::PageHost;
using testing::PageHostOptions;
using theme::Color32;
using widgets::ItemKind;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns the options into plain pairs, so that one comparison covers values, labels and order, and
// a failure prints them.
Pairs pairs(const std::vector<ChoiceOption>& options) {
  Pairs out;
  for (const ChoiceOption& option : options) out.emplace_back(option.value, option.label);
  return out;
}

TEST(LanguageChoices, EachLanguageIsNamedInItsOwnLanguageAndOnlySystemFollowsTheUi) {
  // Deliberately unsorted: the options must come out in the order of their tags.
  const std::string_view tags[] = {"zh-CN", "fr", "en-GB", "en", "zh", "zh-CN-x-priv"};
  for (const auto& [ui, system] : {std::pair{"en", "System"}, std::pair{"zh-CN", "跟随系统"}}) {
    SCOPED_TRACE(ui);
    texts::set_current_locale(ui);
    std::vector<ChoiceOption> options;
    language_options(tags, options);
    // A longer tag can take the name of a shorter one, but not the reverse: "en-GB" shows
    // "English" and "zh-CN-x-priv" shows the name of "zh-CN", while plain "zh" finds nothing in
    // "zh-CN" and shows the key, as "fr" does.
    EXPECT_EQ(pairs(options), (Pairs{{"en", "English"},
                                     {"en-GB", "English"},
                                     {"fr", "language_names"},
                                     {"zh", "language_names"},
                                     {"zh-CN", "简体中文"},
                                     {"zh-CN-x-priv", "简体中文"}}));
    EXPECT_EQ(language_names("system"), system);
    EXPECT_EQ(pairs(theme_options()).back().second, system);
  }
  // A locale without texts: what would be translated falls back to its key, while the languages'
  // own names do not depend on the UI's language and stay.
  texts::set_current_locale("xx");
  EXPECT_EQ(language_names("system"), "theme_options.system");
  EXPECT_EQ(language_names("en"), "English");
  // The current locale is shared by the whole process, so it is put back for what follows.
  texts::set_current_locale("en");
  EXPECT_EQ(theme_label("solarized"), "theme_options.solarized");
}

// The messages locale every host of these tests starts the process with: none, so "system"
// means English unless a test says otherwise.
void plain_locale(platform::testing::ScopedEnv& env, std::optional<std::string> lang = "C.UTF-8") {
  // LC_ALL and LC_MESSAGES take precedence over LANG, and LANGUAGE over them for message texts.
  // All three are unset so that the value in LANG decides, whatever the machine running the tests
  // has set.
  env.set("LC_ALL", std::nullopt);
  env.set("LC_MESSAGES", std::nullopt);
  env.set("LANGUAGE", std::nullopt);
  env.set("LANG", std::move(lang));
}

// No file gives nullopt, which the callers tell apart from a file holding the defaults. A file
// that cannot be read throws, so a damaged one is not taken for a missing one. The path is asked
// for again on each call and so follows the environment.
std::optional<Settings> stored_settings() {
  const fs::path path = core::state::settings_path();
  if (!fs::exists(path)) return std::nullopt;
  auto loaded = Settings::load(path.native());
  if (!loaded) throw std::runtime_error(loaded.error());
  return *loaded;
}

// The settings file's inode and change time.
std::pair<ino_t, std::pair<time_t, long>> file_identity() {
  struct stat status {};
  // Without a file both values are zero, so a file that appears later also compares as a change.
  if (::stat(core::state::settings_path().c_str(), &status) != 0) return {};
  // The two together notice both ways of writing: a replaced file has another inode, and one
  // rewritten in place another modification time, down to the nanoseconds the file system keeps.
  return {status.st_ino, {status.st_mtim.tv_sec, status.st_mtim.tv_nsec}};
}

// Every file under `root` with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> tree(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are left out, so the comparison notices files added, removed or rewritten, but not
    // an empty folder.
    if (entry.is_regular_file()) {
      files[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    }
  }
  return files;
}

// The page in a page card over the whole window, as the library view draws it, with a record of
// each frame: its palette, whether the file then held what memory held, and the texts of the
// frame in which the language changed.
class SettingsHost {
 public:
  // The drawing callback holds `this`, so the object must stay where it was built.
  explicit SettingsHost(PageHostOptions options = {})
      : host_(
            [this](shell::Frame& frame, const auto& app_state, const auto&,
                   const theme::ThemePalette& palette) { draw(frame, app_state, palette); },
            std::move(options)) {}

  PageHost& host() { return host_; }
  // Runs `read` on the UI's thread, where `draw` changes the records below, so a test never reads
  // them halfway through a frame. The plain `auto` hands back a copy.
  template <typename Read>
  auto read(Read&& read) {
    return host_.on_ui([&] { return read(*this); });
  }

  // Rests the pointer on the item, clicks it and lets the frames that take the click be drawn.
  bool click(ItemKind kind, std::string_view text, std::size_t nth = 0) {
    return testing::rest_then_click_and_settle(host_, kind, text, nth);
  }
  // Opens the `nth` dropdown showing `shown` and picks `entry` from its menu.
  bool pick(std::string_view shown, std::size_t nth, std::string_view entry) {
    // `nth` counts among the dropdowns showing the same text, not among all of them. With both at
    // "System" the theme is 0 and the language 1; once the theme shows "Light", the language is 0.
    if (!click(ItemKind::kDropdown, shown, nth)) return false;
    return click(ItemKind::kMenuEntry, entry);
  }
  // The switch's state as drawn: its track's right end shows the knob when on.
  bool switch_on(std::size_t nth) {
    const widgets::ItemLog log = host_.log();
    std::size_t seen = 0;
    for (const widgets::LoggedItem& item : log.items) {
      // `seen` goes up for switches alone, since the first condition already skips other items
      // before the count is reached.
      if (item.kind != ItemKind::kSwitch || seen++ != nth) continue;
      const std::uint32_t pixel =
          host_.pixel({item.rect.Max.x - 9.2F, item.rect.GetCenter().y});
      // The knob is plain white. The point lies 9.2 left of the track's right end, at half its
      // height, where the track's own colour shows when the switch is off.
      return pixel == 0xFFFFFF;
    }
    // Recorded as a failure of its own, because the `false` below would otherwise satisfy a test
    // that expects the switch to be off.
    ADD_FAILURE() << "no switch " << nth;
    return false;
  }

  SettingsPageState state;
  // The open popup, kept from frame to frame here as the page only borrows it; tests read its
  // entries.
  std::optional<widgets::PopupMenu> menu;
  // Frames drawn, and those that ended with the file behind memory.
  int frames = 0;
  int unsaved_frames = 0;
  // Turned off before the run by the test in which saving fails, where the file cannot be expected
  // to follow memory.
  bool check_file = true;
  // The frame in which the theme last changed, and each frame's palette background.
  int theme_change_frame = -1;
  // One entry per frame, so the index is the frame's number and can be used with
  // `theme_change_frame`.
  std::vector<Color32> backgrounds;
  std::vector<std::string> language_change_texts;
  // Frames that changed a setting without asking for the next, which shows all of it.
  int changes_without_next_frame = 0;

 private:
  void draw(shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
            const theme::ThemePalette& palette) {
    // Copied before the page is drawn and again after it, so a difference is a change made by this
    // very frame.
    const UiSettings before = ui_settings_copy(*app_state);
    if (frames == 0) first_ = before;
    backgrounds.push_back(palette.background);
    const shell::RepaintHandle& repaint = frame.repaint();
    int repaints = 0;
    const LibraryFrame library{
        .gui = frame.gui(),
        .window = frame.platform_window(),
        .textures = frame.textures(),
        .repaint =
            [repaint, &repaints] {
              // Counts the requests on their way through. The counter is a local of this frame, so
              // the callback must not be kept beyond it.
              ++repaints;
              repaint.request_repaint();
            },
        .repaint_after = [repaint](auto delay) { repaint.request_repaint_after(delay); },
        .native_window = frame.native_handle(),
    };
    page_card(ImRect({0, 0}, ImGui::GetIO().DisplaySize), palette,
              [&] { show_settings_page(state, library, app_state, palette, nullptr, menu); });
    const UiSettings after = ui_settings_copy(*app_state);
    // A change made halfway down the page leaves the rows above it drawn with the old value;
    // without a request for another frame they could stay so.
    if (after != before && repaints == 0) ++changes_without_next_frame;
    if (after.theme != before.theme) theme_change_frame = frames;
    if (after.language != before.language) {
      // Taken in the same frame, after the whole page, so it holds the rows drawn before the
      // choice in the old language and those after it in the new one.
      if (const widgets::ItemLog* log = widgets::installed_item_log()) {
        language_change_texts = log->painted_texts();
      }
    }
    if (check_file) {
      const std::optional<Settings> stored = stored_settings();
      // With a file, it must hold what memory holds now. Without one, memory must still be as the
      // first frame found it, since any change should have created the file.
      if (stored ? stored->ui != after : after != first_) ++unsaved_frames;
    }
    // Raised last, so that within a frame `frames` is the index of the background just recorded.
    ++frames;
  }

  UiSettings first_;
  // Declared last, so the records that its callback draws into are built before it and destroyed
  // after it.
  PageHost host_;
};

PageHostOptions with_ui(UiSettings ui, shell::ShellViews views = {}) {
  PageHostOptions options;
  // The settings are captured by copy, as the callback is run after this function has returned.
  options.settings = [ui](Settings& settings) { settings.ui = ui; };
  options.views = std::move(views);
  return options;
}

TEST(SettingsPageOnHost, EachControlWritesItsOneFieldInTheFrameItChanges) {
  platform::testing::ScopedEnv env;
  // Set before the host is built, so that its start already sees this locale.
  plain_locale(env);
  testing::FakeViews readers;
  shell::ShellViews views = readers.views();
  // The page comes from SettingsHost, so the fakes' library is not wanted; their readers serve the
  // last step.
  views.make_library = nullptr;
  SettingsHost page(with_ui(UiSettings::defaults(), std::move(views)));
  PageHost& host = page.host();
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    // No file: the defaults, and nothing written.
    EXPECT_TRUE(host.find(ItemKind::kDropdown, "System", 0)) << "the theme";
    EXPECT_TRUE(host.find(ItemKind::kDropdown, "System", 1)) << "the language";
    EXPECT_FALSE(page.switch_on(0));
    EXPECT_FALSE(page.switch_on(1));
    EXPECT_FALSE(fs::exists(core::state::settings_path()));
    // Starts from the defaults in memory. Each step below changes one field of it and compares the
    // whole, so a control that also wrote another field would be noticed.
    Settings expected = host.on_ui([&] { return **host.app_state()->settings().lock(); });

    // Theme: each pick stored alone, its palette from the next frame.
    for (const auto& [label, value, palette] :
         {std::tuple{"Dark", "dark", &theme::kDarkPalette},
          std::tuple{"Light", "light", &theme::kLightPalette}}) {
      SCOPED_TRACE(value);
      // The first round finds the theme at "System", the second finds it at the "Dark" picked
      // before.
      const std::string shown = host.find(ItemKind::kDropdown, "Dark") ? "Dark" : "System";
      ASSERT_TRUE(page.pick(shown, 0, label));
      expected.ui.theme = value;
      EXPECT_EQ(stored_settings(), expected);
      const auto [changed, backgrounds] =
          page.read([](SettingsHost& p) { return std::pair{p.theme_change_frame, p.backgrounds}; });
      // Guards the index `changed + 1` below: the frame after the change must have been drawn.
      ASSERT_GT(backgrounds.size(), static_cast<std::size_t>(changed + 1));
      // The frame that takes the pick was begun with the old palette and keeps it to its end. If
      // the pick falls in frame 40, entry 40 is still the old background and entry 41 the new one.
      EXPECT_NE(backgrounds[changed], palette->background);
      EXPECT_EQ(backgrounds[changed + 1], palette->background);
      EXPECT_TRUE(host.pixel_near({4, 300}, palette->background));
    }
    host.screenshot("settings-page-host-light");

    // The option already chosen: nothing is written, then or later.
    const auto identity = file_identity();
    ASSERT_TRUE(page.pick("Light", 0, "Light"));
    // Many frames, so that a write put off until later would be caught as well.
    ASSERT_TRUE(host.wait_frames(300));
    EXPECT_EQ(file_identity(), identity);

    // The system font: stored, and the fonts reinstalled once.
    const std::uint64_t builds = host.on_ui([] { return fonts::font_builds(); });
    ASSERT_TRUE(page.click(ItemKind::kSwitch, "", 0));
    expected.ui.use_system_font = true;
    EXPECT_EQ(stored_settings(), expected);
    ASSERT_TRUE(host.wait_frames(30));
    EXPECT_TRUE(page.switch_on(0));
    EXPECT_TRUE(host.on_ui([&] { return host.app().fonts_use_system(); }));
    // Exactly one more after 30 frames: the fonts are not built again in every frame while the
    // switch is on.
    EXPECT_EQ(host.on_ui([] { return fonts::font_builds(); }), builds + 1);

    // Language: "zh-CN" stored as such, the texts after the choice Chinese in its own frame.
    ASSERT_TRUE(page.pick("System", 0, "简体中文"));
    expected.ui.language = "zh-CN";
    EXPECT_EQ(stored_settings(), expected);
    const std::vector<std::string> texts =
        page.read([](SettingsHost& p) { return p.language_change_texts; });
    // Both texts come from one frame: the theme's title stands above the language choice and is
    // still English, the single window row stands below it and is already Chinese.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Theme"), texts.end()) << "drawn before";
    EXPECT_NE(std::find(texts.begin(), texts.end(), "单窗口模式"), texts.end()) << "drawn after";
    EXPECT_TRUE(host.log().find_text("外观"));

    // Single window: stored, and the next reader opens in the main window.
    ASSERT_TRUE(page.click(ItemKind::kSwitch, "", 1));
    expected.ui.single_window = true;
    EXPECT_EQ(stored_settings(), expected);
    // Covers every frame since the start, so a change saved a frame late would show up here even
    // though the file was right when the steps above looked.
    EXPECT_EQ(page.read([](SettingsHost& p) { return p.unsaved_frames; }), 0)
        << "every frame ended with the file holding what memory holds";
    EXPECT_EQ(page.read([](SettingsHost& p) { return p.changes_without_next_frame; }), 0);
    host.on_ui([&] { host.page_view()->choose_comic("c1"); });
    ASSERT_TRUE(host.wait_frames(3));
  }));
  // The readers are looked at after the run, when no frame can change them any more. The count is
  // checked first, as `at` would throw without the reader.
  ASSERT_EQ(readers.readers.count("c1"), 1u);
  ASSERT_FALSE(readers.readers.at("c1")->embedded_calls.empty());
  EXPECT_TRUE(readers.readers.at("c1")->embedded_calls.front()) << "opened in the main window";
}

TEST(SettingsPageOnHost, ThemesOutsideTheListAndTheSystemLanguage) {
  platform::testing::ScopedEnv env;
  // A Chinese environment under a UI set to English, so that choosing "System" must visibly change
  // the language.
  plain_locale(env, "zh_CN.UTF-8");
  UiSettings ui;
  ui.theme = "solarized";
  ui.language = "en";
  SettingsHost page(with_ui(ui));
  PageHost& host = page.host();
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(page.click(ItemKind::kDropdown, "theme_options.solarized"));
    const std::vector<menus::MenuEntry> entries =
        page.read([](SettingsHost& p) {
          return p.menu ? p.menu->entries() : std::vector<menus::MenuEntry>{};
        });
    // The unknown theme adds no entry of its own to the menu, and none of the three listed ones is
    // marked in its place.
    ASSERT_EQ(entries.size(), 3u);
    for (const menus::MenuEntry& entry : entries) EXPECT_EQ(entry.check_mark, false) << entry.label;
    // The open menu has to go first, or the next click would meet it instead of the dropdown.
    host.key(testing::Key::kEscape);
    ASSERT_TRUE(host.wait_idle());

    // The language menu names each language in its own language, "System" in the UI's.
    ASSERT_TRUE(page.click(ItemKind::kDropdown, "English"));
    EXPECT_TRUE(host.find(ItemKind::kMenuEntry, "System"));
    EXPECT_TRUE(host.find(ItemKind::kMenuEntry, "English"));
    EXPECT_TRUE(host.find(ItemKind::kMenuEntry, "简体中文"));
    // "System" follows the environment's Chinese at once and is stored as "system".
    ASSERT_TRUE(page.click(ItemKind::kMenuEntry, "System"));
    EXPECT_EQ(stored_settings()->ui.language, "system");
    const std::vector<std::string> texts =
        page.read([](SettingsHost& p) { return p.language_change_texts; });
    EXPECT_NE(std::find(texts.begin(), texts.end(), "单窗口模式"), texts.end());
    EXPECT_TRUE(host.find(ItemKind::kDropdown, "跟随系统"));
    ASSERT_TRUE(page.click(ItemKind::kDropdown, "跟随系统"));
    EXPECT_TRUE(host.find(ItemKind::kMenuEntry, "跟随系统"));
    EXPECT_TRUE(host.find(ItemKind::kMenuEntry, "English"));
    EXPECT_TRUE(host.find(ItemKind::kMenuEntry, "简体中文"));
    host.key(testing::Key::kEscape);
    ASSERT_TRUE(host.wait_idle());
  }));
}

TEST(SettingsPageOnHost, AnUnwritableFolderOrAPoisonedLockKeepsTheFileAsItWas) {
  platform::logging::LogCapture capture("warn");
  {
    UiSettings ui;
    ui.language = "en";
    SettingsHost page(with_ui(ui));
    PageHost& host = page.host();
    page.check_file = false;
    // Comes after the host, which sets an XDG_CONFIG_HOME of its own; set earlier, this one would
    // be replaced.
    platform::testing::ScopedEnv env;
    const fs::path blocker = host.home().home() / "config-file";
    // A plain file where a folder is needed makes creating the folder below it fail for any user,
    // while taking away write permission would not stop root.
    std::ofstream(blocker) << "not a folder";
    env.set("XDG_CONFIG_HOME", blocker.string());
    ASSERT_TRUE(host.run([&] {
      ASSERT_TRUE(host.wait_idle());
      const auto before = tree(host.home().home());
      // The path is relative to the working folder, which may hold such a file already. So its
      // existence is compared before and after, not required to be false.
      const bool fallback_existed = fs::exists("tolvane/settings.json");
      ASSERT_TRUE(page.pick("System", 0, "Light"));
      ASSERT_TRUE(host.wait_frames(3));
      // Back to what the file holds, and the page says why.
      EXPECT_TRUE(host.find(ItemKind::kDropdown, "System", 0)) << "flipped back";
      EXPECT_FALSE(host.find(ItemKind::kDropdown, "Light"));
      const std::vector<std::string> painted = host.log().painted_texts();
      EXPECT_TRUE(std::any_of(painted.begin(), painted.end(), [](const std::string& text) {
        // Compared by its beginning, since the system's own message follows.
        return text.starts_with("Settings could not be saved: Failed to create directory: ");
      })) << ::testing::PrintToString(painted);
      EXPECT_EQ(tree(host.home().home()), before);
      EXPECT_EQ(fs::exists("tolvane/settings.json"), fallback_existed)
          << "nothing written under the working folder";
    }));
    EXPECT_EQ(capture.count("Failed to save settings: Failed to create directory: "), 1u);
    // The shorter text counts failures of any reason. Being 1 as well, it shows that the one above
    // was the only attempt and that it was not repeated in each frame.
    EXPECT_EQ(capture.count("Failed to save settings"), 1u);
  }
  // The second half counts its own warnings from zero.
  capture.clear();
  UiSettings ui;
  ui.theme = "dark";
  ui.language = "en";
  // On, unlike the default, so that falling back to the defaults can be seen at the switch.
  ui.single_window = true;
  SettingsHost page(with_ui(ui));
  PageHost& host = page.host();
  page.check_file = false;
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(page.switch_on(1));
    host.on_ui([&] {
      try {
        auto held = host.app_state()->settings().lock();
        // The exception leaves the block while `held` still has the lock, and that is what poisons
        // it. It is caught right outside, so the UI's thread goes on drawing.
        throw std::runtime_error("a holder fails");
      } catch (const std::runtime_error&) {
      }
    });
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_TRUE(host.find(ItemKind::kDropdown, "System", 0)) << "the defaults";
    EXPECT_FALSE(page.switch_on(1));
    ASSERT_TRUE(page.click(ItemKind::kSwitch, "", 1));
    ASSERT_TRUE(host.wait_frames(3));
    // The host's starting settings are in memory alone, so no file existed before the click, and
    // the refused save must not create one.
    EXPECT_FALSE(fs::exists(core::state::settings_path()));
  }));
  EXPECT_EQ(capture.count("Failed to save settings: poisoned lock: another task failed inside"),
            1u);
}

// The page as the library view shows it, in both themes and both languages.
struct Look {
  const char* theme;
  const char* language;
};

class SettingsPageLook : public ::testing::TestWithParam<Look> {};

TEST_P(SettingsPageLook, TheLibraryViewShowsTheCardsUnderABarOfWindowButtonsOnly) {
  const Look look = GetParam();
  PageHostOptions options = testing::look_options(look.theme, look.language);
  options.window_size = {1000, 640};
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  PageHost host({}, std::move(options));
  const auto view = [&]() -> LibraryView& { return static_cast<LibraryView&>(*host.app().library()); };
  // The icon buttons of the page's title band.
  const auto bar_buttons = [&] {
    std::vector<std::string> buttons;
    for (const widgets::LoggedItem& item : host.log().items) {
      // Told by position: the button's lower edge must lie within 40 below the card's inset, which
      // leaves out the icon buttons of the rows further down.
      if (item.kind == ItemKind::kIconButton && item.rect.Max.y < kPageCardInset + 40) {
        buttons.push_back(item.text);
      }
    }
    return buttons;
  };
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { view().select_page(LibraryPage::kReadingStats); });
    ASSERT_TRUE(host.wait_idle());
    // Another page's buttons serve as the measure, so the window's buttons need not be listed
    // here; anything the settings page added to the band would make the two lists differ.
    const std::vector<std::string> window_buttons = bar_buttons();
    host.on_ui([&] { view().select_page(LibraryPage::kSettings); });
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(bar_buttons(), window_buttons);
    // One side is made a string_view so that the characters are compared; two `const char*` would
    // compare addresses.
    const std::string_view title = look.language == std::string_view("en") ? "Settings" : "设置";
    const widgets::ItemLog shown = host.log();
    EXPECT_TRUE(shown.find_text(title));
    const widgets::LoggedText* theme_title =
        shown.find_text(look.language == std::string_view("en") ? "Theme" : "主题");
    ASSERT_NE(theme_title, nullptr);
    const theme::ThemePalette& palette =
        look.theme == std::string_view("dark") ? theme::kDarkPalette : theme::kLightPalette;
    EXPECT_EQ(theme_title->colour, palette.text);
    // The card's fill beside the row's title.
    EXPECT_TRUE(host.pixel_near({theme_title->rect.Min.x - 6, theme_title->rect.Min.y}, palette.surface));
    host.screenshot(std::string("settings-page-") + look.theme + "-" + look.language);

    // A locale without the title's text shows its key.
    host.on_ui([] { texts::set_current_locale("xx"); });
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_TRUE(host.log().find_text("sidebar.item.settings"));
    // The locale outlives the host, so it is put back before the next look runs in the same
    // process.
    host.on_ui([&] { texts::apply_locale(look.language); });
  }));
}

INSTANTIATE_TEST_SUITE_P(Looks, SettingsPageLook,
                         ::testing::Values(Look{"dark", "en"}, Look{"light", "en"},
                                           Look{"dark", "zh-CN"}, Look{"light", "zh-CN"}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                           std::string name = std::string(info.param.theme) + "_" + info.param.language;
                           // Test names may hold letters, digits and underscores, so "dark_zh-CN"
                           // becomes "dark_zh_CN".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace tolvane::ui::library::settings
