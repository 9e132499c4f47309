// A reader embedded in the main window under Xvfb, with upscaling on and the real engine in the
// user's upscaler folder, run on lavapipe: the page it shows, a small drawn one, is the one the
// model enlarged; the screenshot goes to screenshots/reader-upscaled-lavapipe.png.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "infrastructure/image/png_encoder.hpp"
#include "infrastructure/testing/installed_engine.hpp"
#include "infrastructure/upscale/realcugan_files.hpp"
#include "platform/logging/log_capture.hpp"
#include "ui/testing/reader_page_host.hpp"

namespace tolvane::ui::reader {
namespace {

namespace fs = std::filesystem;
using theme::Color32;

constexpr Color32 kPaper{236, 226, 204, 255};
constexpr Color32 kInk{36, 40, 92, 255};

// A 64 x 96 page as PNG: paper, a disc of ink in the middle and a few thin strokes, whose edges
// show what the model made of them.
std::vector<std::uint8_t> drawn_page() {
  constexpr int kWidth = 64;
  constexpr int kHeight = 96;
  std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int dx = x - kWidth / 2;
      const int dy = y - kHeight / 2;
      const bool disc = dx * dx + dy * dy <= 14 * 14;
      const bool stroke =
          (y > 8 && y < 28 && (x + y) % 9 == 0) || (y > 72 && y < 88 && x % 7 == 0);
      const Color32 colour = disc || stroke ? kInk : kPaper;
      std::uint8_t* pixel = &rgba[static_cast<std::size_t>(y * kWidth + x) * 4];
      pixel[0] = colour.r;
      pixel[1] = colour.g;
      pixel[2] = colour.b;
      pixel[3] = 255;
    }
  }
  return infrastructure::image::encode_png_rgba(rgba, kWidth, kHeight, {}).value();
}

TEST(UpscaledReaderOnLavapipe, ShowsThePageTheModelEnlarged) {
  const infrastructure::testing::InstalledEngine engine =
      infrastructure::testing::InstalledEngine::load();
  TOLVANE_REQUIRE_ENGINE(engine);
  platform::testing::ScopedEnv env;
  engine.use_lavapipe(env);
  platform::logging::LogCapture log;

  testing::PageHostOptions options = testing::reader_host_options();
  options.settings = [&](persistence::settings::Settings& settings) {
    settings.ui.single_window = true;
    settings.reader.upscale_enabled = true;
    const fs::path data = std::getenv("XDG_DATA_HOME");
    fs::create_directories(data / "tolvane");
    fs::permissions(data / "tolvane", fs::perms(0755));
    engine.copy_to(data / "tolvane" / infrastructure::upscale::kUserDataFolder);
  };
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         options);
  ASSERT_TRUE(host.app_state()->upscale_service()->is_available());
  // The comic: a folder of the one drawn page, in a source of its own.
  const fs::path shelf = host.home().home() / "comics";
  fs::create_directories(shelf / "Drawn");
  const std::vector<std::uint8_t> png = drawn_page();
  std::ofstream(shelf / "Drawn" / "001.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const domain::entities::Source source = domain::entities::Source::create("Shelf", shelf.string());
  ASSERT_TRUE(host.app_state()->source_service()->source_repo().add(source).has_value());
  const domain::entities::Comic comic = domain::entities::Comic::create(source.id, "Drawn", "Drawn");
  ASSERT_TRUE(host.app_state()->comic_repo().insert_many({comic}).has_value());
  const std::string id = comic.id;

  // Each page the reader asks for is a run of the program on the CPU: far longer than the host's
  // usual wait.
  const auto wait_long = [&](const std::function<bool()>& condition) {
    for (int wait = 0; wait < 15 && !condition(); ++wait) (void)host.wait_until(condition);
    return condition();
  };
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    // The page, 64 x 96, enlarged by the model to 128 x 192, then drawn at the window's full
    // height, 400 x 600 in the middle: paper near its left edge, ink in its middle.
    // The plain page shows at once; the enlarged one takes its place when the model is done.
    ASSERT_TRUE(wait_long([&] {
      return host.pixel_near({450, 300}, kInk, 12) && host.pixel_near({262, 300}, kPaper, 12);
    }));
    ASSERT_TRUE(wait_long([&] { return log.contains("Upscale: 64x96 \u2192 128x192"); }));
    // Its "Upscaling…" band at the page's foot is gone once the enlarged page is drawn.
    ASSERT_TRUE(wait_long([&] { return host.pixel_near({450, 580}, kPaper, 12); }));
    EXPECT_TRUE(host.pixel_near({450, 300}, kInk, 12));
    EXPECT_TRUE(host.pixel_near({240, 300}, theme::kDarkPalette.background, 2));
    EXPECT_FALSE(log.contains("Upscale failed"));
    host.screenshot("reader-upscaled-lavapipe");
    // The page images on their way finish before the window goes.
    EXPECT_TRUE(wait_long([&] { return testing::reader_images_settled(host); }));
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
