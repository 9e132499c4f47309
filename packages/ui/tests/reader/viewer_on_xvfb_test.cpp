// A reader embedded in the main window under Xvfb shows the flat-colour pages of the fixtures'
// comic where the viewer places them; each state's screenshot goes to screenshots/viewer-*.png.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_page_host.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::PageDirection;
using persistence::settings::ReadingMode;
using persistence::settings::Settings;

// The colour of flat page `number` (from 1), as the fixtures paint it.
theme::Color32 page_colour(int number) {
  return {static_cast<std::uint8_t>((number * 53) % 256),
          static_cast<std::uint8_t>((number * 101) % 256),
          static_cast<std::uint8_t>((number * 151 + 40) % 256), 255};
}

struct Probe {
  ImVec2 at;
  theme::Color32 colour;
};

// Opens flat.cbz at `page` in the main window under `settings`, waits until every probe holds,
// and keeps the screenshot `name`.
void expect_embedded_reader(const std::function<void(Settings&)>& settings, std::uint32_t page,
                            const std::vector<Probe>& probes, const std::string& name) {
  testing::PageHostOptions options = testing::reader_host_options();
  options.settings = [&](Settings& chosen) {
    chosen.ui.single_window = true;
    settings(chosen);
  };
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         options);
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat", page);
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    const bool shown = host.wait_until([&] {
      for (const Probe& probe : probes) {
        if (!host.pixel_near(probe.at, probe.colour, 2)) return false;
      }
      return true;
    });
    // The neighbours' page images finish before the window goes, so no task outlives the test.
    EXPECT_TRUE(host.wait_until([&] {
      return host.on_ui([&] {
        for (const auto& [comic_id, shared] : host.app().readers()) {
          auto guard = shared->lock();
          const auto* view = guard ? dynamic_cast<const ReaderView*>((**guard).get()) : nullptr;
          if (view != nullptr && !view->pending_images.empty()) return false;
        }
        return true;
      });
    }));
    std::filesystem::create_directories("screenshots");
    EXPECT_TRUE(host.screenshot(name));
    ASSERT_TRUE(shown) << name;
  }));
}

// The main window is 900 x 600 points; the pages are 60 x 90 pixels.
TEST(ViewerOnXvfb, ASinglePageIsCentredAtFullHeight) {
  const theme::Color32 window = theme::kDarkPalette.background;
  expect_embedded_reader([](Settings&) {}, 0,
                         {{{450, 300}, page_colour(1)},
                          {{260, 300}, page_colour(1)},
                          {{240, 300}, window},
                          {{660, 300}, window}},
                         "viewer-single");
}

TEST(ViewerOnXvfb, ARightToLeftSpreadPutsTheSecondPageOnTheLeftAgainstTheMiddle) {
  const theme::Color32 window = theme::kDarkPalette.background;
  expect_embedded_reader(
      [](Settings& settings) {
        settings.reader.reading_mode = ReadingMode::Double;
        settings.reader.page_direction = PageDirection::RightToLeft;
      },
      1,  // index 1 shares spread 0 with the first page
      {{{60, 300}, page_colour(2)},
       {{440, 300}, page_colour(2)},
       {{460, 300}, page_colour(1)},
       {{840, 300}, page_colour(1)},
       {{40, 300}, window},
       {{860, 300}, window}},
      "viewer-spread-rtl");
}

TEST(ViewerOnXvfb, ABackgroundThatAffectsTheComicTintsItsPages) {
  // #2D2D2D is 45 of 255 in every channel.
  const auto tinted = [](theme::Color32 colour) {
    const auto times = [](std::uint8_t channel) {
      return static_cast<std::uint8_t>((channel * 45 + 127) / 255);
    };
    return theme::Color32{times(colour.r), times(colour.g), times(colour.b), 255};
  };
  expect_embedded_reader(
      [](Settings& settings) {
        settings.reader.custom_background = true;
        settings.reader.background_color = "#2D2D2D";
        settings.reader.background_affects_comic = true;
      },
      0, {{{450, 300}, tinted(page_colour(1))}, {{100, 300}, {45, 45, 45, 255}}},
      "viewer-tinted");
}

}  // namespace
}  // namespace tolvane::ui::reader
