// A comic chosen in the library opens a reader in an X window of its own, titled after the
// comic, at the reader window's size; two such windows close and take the focus each on its own.
// Screenshots go to screenshots/reader-window*.png.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using testing::XProbe;

// The reader window of the comic the library chose, as the user sees it.
void with_reader_window(const std::function<std::string(const testing::ReaderLibrary&)>& comic,
                        const std::function<void(testing::PageHost& host, const XProbe& probe)>& look) {
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         testing::reader_host_options());
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = comic(library);
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    const XProbe probe;
    look(host, probe);
  }));
}

TEST(ReaderWindowOnXvfb, AChosenComicOpensItsOwnWindowTitledAfterIt) {
  with_reader_window(
      [](const testing::ReaderLibrary& library) { return library.add("flat.cbz", "Flat"); },
      [](testing::PageHost& host, const XProbe& probe) {
        std::optional<Window> window;
        ASSERT_TRUE(testing::wait_until([&] {
          window = probe.window_with_net_name("Tolvane — Flat");
          return window.has_value();
        }));
        const testing::WindowGeometry geometry = probe.geometry(*window);
        EXPECT_EQ(geometry.width, 1050);
        EXPECT_EQ(geometry.height, 760);
        EXPECT_EQ(probe.min_size(*window), (std::pair<int, int>{750, 550}));
        EXPECT_EQ(host.on_ui([&] { return host.app().readers().size(); }), 1u);
        ASSERT_TRUE(host.wait_idle());
        std::filesystem::create_directories("screenshots");
        EXPECT_TRUE(probe.save_png(geometry, "screenshots/reader-window.png"));
      });
}

TEST(ReaderWindowOnXvfb, AComicWithoutARowIsTheUnknownComic) {
  with_reader_window([](const testing::ReaderLibrary&) { return std::string("not-a-comic"); },
                     [](testing::PageHost&, const XProbe& probe) {
                       EXPECT_TRUE(testing::wait_until([&] {
                         return probe.window_with_net_name("Unknown Comic").has_value();
                       }));
                     });
}

// The colour of flat page `number` (from 1), as the fixtures paint it.
std::uint32_t page_rgb(int number) {
  return static_cast<std::uint32_t>(((number * 53) % 256) << 16 | ((number * 101) % 256) << 8 |
                                    (number * 151 + 40) % 256);
}

TEST(ReaderWindowOnXvfb, OfTwoReaderWindowsOneClosesAndTheOtherDrawsOn) {
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         testing::reader_host_options());
  const testing::ReaderLibrary library(host.app_state());
  const std::string first = library.add("flat.cbz", "First");
  const std::string second = library.add("chapters", "Second", 1);
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    std::map<std::string, Window> windows;
    for (const auto& [id, name] : {std::pair{first, "First"}, std::pair{second, "Second"}}) {
      host.on_ui([&, id = id] { host.page_view()->choose_comic(id); });
      ASSERT_TRUE(testing::wait_until([&, name = name] {
        const auto window = probe.window_with_net_name(std::string("Tolvane — ") + name);
        if (window) windows[id] = *window;
        return window.has_value();
      }));
    }
    // Side by side, so that the screen shows the middle of each.
    XMoveWindow(probe.display(), windows.at(first), 0, 0);
    XMoveWindow(probe.display(), windows.at(second), 860, 0);
    XSync(probe.display(), False);
    // Whether the middle of a window, where its page shows, is within 2 of `rgb`.
    const auto middle_is = [&](const std::string& id, std::uint32_t rgb) {
      const testing::WindowGeometry geometry = probe.geometry(windows.at(id));
      const std::uint32_t found =
          probe.screen_pixel(geometry.x + geometry.width / 2, geometry.y + geometry.height / 2);
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((found >> shift) & 0xFF) -
                     static_cast<int>((rgb >> shift) & 0xFF)) > 2) {
          return false;
        }
      }
      return true;
    };
    ASSERT_TRUE(testing::wait_until([&] { return middle_is(first, page_rgb(1)); }));
    ASSERT_TRUE(testing::wait_until([&] { return middle_is(second, page_rgb(12)); }));

    // Each reader says whether its window had the focus, as the X server moves it.
    const auto focused = [&](const std::string& id) {
      return host.on_ui([&] {
        auto guard = host.app().readers().at(id)->lock();
        return (**guard)->had_focus();
      });
    };
    for (const std::string& id : {first, second, first}) {
      SCOPED_TRACE(id);
      probe.focus(windows.at(id));
      EXPECT_TRUE(host.wait_until([&] {
        return focused(id) && !focused(id == first ? second : first);
      }));
    }

    // A second of reading, so that closing records it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    probe.send_delete_window(windows.at(first));
    ASSERT_TRUE(testing::wait_until([&] {
      return !probe.window_with_net_name("Tolvane — First").has_value();
    }));
    EXPECT_TRUE(host.wait_until([&] {
      return host.on_ui([&] {
        return host.app().readers().size() == 1 && host.app().readers().contains(second);
      });
    }));
    EXPECT_EQ(host.app_state()->reading_session_repo().get_read_comics_count(), 1u);

    // The other window draws on: its next page shows.
    host.on_ui([&] {
      auto guard = host.app().readers().at(second)->lock();
      dynamic_cast<ReaderView&>(*(**guard)).go_to_page(2, false);
    });
    // The pointer moving over it, as the user's hand would, is the input that draws it.
    const testing::WindowGeometry geometry = probe.geometry(windows.at(second));
    probe.move(geometry.x + 100, geometry.y + 100);
    EXPECT_TRUE(testing::wait_until([&] { return middle_is(second, page_rgb(13)); }));
    std::filesystem::create_directories("screenshots");
    EXPECT_TRUE(probe.save_png(probe.geometry(windows.at(second)),
                               "screenshots/reader-window-second.png"));
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
