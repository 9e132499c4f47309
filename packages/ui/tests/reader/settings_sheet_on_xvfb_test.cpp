// The reader settings sheet in the program's real window under Xvfb, driven by XTest, with the
// real settings file read back after each change: what a change saves and what it asks for
// again, the page-turn rule of a vertical axis, the colour swatches' tint of the page, the paper
// textures following the custom background through a chapter change, and the texture menus of
// two reader windows kept apart. Screenshots go to screenshots/reader-settings-*.png.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/state/settings_file.hpp"
#include "ui/menus/dropdown_queue.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/sheets.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::ui::reader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using persistence::settings::PageAnimation;
using persistence::settings::PageDirection;
using persistence::settings::ReaderSettings;
using persistence::settings::Settings;
using testing::PageHost;
using testing::with_reader;
using testing::flat_page_colour;
using theme::Color32;
using widgets::ItemKind;

// The background rows lie below the first 600 points of the sheet: the tests that use them take
// a window tall enough to show the whole sheet.
constexpr shell::SizePoints kTallWindow{1200, 1000};

PageHost make_host(const std::function<void(Settings&)>& settings = {},
                   shell::SizePoints size = {900, 600}) {
  testing::PageHostOptions options = testing::embedded_reader_options(settings);
  options.window_size = size;
  return testing::reader_host(options);
}


std::string file_text() {
  std::ifstream in(core::state::settings_path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's reader section once `holds` is true of it.
std::optional<ReaderSettings> saved_when(PageHost& host,
                                         const std::function<bool(const ReaderSettings&)>& holds) {
  std::optional<ReaderSettings> found;
  (void)host.wait_until([&] {
    if (!fs::exists(core::state::settings_path())) return false;
    auto loaded = Settings::load(core::state::settings_path().native());
    if (loaded && holds(loaded->reader)) found = loaded->reader;
    return found.has_value();
  });
  return found;
}

// Opens comic `id` embedded and waits for its first page to show at `on_page` in `page`, then
// opens the settings sheet.
[[nodiscard]] bool opens_with_sheet(PageHost& host, const std::string& id, Color32 page,
                                    ImVec2 on_page = {450, 300}) {
  host.on_ui([&] { host.page_view()->choose_comic(id); });
  if (!host.wait_until([&] { return host.pixel_near(on_page, page); }) || !host.wait_idle()) {
    return false;
  }
  return host.click(ItemKind::kIconButton, "Settings") &&
         host.wait_until([&] { return host.find(ItemKind::kSegment, "Single").has_value(); }) &&
         host.wait_idle();
}

// Opens comic `id` embedded, whatever the language, and shows its settings sheet, whose
// single-page segment reads `single`.
[[nodiscard]] bool shows_sheet(PageHost& host, const std::string& id, std::string_view single) {
  host.on_ui([&] { host.page_view()->choose_comic(id); });
  if (!host.wait_until([&] { return host.pixel_near({450, 300}, flat_page_colour(1)); }) ||
      !host.wait_idle()) {
    return false;
  }
  with_reader(host, id, [](ReaderView& view) { view.show_settings = true; });
  return host.wait_until([&] { return host.find(ItemKind::kSegment, single).has_value(); });
}

// Clicks `kind` `text` and lets the frames that take it pass.
[[nodiscard]] bool click_and_settle(PageHost& host, ItemKind kind, std::string_view text) {
  return host.click(kind, text) && host.wait_frames(3) && host.wait_idle();
}

// The switch on the line of the label `label` in the last frame.
std::optional<widgets::LoggedItem> switch_of(const PageHost& host, std::string_view label) {
  const widgets::ItemLog log = host.log();
  const widgets::LoggedText* text = log.find_text(label);
  if (text == nullptr) return std::nullopt;
  for (const widgets::LoggedItem& item : log.items) {
    if (item.kind == ItemKind::kSwitch && item.rect.Min.y < text->rect.Max.y &&
        item.rect.Max.y > text->rect.Min.y) {
      return item;
    }
  }
  return std::nullopt;
}

[[nodiscard]] bool click_switch(PageHost& host, std::string_view label) {
  const auto found = switch_of(host, label);
  EXPECT_TRUE(found) << label;
  if (!found) return false;
  host.click(found->rect.GetCenter());
  return host.wait_frames(3) && host.wait_idle();
}

TEST(ReaderSettingsSheetOnXvfb, EachChangeReachesTheFileAndOnlyLayoutKeysAskForALayout) {
  PageHost host = make_host();
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_with_sheet(host, id, flat_page_colour(1)));
    const auto generation = [&] {
      return with_reader(host, id, [](ReaderView& view) { return view.layout_generation; });
    };
    const std::uint64_t first = generation();

    // The direction alone: saved, no new layout.
    ASSERT_TRUE(click_and_settle(host, ItemKind::kSegment, "Right to Left"));
    ASSERT_TRUE(saved_when(host, [](const ReaderSettings& r) {
      return r.page_direction == PageDirection::RightToLeft;
    }));
    EXPECT_EQ(generation(), first);

    // The leading blank page: saved, and the layout asked for again.
    ASSERT_TRUE(click_switch(host, "Add Blank First Page"));
    ASSERT_TRUE(saved_when(host, [](const ReaderSettings& r) { return r.add_blank_first_page; }));
    EXPECT_EQ(generation(), first + 1);

    // The selected segment again: nothing is written, nothing asked for.
    fs::remove(core::state::settings_path());
    ASSERT_TRUE(click_and_settle(host, ItemKind::kSegment, "Right to Left"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_FALSE(fs::exists(core::state::settings_path()));
    EXPECT_EQ(generation(), first + 1);

    // Page Turn, then a vertical axis: two segments, Slide chosen and saved.
    ASSERT_TRUE(click_and_settle(host, ItemKind::kSegment, "Page Turn"));
    ASSERT_TRUE(saved_when(host, [](const ReaderSettings& r) {
      return r.page_animation == PageAnimation::Curl;
    }));
    ASSERT_TRUE(click_and_settle(host, ItemKind::kSegment, "Vertical"));
    ASSERT_TRUE(saved_when(host, [](const ReaderSettings& r) {
      return r.page_animation == PageAnimation::Slide;
    }));
    EXPECT_NE(file_text().find("\"page_animation\": \"Slide\""), std::string::npos) << file_text();
    EXPECT_FALSE(host.find(ItemKind::kSegment, "Page Turn").has_value());
    EXPECT_TRUE(host.find(ItemKind::kSegment, "Slide").has_value());
    EXPECT_TRUE(host.find(ItemKind::kSegment, "None").has_value());

    // Horizontal again: Page Turn is offered, Slide stays.
    ASSERT_TRUE(click_and_settle(host, ItemKind::kSegment, "Horizontal"));
    ASSERT_TRUE(saved_when(host, [](const ReaderSettings& r) {
      return r.scroll_axis == persistence::settings::ScrollAxis::Horizontal;
    }));
    EXPECT_TRUE(host.find(ItemKind::kSegment, "Page Turn").has_value());
    EXPECT_EQ(with_reader(host, id, [](ReaderView& view) { return view.settings.page_animation; }),
              PageAnimation::Slide);
  }));
}

// `colour` multiplied channel by channel by `tint`.
Color32 tinted(Color32 colour, Color32 tint) {
  const auto times = [](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>((a * b + 127) / 255);
  };
  return {times(colour.r, tint.r), times(colour.g, tint.g), times(colour.b, tint.b), 255};
}

TEST(ReaderSettingsSheetOnXvfb, MidnightDarkensThePageAndALowerCaseHexStillFills) {
  PageHost host = make_host([](Settings& s) {
    s.reader.custom_background = true;
    s.reader.background_affects_comic = true;
    s.reader.background_color = "#f2eada";
  }, kTallWindow);
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  const Color32 yellow = theme::parse_hex_color("#F2EADA");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_with_sheet(host, id, tinted(flat_page_colour(1), yellow), {600, 500}));
    // The lower-case text fills as Comfort Yellow behind the page.
    EXPECT_TRUE(host.pixel_near({100, 300}, yellow));
    ASSERT_TRUE(click_and_settle(host, ItemKind::kSwatch, "Midnight"));
    ASSERT_TRUE(saved_when(host, [](const ReaderSettings& r) {
      return r.background_color == "#2D2D2D";
    }));
    const Color32 midnight = theme::parse_hex_color("#2D2D2D");
    EXPECT_TRUE(host.wait_until([&] {
      return host.pixel_near({600, 500}, tinted(flat_page_colour(1), midnight));
    }));
    EXPECT_TRUE(host.pixel_near({100, 300}, midnight));
  }));
}

// Whether some pixel of the background strip left of the page differs from `fill` by more than
// a few steps: the paper's grain over it.
bool grain_over(const PageHost& host, Color32 fill) {
  for (const std::uint32_t rgb : host.pixels(ImRect({20, 100}, {220, 500}))) {
    const int r = static_cast<int>((rgb >> 16) & 0xFF);
    const int g = static_cast<int>((rgb >> 8) & 0xFF);
    const int b = static_cast<int>(rgb & 0xFF);
    if (std::abs(r - fill.r) > 4 || std::abs(g - fill.g) > 4 || std::abs(b - fill.b) > 4) {
      return true;
    }
  }
  return false;
}

TEST(ReaderSettingsSheetOnXvfb, ATextureShowsOnlyWithTheCustomBackgroundAndStaysThroughAChapterChange) {
  PageHost host = make_host({}, kTallWindow);
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("chapters", "Chapters");
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    ASSERT_TRUE(host.wait_until([&] {
      return with_reader(host, id, [](ReaderView& view) {
        return !view.layout_loading && view.pending_images.empty() && !view.pages.empty();
      });
    }));
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(host.click(ItemKind::kIconButton, "Settings"));
    ASSERT_TRUE(host.wait_frames(3) && host.wait_idle());

    // Chosen through its menu while the custom background is off: only the theme's colour.
    ASSERT_TRUE(click_switch(host, "Custom Background"));
    ASSERT_TRUE(click_and_settle(host, ItemKind::kDropdown, "None"));
    ASSERT_TRUE(click_and_settle(host, ItemKind::kMenuEntry, "Clean Gray Paper"));
    ASSERT_TRUE(saved_when(host, [](const ReaderSettings& r) {
      return r.background_texture == "clean_gray_paper" && r.custom_background;
    }));
    ASSERT_TRUE(click_switch(host, "Custom Background"));
    ASSERT_TRUE(saved_when(host, [](const ReaderSettings& r) { return !r.custom_background; }));
    EXPECT_FALSE(grain_over(host, theme::kDarkPalette.background));
    EXPECT_TRUE(host.pixel_near({100, 300}, theme::kDarkPalette.background));

    // Switched on, the texture shows over Soft White without being chosen again.
    ASSERT_TRUE(click_switch(host, "Custom Background"));
    EXPECT_TRUE(host.wait_until([&] { return grain_over(host, theme::parse_hex_color("#F8F8F8")); }));
    EXPECT_TRUE(host.screenshot("reader-settings-texture"));

    // Into the next chapter: still drawn once its first page shows.
    const std::string chapter =
        with_reader(host, id, [](ReaderView& view) { return view.current_chapter; });
    with_reader(host, id, [](ReaderView& view) {
      view.handle_navigation(navigation::NavigationCommand::NextChapter);
    });
    ASSERT_TRUE(host.wait_until([&] {
      return with_reader(host, id, [&](ReaderView& view) {
        return view.current_chapter != chapter && !view.pending_chapter && !view.layout_loading &&
               view.pending_images.empty();
      });
    }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(grain_over(host, theme::parse_hex_color("#F8F8F8")));
  }));
}

TEST(ReaderSettingsSheetOnXvfb, ATextureChosenInOneReaderWindowsMenuChangesThatReaderOnly) {
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         testing::reader_host_options());
  const testing::ReaderLibrary library(host.app_state());
  const std::string first = library.add("flat.cbz", "First");
  const std::string second = library.add("chapters", "Second");
  ASSERT_TRUE(host.run([&] {
    const testing::XProbe probe;
    for (const auto& [comic, name] : {std::pair{first, "First"}, std::pair{second, "Second"}}) {
      host.on_ui([&] { host.page_view()->choose_comic(comic); });
      ASSERT_TRUE(testing::wait_until(
          [&] { return probe.window_with_net_name(fmt::format("Tolvane — {}", name)).has_value(); }));
    }
    const auto sheet_open_and_texture = [&](const std::string& comic) {
      return with_reader(host, comic, [](ReaderView& view) {
        view.repaint_own_surface();
        return std::pair{view.show_settings, view.settings.background_texture};
      });
    };
    for (const std::string& comic : {first, second}) {
      with_reader(host, comic, [](ReaderView& view) {
        view.show_settings = true;
        view.repaint_own_surface();
      });
    }
    // The menu entry of the first reader's texture menu, as its pick reaches the frame loop.
    menus::push_dropdown_selection(fmt::format("dropdown|reader-{}-texture|2", first));
    EXPECT_TRUE(host.wait_until([&] {
      return sheet_open_and_texture(first) == std::pair{true, std::string("natural_paper")};
    }));
    // Both windows have drawn their sheets since; the second kept its texture.
    for (int i = 0; i < 5; ++i) {
      (void)sheet_open_and_texture(second);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(sheet_open_and_texture(second), (std::pair{true, std::string()}));
    EXPECT_TRUE(saved_when(host, [](const ReaderSettings& r) {
      return r.background_texture == "natural_paper";
    }));
    // Nothing of the pick is left waiting for a dropdown.
    EXPECT_FALSE(menus::take_dropdown_selection(fmt::format("dropdown|reader-{}-texture|2", first)));
  }));
}

TEST(ReaderSettingsSheetOnXvfb, TheOpenSheetInBothThemes) {
  struct Look {
    const char* name;
    const char* theme;
    const char* language;
    const char* single;
  };
  for (const Look& look : {Look{"dark", "dark", "en", "Single"},
                           Look{"light-zh", "light", "zh-CN", "单页"}}) {
    SCOPED_TRACE(look.name);
    PageHost host = make_host([&](Settings& s) {
      s.ui.theme = look.theme;
      s.ui.language = look.language;
    });
    const testing::ReaderLibrary library(host.app_state());
    const std::string id = library.add("flat.cbz", "Flat");
    ASSERT_TRUE(host.run([&] {
      ASSERT_TRUE(shows_sheet(host, id, look.single));
      ASSERT_TRUE(host.wait_idle());
      EXPECT_TRUE(host.screenshot(std::string("reader-settings-") + look.name));
    }));
  }
}

TEST(ReaderSettingsSheetOnXvfb, ScrolledItsRowsEndBeforeTheBarAndTheTextureDropdownAfterItsLabel) {
  struct Look {
    const char* name;
    const char* theme;
    const char* language;
    const char* single;
    const char* texture_label;
  };
  for (const Look& look : {Look{"dark", "dark", "en", "Single", "Background Texture"},
                           Look{"light-zh", "light", "zh-CN", "单页", "背景纹理"}}) {
    SCOPED_TRACE(look.name);
    PageHost host = make_host([&](Settings& s) {
      s.ui.theme = look.theme;
      s.ui.language = look.language;
      // The longest texture name, shown by the dropdown; the rows usable.
      s.reader.background_texture = "clean_gray_paper";
      s.reader.custom_background = true;
    });
    const testing::ReaderLibrary library(host.app_state());
    const std::string id = library.add("flat.cbz", "Flat");
    ASSERT_TRUE(host.run([&] {
      ASSERT_TRUE(shows_sheet(host, id, look.single));
      // The list of the 600-point window scrolls; down to its end, the pointer on the list (on
      // no control, which would show its hover text) so that the bar shows.
      const float sheet_right = 900 - kSheetInset;
      const float sheet_left = sheet_right - kSettingsSheetWidth;
      const float bar_left = sheet_right - kSettingsListMargin - scrolling::kBarWidth;
      host.move_to({sheet_left + 200, 135});
      ASSERT_TRUE(host.wait_idle());
      host.wheel(-10);
      ASSERT_TRUE(host.wait_until([&] { return host.log().find_text(look.texture_label) != nullptr; }));
      ASSERT_TRUE(host.wait_frames(3) && host.wait_idle());
      EXPECT_TRUE(host.screenshot(std::string("reader-settings-scrolled-") + look.name));

      const widgets::ItemLog log = host.log();
      std::size_t in_sheet = 0;
      // The sheet's items: right of its left edge, below the title bar.
      const auto in_the_sheet = [&](const ImRect& rect) {
        return rect.Min.x >= sheet_left && rect.Min.y >= kSheetTop;
      };
      for (const widgets::LoggedItem& item : log.items) {
        if (!in_the_sheet(item.rect)) continue;
        ++in_sheet;
        EXPECT_LE(item.rect.Max.x, bar_left) << item.text << " ends at " << item.rect.Max.x;
      }
      for (const widgets::LoggedText& text : log.texts) {
        if (!in_the_sheet(text.rect)) continue;
        EXPECT_LE(text.rect.Max.x, bar_left) << text.text << " ends at " << text.rect.Max.x;
      }
      EXPECT_GT(in_sheet, 5U);

      const widgets::LoggedText* label = log.find_text(look.texture_label);
      ASSERT_NE(label, nullptr);
      const widgets::LoggedItem* dropdown = nullptr;
      for (const widgets::LoggedItem& item : log.items) {
        if (item.kind == ItemKind::kDropdown && item.rect.Min.y < label->rect.Max.y &&
            item.rect.Max.y > label->rect.Min.y) {
          dropdown = &item;
        }
      }
      ASSERT_NE(dropdown, nullptr);
      EXPECT_GE(dropdown->rect.Min.x, label->rect.Max.x);
      EXPECT_LE(dropdown->rect.Max.x, bar_left);
    }));
  }
}

}  // namespace
}  // namespace tolvane::ui::reader
