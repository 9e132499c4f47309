// Page turns of a reader embedded in the main window under Xvfb, turned by XTest keys, with the
// reader's clock held by the test: the curl halfway (the cut spread, the sheet's back over the
// roll, the shadow, the uncovered target) in either reading order, the slide halfway, the target
// at rest once the turn is over, and no frame after it. Screenshots go to
// screenshots/viewer-turn-*.png.

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/reader/page_placement.hpp"
#include "ui/reader/page_turn.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using persistence::settings::PageAnimation;
using persistence::settings::PageDirection;
using persistence::settings::ReadingMode;
using persistence::settings::Settings;
using testing::flat_page_colour;
using theme::Color32;

struct Probe {
  ImVec2 at;
  Color32 colour;
  int tolerance = 2;
};

// The vertex shade times the texel, as the renderer multiplies them.
Color32 shaded(Color32 colour, float shade) {
  const auto times = [&](std::uint8_t channel) {
    const auto vertex = static_cast<int>(255 * shade);
    return static_cast<std::uint8_t>((channel * vertex + 127) / 255);
  };
  return {times(colour.r), times(colour.g), times(colour.b), 255};
}
// Black at straight alpha `alpha` over `under`.
Color32 darkened(Color32 under, double alpha) {
  const auto times = [&](std::uint8_t channel) {
    return static_cast<std::uint8_t>(std::lround(channel * (1 - alpha / 255)));
  };
  return {times(under.r), times(under.g), times(under.b), 255};
}

// The reader's clock: it stands still until the script moves it.
testing::ManualClock& held_clock() {
  static testing::ManualClock clock;
  return clock;
}

// The time from a turn's start to eased progress `progress`: 1 - (1 - t)^2 = progress.
std::chrono::steady_clock::duration until_progress(std::chrono::duration<double> duration,
                                                   double progress) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      duration * (1 - std::sqrt(1 - progress)));
}

bool shows(testing::PageHost& host, const std::vector<Probe>& probes) {
  return host.wait_until([&] {
    for (const Probe& probe : probes) {
      if (!host.pixel_near(probe.at, probe.colour, probe.tolerance)) return false;
    }
    return true;
  });
}
void expect_probes(testing::PageHost& host, const std::vector<Probe>& probes,
                   const std::string& name) {
  const bool shown = shows(host, probes);
  EXPECT_TRUE(host.screenshot(name));
  for (const Probe& probe : probes) {
    EXPECT_TRUE(host.pixel_near(probe.at, probe.colour, probe.tolerance))
        << name << " at " << probe.at.x << ", " << probe.at.y;
  }
  EXPECT_TRUE(shown) << name;
}

// The host's one reader, on the UI thread.
template <typename Function>
auto with_view(testing::PageHost& host, Function&& function) {
  return host.on_ui([&] {
    for (const auto& [comic_id, shared] : host.app().readers()) {
      auto guard = shared->lock();
      if (auto* view = dynamic_cast<ReaderView*>((**guard).get())) return function(*view);
    }
    throw std::runtime_error("no reader is open");
  });
}

// A turn of flat.cbz from its first position under `settings`, by `key`: the probes at the
// moments `stops` (eased progress) of the turn, then the target at rest and no frame after.
struct Stop {
  double progress;
  std::vector<Probe> probes;
  std::string screenshot;
};
void turn_in_window(const std::function<void(Settings&)>& settings, testing::Key key,
                    std::chrono::duration<double> duration, const std::vector<Stop>& stops,
                    const std::vector<Probe>& at_rest, const std::string& rest_screenshot) {
  testing::PageHostOptions options = testing::reader_host_options();
  options.views.open_reader = [](const std::shared_ptr<core::state::AppState>& app_state,
                                 const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                 const std::string& comic_id,
                                 shell::Frame& frame) -> std::unique_ptr<shell::ReaderView> {
    ReaderEnvironment environment = program_reader_environment(frame.repaint());
    environment.now = held_clock().function();
    return ReaderView::open(app_state, runtime, comic_id, frame.textures(), std::move(environment));
  };
  options.settings = [&](Settings& chosen) {
    chosen.ui.single_window = true;
    settings(chosen);
  };
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         options);
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    // The first position at rest, and the pages around it in.
    ASSERT_TRUE(host.wait_until([&] {
      return with_view(host, [](ReaderView& view) {
        return !view.layout_loading && !view.pages.empty() && view.pending_images.empty() &&
               view.requested_for.mode != kNoViewerPass;
      });
    }));
    // The reader holds its decode size until the window's size has settled on its clock.
    held_clock().advance(kResizeSettle);
    ASSERT_TRUE(host.wait_idle());
    host.key(key);
    ASSERT_TRUE(host.wait_until(
        [&] { return with_view(host, [](ReaderView& view) { return view.animating; }); }));
    std::chrono::steady_clock::duration moved{};
    for (const Stop& stop : stops) {
      const std::chrono::steady_clock::duration at = until_progress(duration, stop.progress);
      held_clock().advance(at - moved);
      moved = at;
      expect_probes(host, stop.probes, stop.screenshot);
    }
    // Past the end, and past the progress save the turn scheduled.
    held_clock().advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration) +
                         1s);
    expect_probes(host, at_rest, rest_screenshot);
    EXPECT_FALSE(with_view(host, [](ReaderView& view) { return view.animating; }));
    // The preload and the save each want one more frame; then nothing moves.
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(host.wait_idle());
    const std::uint64_t before = host.frames();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(host.frames(), before);
  }));
}

// The main window is 900 x 600 points. Its first spread is pages 1 and 2, 400 x 600 each against
// the middle; the next one pages 3 and 4. Halfway the fold lies 200 from the turning page's outer
// edge, the roll's radius is 20, the sheet's back lies flat from the fold 200 - 20π toward the
// static side, over the roll, and the shadow is 44 wide beside the fold.
constexpr float kSheetBack = 200 - 20 * 3.14159265F;

// The flat back of the sheet `from_fold` away from the fold: its shade runs from 1 where it
// leaves the top of the roll, over the fold, to 0.92 at its end.
Color32 sheet_back(Color32 colour, float from_fold) {
  const float vertex = 255 - (255 - 234) * from_fold / kSheetBack;
  const auto times = [&](std::uint8_t channel) {
    return static_cast<std::uint8_t>(std::lround(channel * vertex / 255));
  };
  return {times(colour.r), times(colour.g), times(colour.b), 255};
}

struct Look {
  const char* theme;
  const theme::ThemePalette& palette;
  const char* suffix;
};
const Look kLooks[] = {{"dark", theme::kDarkPalette, "dark"},
                       {"light", theme::kLightPalette, "light"}};

TEST(ViewerTurnOnXvfb, ForwardLeftToRightTheRightHandPageCurlsOverTheNextSpread) {
  const Color32 page1 = flat_page_colour(1);
  const Color32 page2 = flat_page_colour(2);
  const Color32 page3 = flat_page_colour(3);
  const Color32 page4 = flat_page_colour(4);
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.suffix);
    turn_in_window(
        [&](Settings& settings) {
          settings.ui.theme = look.theme;
          settings.reader.reading_mode = ReadingMode::Double;
          settings.reader.page_animation = PageAnimation::Curl;
        },
        testing::Key::kRight, kCurlDuration,
        {// Early: the fold at 810, the front rolled up to 790 and shaded by its slope; at 800 the
         // sheet is 10 above the page, π/6 round the roll: shade cos(π/6) × 0.45 + 0.55.
         {0.1,
          {{{250, 300}, page1},
           {{700, 300}, page2},
           {{800, 300}, shaded(page2, 0.9397F), 4},
           {{880, 300}, look.palette.background}},
          std::string("viewer-turn-curl-early-") + look.suffix},
         {0.5,
          {{{250, 300}, page1},
           {{460, 300}, page2},
           // The sheet's back over the roll, and near its end (pixel centres at x + 0.5).
           {{640, 300}, sheet_back(page3, 9.5F), 3},
           {{650 - kSheetBack + 10, 300}, sheet_back(page3, kSheetBack - 10.5F), 3},
           // Alpha 130 at the fold fading to 0 at 694; the pixel's centre is 655.5.
           {{655, 300}, darkened(page4, 130 * (1 - 5.5 / 44)), 4},
           {{780, 300}, page4}},
          std::string("viewer-turn-curl-half-") + look.suffix}},
        {{{250, 300}, page3}, {{650, 300}, page4}, {{870, 300}, look.palette.background}},
        std::string("viewer-turn-curl-rest-") + look.suffix);
  }
}

TEST(ViewerTurnOnXvfb, ForwardRightToLeftTheLeftHandPageCurlsToTheRight) {
  const Color32 page1 = flat_page_colour(1);
  const Color32 page2 = flat_page_colour(2);
  const Color32 page3 = flat_page_colour(3);
  const Color32 page4 = flat_page_colour(4);
  const Color32 window = theme::kDarkPalette.background;
  // Right to left the spread's second page is on the left; Left goes forward.
  turn_in_window(
      [](Settings& settings) {
        settings.reader.reading_mode = ReadingMode::Double;
        settings.reader.page_direction = PageDirection::RightToLeft;
        settings.reader.page_animation = PageAnimation::Curl;
      },
      testing::Key::kLeft, kCurlDuration,
      {{0.5,
        {{{650, 300}, page1},
         {{440, 300}, page2},
         {{260, 300}, sheet_back(page3, 10.5F), 3},
         {{250 + kSheetBack - 10, 300}, sheet_back(page3, kSheetBack - 9.5F), 3},
         // The band is 206 to 250, alpha 130 at its left edge even here; the pixel's centre is
         // 215.5.
         {{215, 300}, darkened(page4, 130 * (1 - 9.5 / 44)), 4},
         {{100, 300}, page4}},
        "viewer-turn-curl-half-rtl"}},
      {{{250, 300}, page4}, {{650, 300}, page3}, {{30, 300}, window}},
      "viewer-turn-curl-rest-rtl");
}

TEST(ViewerTurnOnXvfb, ASlideHalfwayShowsBothPagesHalfAnAreaAside) {
  const Color32 window = theme::kDarkPalette.background;
  // A single page is 400 wide, centred: page 1 has moved 450 to the left, page 2 comes in from
  // 450 to the right of the centre.
  turn_in_window(
      [](Settings& settings) { settings.reader.page_animation = PageAnimation::Slide; },
      testing::Key::kRight, kSlideDuration,
      {{0.5,
        {{{100, 300}, flat_page_colour(1)},
         {{800, 300}, flat_page_colour(2)},
         {{450, 300}, window}},
        "viewer-turn-slide-half"}},
      {{{450, 300}, flat_page_colour(2)}, {{240, 300}, window}, {{660, 300}, window}},
      "viewer-turn-slide-rest");
}

}  // namespace
}  // namespace tolvane::ui::reader
