// A reader embedded in the main window under Xvfb, with upscaling on and the real engine in the
// user's upscaler folder, run on lavapipe: the page it shows is the one the model enlarged; the
// screenshot goes to screenshots/reader-upscaled-lavapipe.png.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/testing/installed_engine.hpp"
#include "infrastructure/upscale/realcugan_files.hpp"
#include "platform/logging/log_capture.hpp"
#include "ui/testing/reader_page_host.hpp"

namespace tolvane::ui::reader {
namespace {

namespace fs = std::filesystem;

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
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");

  // Each page the reader asks for (the page shown and its neighbours) is a run of the program
  // on the CPU, one at a time: far longer than the host's usual wait.
  const auto wait_long = [&](const std::function<bool()>& condition) {
    for (int wait = 0; wait < 15 && !condition(); ++wait) (void)host.wait_until(condition);
    return condition();
  };
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    // The first page, 60 x 90, enlarged by the model to 120 x 180, then drawn at the window's
    // full height.
    ASSERT_TRUE(wait_long([&] {
      return host.pixel_near({450, 300}, testing::flat_page_colour(1), 6) &&
             host.pixel_near({260, 300}, testing::flat_page_colour(1), 6);
    }));
    EXPECT_TRUE(log.contains("Upscale: 60x90 \u2192 120x180"));
    EXPECT_TRUE(host.pixel_near({240, 300}, theme::kDarkPalette.background, 2));
    EXPECT_FALSE(log.contains("Upscale failed"));
    host.screenshot("reader-upscaled-lavapipe");
    // The page images on their way (the neighbours, each a run of the program too) finish
    // before the window goes.
    EXPECT_TRUE(wait_long([&] { return testing::reader_images_settled(host); }));
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
