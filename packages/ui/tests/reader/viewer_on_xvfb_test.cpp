// A reader embedded in the main window under Xvfb shows the flat-colour pages of the fixtures'
// comics where the viewer places them, its paper, its loading and empty states, draws no frame
// while nothing moves and about 30 a second while an animated page is held; each state's
// screenshot goes to screenshots/viewer-*.png.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/image/decode_image.hpp"
#include "ui/reader/paper_textures.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/textures/color_image.hpp"

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using persistence::settings::PageDirection;
using persistence::settings::ReadingMode;
using persistence::settings::Settings;
using testing::flat_page_colour;
using theme::Color32;


// `over` laid on `under` with the straight alpha `alpha`, as the renderer blends.
Color32 blend(Color32 over, std::uint8_t alpha, Color32 under) {
  const auto mix = [&](std::uint8_t top, std::uint8_t bottom) {
    return static_cast<std::uint8_t>((top * alpha + bottom * (255 - alpha) + 127) / 255);
  };
  return {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b), 255};
}

bool near(Color32 a, Color32 b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

struct Probe {
  ImVec2 at;
  Color32 colour;
};

using Script = std::function<void(testing::PageHost& host)>;

// Runs `script` once the main window shows the embedded reader of the comic `add` stores, under
// `settings` (over the host's dark theme and English); the page images on their way finish
// before the window goes, so that no task outlives the test.
void with_embedded_reader(const std::function<void(Settings&)>& settings,
                          const std::function<std::string(const testing::ReaderLibrary&)>& add,
                          const Script& script) {
  testing::PageHostOptions options = testing::reader_host_options();
  options.settings = [&](Settings& chosen) {
    chosen.ui.single_window = true;
    if (settings) settings(chosen);
  };
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         options);
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = add(library);
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    script(host);
    EXPECT_TRUE(host.wait_until([&] { return testing::reader_images_settled(host); }));
  }));
}

// Runs `change` on the UI thread with the host's one reader.
void with_view(testing::PageHost& host, const std::function<void(ReaderView&)>& change) {
  host.on_ui([&] {
    for (const auto& [comic_id, shared] : host.app().readers()) {
      auto guard = shared->lock();
      if (auto* view = dynamic_cast<ReaderView*>((**guard).get())) change(*view);
    }
  });
}

bool shows(testing::PageHost& host, const std::vector<Probe>& probes) {
  return host.wait_until([&] {
    return std::ranges::all_of(
        probes, [&](const Probe& probe) { return host.pixel_near(probe.at, probe.colour, 2); });
  });
}

void expect_probes(testing::PageHost& host, const std::vector<Probe>& probes,
                   const std::string& name) {
  const bool shown = shows(host, probes);
  EXPECT_TRUE(host.screenshot(name));
  for (const Probe& probe : probes) EXPECT_TRUE(host.pixel_near(probe.at, probe.colour, 2)) << name;
  EXPECT_TRUE(shown) << name;
}

// flat.cbz at `page` under `settings` shows `probes`.
void expect_flat_reader(const std::function<void(Settings&)>& settings, std::uint32_t page,
                        const std::vector<Probe>& probes, const std::string& name) {
  with_embedded_reader(
      settings,
      [&](const testing::ReaderLibrary& library) { return library.add("flat.cbz", "Flat", page); },
      [&](testing::PageHost& host) { expect_probes(host, probes, name); });
}

// Whether some pixel of the window's rectangle `area` is within `tolerance` of `ink`: text, whose
// edges are blended, has some pixels of its full colour.
bool has_ink(testing::PageHost& host, ImRect area, Color32 ink, int tolerance = 3) {
  const auto near = [&](std::uint32_t found, int shift, int expected) {
    return std::abs(static_cast<int>((found >> shift) & 0xFF) - expected) <= tolerance;
  };
  for (const std::uint32_t found : host.pixels(area)) {
    if (near(found, 16, ink.r) && near(found, 8, ink.g) && near(found, 0, ink.b)) return true;
  }
  return false;
}

// The main window is 900 x 600 points; flat pages are 60 x 90 pixels.
TEST(ViewerOnXvfb, ASinglePageIsCentredAtFullHeight) {
  const Color32 window = theme::kDarkPalette.background;
  expect_flat_reader({}, 0,
                     {{{450, 300}, flat_page_colour(1)},
                      {{260, 300}, flat_page_colour(1)},
                      {{240, 300}, window},
                      {{660, 300}, window}},
                     "viewer-single");
}

TEST(ViewerOnXvfb, ARightToLeftSpreadPutsTheSecondPageOnTheLeftAgainstTheMiddle) {
  const Color32 window = theme::kDarkPalette.background;
  expect_flat_reader(
      [](Settings& settings) {
        settings.reader.reading_mode = ReadingMode::Double;
        settings.reader.page_direction = PageDirection::RightToLeft;
      },
      1,  // index 1 shares spread 0 with the first page
      {{{60, 300}, flat_page_colour(2)},
       {{440, 300}, flat_page_colour(2)},
       {{460, 300}, flat_page_colour(1)},
       {{840, 300}, flat_page_colour(1)},
       {{40, 300}, window},
       {{860, 300}, window}},
      "viewer-spread-rtl");
}

TEST(ViewerOnXvfb, ASpreadOfOnePageIsCentred) {
  // Page 6 stands alone: page 7 after it is wider than high.
  const Color32 window = theme::kDarkPalette.background;
  expect_flat_reader([](Settings& settings) { settings.reader.reading_mode = ReadingMode::Double; },
                     5,
                     {{{260, 300}, flat_page_colour(6)},
                      {{640, 300}, flat_page_colour(6)},
                      {{240, 300}, window},
                      {{660, 300}, window}},
                     "viewer-spread-single");
}

TEST(ViewerOnXvfb, ABackgroundThatAffectsTheComicTintsItsPages) {
  // #2D2D2D is 45 of 255 in every channel.
  const auto tinted = [](Color32 colour) {
    const auto times = [](std::uint8_t channel) {
      return static_cast<std::uint8_t>((channel * 45 + 127) / 255);
    };
    return Color32{times(colour.r), times(colour.g), times(colour.b), 255};
  };
  expect_flat_reader(
      [](Settings& settings) {
        settings.reader.custom_background = true;
        settings.reader.background_color = "#2D2D2D";
        settings.reader.background_affects_comic = true;
      },
      0, {{{450, 300}, tinted(flat_page_colour(1))}, {{100, 300}, {45, 45, 45, 255}}},
      "viewer-tinted");
}

TEST(ViewerOnXvfb, PaperTilesLieOverTheFillFromTheTopLeftCorner) {
  const auto paper = std::ranges::find(paper_images(), std::string_view("natural_paper"),
                                       &PaperImage::name);
  ASSERT_NE(paper, paper_images().end());
  const textures::ColorImage& image = paper->image;
  ASSERT_EQ(image.width, 523u);
  ASSERT_EQ(image.height, 384u);
  const Color32 fill = theme::parse_hex_color("#F2EADA");
  // The screen over texel (x, y): the premultiplied texel over the fill.
  const auto over_fill = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* texel = &image.rgba[(std::size_t{y} * image.width + x) * 4];
    const auto channel = [&](int c, std::uint8_t under) {
      return static_cast<std::uint8_t>(texel[c] + (under * (255 - texel[3]) + 127) / 255);
    };
    return Color32{channel(0, fill.r), channel(1, fill.g), channel(2, fill.b), 255};
  };
  // The most opaque texel among those that show beside the page (x < 250 or x > 650) in both
  // rows of tiles (y < 216), below the title bar, for probes that tell paper from fill.
  const auto most_opaque = [&](std::uint32_t x0, std::uint32_t x1) {
    std::pair<std::uint32_t, std::uint32_t> best{x0, 48};
    for (std::uint32_t y = 48; y < 216; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        if (image.rgba[(y * image.width + x) * 4 + 3] >
            image.rgba[(best.second * image.width + best.first) * 4 + 3]) {
          best = {x, y};
        }
      }
    }
    return best;
  };
  const auto [lx, ly] = most_opaque(0, 240);        // first column of tiles, left of the page
  const auto [rx, ry] = most_opaque(660 - 523, 376);  // second column, right of the page
  const auto at = [](std::uint32_t x, std::uint32_t y) {
    return ImVec2(static_cast<float>(x), static_cast<float>(y));
  };
  const std::vector<Probe> probes{{at(lx, ly), over_fill(lx, ly)},
                                  {at(lx, ly + 384), over_fill(lx, ly)},
                                  {at(rx + 523, ry), over_fill(rx, ry)},
                                  {at(rx + 523, ry + 384), over_fill(rx, ry)},
                                  {{450, 300}, flat_page_colour(1)}};
  EXPECT_FALSE(near(over_fill(lx, ly), fill, 6));
  EXPECT_FALSE(near(over_fill(rx, ry), fill, 6));
  expect_flat_reader(
      [](Settings& settings) {
        settings.reader.custom_background = true;
        settings.reader.background_color = "#F2EADA";
        settings.reader.background_texture = "natural_paper";
      },
      0, probes, "viewer-paper");
}

struct Look {
  const char* theme;
  const char* language;
  const theme::ThemePalette& palette;
  const char* suffix;
};
const Look kLooks[] = {{"dark", "en", theme::kDarkPalette, "dark"},
                       {"light", "en", theme::kLightPalette, "light"},
                       {"light", "zh-CN", theme::kLightPalette, "light-zh"}};

std::function<void(Settings&)> look_of(const Look& look) {
  return [&look](Settings& settings) {
    settings.ui.theme = look.theme;
    settings.ui.language = look.language;
  };
}

TEST(ViewerOnXvfb, WhileALayoutLoadsTheBlurredCoverLiesUnderAVeilWithTheSpinnerAndText) {
  // The cover is flat page 33.
  const std::string cover =
      std::string(TOLVANE_COMIC_FIXTURES_DIR) + "/reader/chapters/Chapter 3/003.png";
  std::ifstream file(cover, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  const auto decoded = infrastructure::image::decode_image(bytes);
  ASSERT_TRUE(decoded);
  const textures::ColorImage backdrop = textures::blurred_backdrop(*decoded);
  const std::uint8_t* middle =
      &backdrop.rgba[(std::size_t{backdrop.height / 2} * backdrop.width + backdrop.width / 2) * 4];
  const Color32 blurred{middle[0], middle[1], middle[2], 255};

  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.suffix);
    with_embedded_reader(
        look_of(look),
        [&](const testing::ReaderLibrary& library) {
          const std::string id = library.add("flat.cbz", "Flat");
          EXPECT_TRUE(
              library.state()->comic_repo().update_thumbnails({{cover, id}}));
          return id;
        },
        [&](testing::PageHost& host) {
          ASSERT_TRUE(shows(host, {{{450, 300}, flat_page_colour(1)}}));
          // As while the next chapter's layout is on its way.
          with_view(host, [](ReaderView& view) { view.layout_loading = true; });
          const Color32 veiled = blend(look.palette.background, 102, blurred);
          expect_probes(host, {{{100, 100}, veiled}, {{800, 500}, veiled}},
                        std::string("viewer-loading-") + look.suffix);
          // The spinner's arc in a 40-point box around (450, 276), the text around (450, 328).
          EXPECT_TRUE(has_ink(host, ImRect({430, 256}, {470, 296}), look.palette.text));
          EXPECT_TRUE(has_ink(host, ImRect({400, 318}, {500, 338}), look.palette.text));
          EXPECT_FALSE(has_ink(host, ImRect({400, 318}, {500, 338}), flat_page_colour(1)));
        });
  }
}

TEST(ViewerOnXvfb, AComicWithoutPagesSaysSoInMutedText) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.suffix);
    with_embedded_reader(
        look_of(look),
        [](const testing::ReaderLibrary& library) {
          return library.add("no-such-comic.cbz", "Gone");
        },
        [&](testing::PageHost& host) {
          ASSERT_TRUE(host.wait_until([&] {
            bool empty = false;
            with_view(host, [&](ReaderView& view) {
              empty = !view.layout_loading && view.pages.empty();
            });
            return empty;
          }));
          ASSERT_TRUE(host.wait_idle());
          EXPECT_TRUE(host.screenshot(std::string("viewer-empty-") + look.suffix));
          EXPECT_TRUE(host.pixel_near({100, 100}, look.palette.background));
          // The thin strokes of 16-point text stop a little short of its colour. The whole line:
          // it names the comic's path, whose glyphs differ with where the build is.
          const ImRect text({150, 290}, {750, 310});
          EXPECT_TRUE(has_ink(host, text, look.palette.text_muted, 10));
          EXPECT_FALSE(has_ink(host, text, look.palette.text, 10));
        });
  }
}

TEST(ViewerOnXvfb, AStillPageDrawsNoFrameWhileNothingChanges) {
  with_embedded_reader(
      {}, [](const testing::ReaderLibrary& library) { return library.add("flat.cbz", "Flat"); },
      [](testing::PageHost& host) {
        ASSERT_TRUE(shows(host, {{{450, 300}, flat_page_colour(1)}}));
        // Past the preload and the progress save, which each want one frame.
        std::this_thread::sleep_for(700ms);
        ASSERT_TRUE(host.wait_idle());
        const std::uint64_t before = host.frames();
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(host.frames(), before);
      });
}

TEST(ViewerOnXvfb, AnAnimatedPageIsDrawnAboutThirtyTimesASecond) {
  with_embedded_reader(
      {}, [](const testing::ReaderLibrary& library) { return library.add("animated", "GIF"); },
      [](testing::PageHost& host) {
        ASSERT_TRUE(host.wait_until([&] {
          return host.pixel_near({450, 300}, flat_page_colour(41)) ||
                 host.pixel_near({450, 300}, flat_page_colour(42));
        }));
        // Past the preload and the progress save; then 2 s of frames nobody asks for.
        std::this_thread::sleep_for(700ms);
        const std::uint64_t before = host.frames();
        std::this_thread::sleep_for(2s);
        const std::uint64_t drawn = host.frames() - before;
        // A frame 33 ms after the last one ended: about 60, fewer on a busy machine; a frame
        // every few milliseconds would be hundreds.
        EXPECT_GE(drawn, 25u);
        EXPECT_LE(drawn, 90u);
        // Both pictures of the animation (100 ms each) show.
        EXPECT_TRUE(host.wait_until([&] { return host.pixel_near({450, 300}, flat_page_colour(41)); }));
        EXPECT_TRUE(host.wait_until([&] { return host.pixel_near({450, 300}, flat_page_colour(42)); }));
        EXPECT_TRUE(host.screenshot("viewer-animated"));
      });
}

}  // namespace
}  // namespace tolvane::ui::reader
