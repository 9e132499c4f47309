// The first thing a new user does, in the program's real main window under Xvfb with the real
// library view, readers and GTK folder chooser, every click held as a hand holds it: File Sources,
// "+", Local Folder, the folder chosen in the chooser by its typed location, All Comics with the
// covers of its comics, a cover clicked open in a reader window of its own, that window's
// settings button opening its sheet and its close button closing it. In both themes; screenshots
// go to screenshots/first-source-*.png.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/testing/source_service_fixture.hpp"
#include "platform/dialogs/gtk_file_dialogs.hpp"
#include "platform/testing/gtk_dialog_windows.hpp"
#include "platform/testing/scoped_env.hpp"
#include "ui/library/library_view.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/reader_window.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/logged_reader.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/item_log.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::ui::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PageHost;
using widgets::ItemKind;

constexpr const char* kComics[] = {"Vol 1", "Vol 2", "Pages"};

class FirstSourceOnXvfb : public ::testing::TestWithParam<std::string> {};

TEST_P(FirstSourceOnXvfb, AFolderChosenInTheChooserShowsItsCoversAndOneReadsInItsOwnWindow) {
  const std::string theme = GetParam();
  const auto own_window_log = std::make_shared<widgets::ItemLog>();
  testing::PageHostOptions options = testing::look_options(theme, "en");
  options.window_size = {1280, 820};
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  options.views.open_reader = testing::logged_reader_opener(own_window_log);
  options.views.reader_window = reader::reader_window_settings();
  options.file_dialogs = std::make_shared<platform::dialogs::GtkFileDialogs>();
  PageHost host({}, options);
  // GTK on the test's X server, with no session bus: no accessibility bridge, settings in memory.
  platform::testing::ScopedEnv env;
  env.set("GDK_BACKEND", "x11");
  env.set("NO_AT_BRIDGE", "1");
  env.set("GSETTINGS_BACKEND", "memory");
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const fs::path comics = host.home().home() / "Comics";
  core::testing::copy_page(comics / "Vol 1" / "001.jpg");
  core::testing::copy_page(comics / "Vol 2" / "001.jpg");
  fs::copy_file(core::testing::kComicFixtures / "archives" / "pages.cbz", comics / "Pages.cbz");

  const auto shows = [&](std::string_view text) {
    return testing::wait_for_log(host, [&](const auto& log) { return testing::shows_text(log, text); });
  };
  const auto sources = [&] { return host.app_state()->source_service()->source_repo().get_all(); };

  ASSERT_TRUE(host.run([&] {
    const testing::XProbe probe;
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(testing::click_sidebar_entry(host, "File Sources"));
    ASSERT_TRUE(testing::rest_then_click(host, ItemKind::kIconButton, "Add source"));
    ASSERT_TRUE(host.wait_until([&] { return host.find(ItemKind::kMenuEntry, "Local Folder").has_value(); }));
    ASSERT_TRUE(testing::rest_then_click(host, ItemKind::kMenuEntry, "Local Folder"));

    // The chooser, titled with its action, opens; the folder is typed as its location and
    // chosen. A window just mapped may not take keys yet: a person waits a moment first.
    const std::string chooser = platform::testing::wait_for_dialog_window();
    ASSERT_FALSE(chooser.empty()) << "no folder chooser appeared";
    EXPECT_EQ(platform::testing::xdotool("getwindowname " + chooser),
              std::string("Choose a folder to add as a source\n"));
    std::this_thread::sleep_for(1s);
    const testing::WindowGeometry chooser_at = probe.geometry(std::stoul(chooser));
    EXPECT_TRUE(probe.save_png(chooser_at, "screenshots/first-source-chooser-" + theme + ".png"));
    (void)platform::testing::xdotool("windowfocus " + chooser);
    (void)platform::testing::xdotool("key --window " + chooser + " --clearmodifiers ctrl+l");
    (void)platform::testing::xdotool("type --window " + chooser + " --delay 20 '" +
                                     comics.string() + "/'");
    std::this_thread::sleep_for(1s);
    // The location entry completes the common start of the folder's subfolders ("Vol ") as
    // selected text: Delete takes it away again.
    (void)platform::testing::xdotool("key --window " + chooser + " --clearmodifiers Delete");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(platform::testing::answer_with(chooser, "Return", [&] { return !sources().empty(); }))
        << "the chooser answered nothing";
    ASSERT_EQ(sources().size(), 1u);
    EXPECT_EQ(fs::weakly_canonical(sources().front().path), fs::weakly_canonical(comics));
    ASSERT_TRUE(shows("3 comics"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.screenshot("first-source-added-" + theme));

    // All Comics, each card with its cover: a card without one shows a generated cover, which
    // paints the comic's name over it too, and one whose cover still loads the faint fill.
    ASSERT_TRUE(testing::click_sidebar_entry(host, "All Comics"));
    const theme::ThemePalette& palette = testing::palette_of(theme);
    ASSERT_TRUE(host.wait_until([&] {
      const widgets::ItemLog log = host.log();
      return std::all_of(std::begin(kComics), std::end(kComics), [&](const char* name) {
        const std::optional<ImVec2> cover = testing::card_cover_point(host, name);
        return log.find_text(name, 1) == nullptr && cover &&
               !host.pixel_near(*cover, palette.faint, 2);
      });
    })) << "the covers did not load";
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.screenshot("first-source-covers-" + theme));

    // A cover opens the comic in a window of its own.
    const std::optional<ImVec2> cover = testing::card_cover_point(host, "Vol 1");
    ASSERT_TRUE(cover.has_value());
    host.click(*cover);
    std::optional<Window> reader;
    ASSERT_TRUE(host.wait_until([&] {
      reader = probe.window_with_net_name("Tolvane — Vol 1");
      return reader.has_value() && host.on_ui([&] {
        return own_window_log->find(ItemKind::kIconButton, "Settings") != nullptr;
      });
    })) << "no reader window";
    ASSERT_TRUE(host.wait_until([&] { return testing::reader_images_settled(host); }));
    // A button of the reader's window, clicked there as a hand does.
    const auto click_in_reader = [&](std::string_view tooltip) {
      const std::optional<ImRect> rect = host.on_ui([&]() -> std::optional<ImRect> {
        const widgets::LoggedItem* item = own_window_log->find(ItemKind::kIconButton, tooltip);
        return item ? std::optional<ImRect>(item->rect) : std::nullopt;
      });
      ASSERT_TRUE(rect.has_value()) << tooltip;
      const testing::WindowGeometry window = probe.geometry(*reader);
      const ImVec2 origin = host.window_point({window.x, window.y});
      host.move_to({origin.x + rect->GetCenter().x, origin.y + rect->GetCenter().y});
      std::this_thread::sleep_for(100ms);
      host.click({origin.x + rect->GetCenter().x, origin.y + rect->GetCenter().y});
    };
    click_in_reader("Settings");
    ASSERT_TRUE(host.wait_until([&] {
      return host.on_ui([&] { return testing::shows_text(*own_window_log, "Reading Settings"); });
    })) << "the settings sheet did not open";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(probe.save_png(probe.geometry(*reader),
                               "screenshots/first-source-reader-settings-" + theme + ".png"));

    click_in_reader("Close");
    EXPECT_TRUE(testing::wait_until([&] { return !probe.window_with_net_name("Tolvane — Vol 1"); }))
        << "the reader window stayed";
    EXPECT_TRUE(
        host.wait_until([&] { return host.on_ui([&] { return host.app().readers().empty(); }); }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.screenshot("first-source-after-reading-" + theme));
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, FirstSourceOnXvfb, ::testing::Values("dark", "light"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tolvane::ui::library
