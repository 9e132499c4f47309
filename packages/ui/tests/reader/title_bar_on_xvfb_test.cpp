// The reader's title bar and window under Xvfb with the program's frame loop, driven by XTest:
// the embedded reader's back and close buttons, a reader window's close button, its resizing
// from the edge and its title drag, the decode size held still through a resize, the bar hiding
// on a page turn and coming back on a click, the bar's look over the page. Screenshots go to
// screenshots/title-bar-*.png.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ui/reader/reader_view.hpp"
#include "ui/reader/render.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using persistence::settings::Settings;
using testing::PageHost;
using testing::with_reader;
using testing::WindowGeometry;
using testing::flat_page_colour;
using testing::XProbe;
using theme::Color32;

constexpr const char* kLongName = "Flat Pages Under A Title Long Enough To Take Hold Of";

PageHost make_host(const std::function<void(Settings&)>& settings = {}) {
  testing::PageHostOptions options = testing::reader_host_options();
  options.settings = settings;
  return testing::reader_host(options);
}


// The reader window titled after `name`, once it shows.
Window reader_window(const XProbe& probe, const std::string& name) {
  std::optional<Window> window;
  EXPECT_TRUE(testing::wait_until([&] {
    window = probe.window_with_net_name("Tolvane — " + name);
    return window.has_value();
  }));
  return window.value_or(0);
}

// A press at `from` (screen pixels), the pointer moved to `to` in `steps` steps `pause` apart,
// and the release there.
void drag_on_screen(const XProbe& probe, std::pair<int, int> from, std::pair<int, int> to,
                    int steps, std::chrono::milliseconds pause = 30ms) {
  probe.move(from.first, from.second);
  std::this_thread::sleep_for(pause);
  probe.button(1, true);
  std::this_thread::sleep_for(pause);
  for (int step = 1; step <= steps; ++step) {
    probe.move(from.first + (to.first - from.first) * step / steps,
               from.second + (to.second - from.second) * step / steps);
    std::this_thread::sleep_for(pause);
  }
  probe.button(1, false);
}

bool near(std::uint32_t rgb, Color32 colour, int tolerance) {
  return std::abs(static_cast<int>((rgb >> 16) & 0xFF) - colour.r) <= tolerance &&
         std::abs(static_cast<int>((rgb >> 8) & 0xFF) - colour.g) <= tolerance &&
         std::abs(static_cast<int>(rgb & 0xFF) - colour.b) <= tolerance;
}

// Opens flat comic `id` from the library and waits until its first page is drawn and the
// frames have stopped.
[[nodiscard]] bool opens_at_first_page(PageHost& host, const std::string& id) {
  host.on_ui([&] { host.page_view()->choose_comic(id); });
  return host.wait_until([&] { return host.pixel_near({450, 300}, flat_page_colour(1)); }) &&
         host.wait_idle();
}

TEST(ReaderTitleBarOnXvfb, AnEmbeddedReadersBackButtonShowsTheLibrary) {
  PageHost host = make_host([](Settings& settings) { settings.ui.single_window = true; });
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_at_first_page(host, id));
    ASSERT_TRUE(host.click(widgets::ItemKind::kIconButton, "Back to Library"));
    // The library is drawn again: the reader has gone and its bar too.
    ASSERT_TRUE(host.wait_until(
        [&] { return host.on_ui([&] { return host.app().readers().empty(); }); }));
    ASSERT_TRUE(host.wait_frames(1));
    EXPECT_FALSE(host.find(widgets::ItemKind::kIconButton, "Back to Library").has_value());
  }));
}

TEST(ReaderTitleBarOnXvfb, AnEmbeddedReadersCloseButtonClosesTheMainWindow) {
  PageHost host = make_host([](Settings& settings) { settings.ui.single_window = true; });
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_at_first_page(host, id));
    const XProbe probe;
    const std::string title = shell::main_window_settings().title;
    ASSERT_EQ(probe.windows_named(title).size(), 1u);
    ASSERT_TRUE(host.click(widgets::ItemKind::kIconButton, "Close"));
    // The main window goes, long before a wait for frames would give up (the frames of the
    // click itself may still come).
    EXPECT_TRUE(testing::wait_until([&] { return probe.windows_named(title).empty(); }, 5s));
    EXPECT_FALSE(host.wait_frames(1));
  }));
}

TEST(ReaderTitleBarOnXvfb, TheBarLetsThePageShowThroughAboveItsLine) {
  struct Look {
    const char* name;
    const char* theme;
    const char* language;
    bool custom;
    const theme::ThemePalette& palette;
    Color32 ink;
    Color32 fill;
  };
  for (const Look& look :
       {Look{"dark", "dark", "en", false, theme::kDarkPalette, theme::kDarkPalette.text,
             theme::kDarkPalette.background},
        Look{"light-zh", "light", "zh-CN", false, theme::kLightPalette, theme::kLightPalette.text,
             theme::kLightPalette.background},
        Look{"soft-white", "dark", "en", true, theme::kDarkPalette, kTitleInkOnLight,
             theme::parse_hex_color("#F8F8F8")}}) {
    SCOPED_TRACE(look.name);
    PageHost host = make_host([&](Settings& settings) {
      settings.ui.single_window = true;
      settings.ui.theme = look.theme;
      settings.ui.language = look.language;
      settings.reader.custom_background = look.custom;
    });
    const testing::ReaderLibrary library(host.app_state());
    const std::string id = library.add("flat.cbz", kLongName);
    ASSERT_TRUE(host.run([&] {
      host.on_ui([&] { host.page_view()->choose_comic(id); });
      // The page (250 to 650 across) shows under the bar, whose line is the border colour.
      EXPECT_TRUE(host.wait_until([&] {
        return host.pixel_near({450, 5}, flat_page_colour(1)) && host.pixel_near({450, 300}, flat_page_colour(1));
      }));
      ASSERT_TRUE(host.wait_idle());
      EXPECT_TRUE(host.screenshot(std::string("title-bar-") + look.name));
      EXPECT_TRUE(host.pixel_near({100, 5}, look.fill));
      EXPECT_TRUE(host.pixel_near({450, 5}, flat_page_colour(1)));
      for (const float x : {100.0F, 450.0F, 800.0F}) {
        EXPECT_TRUE(host.pixel_near({x, 39}, look.palette.border)) << x;
        EXPECT_FALSE(host.pixel_near({x, 41}, look.palette.border, 0)) << x;
      }
      // The title's ink, past the four buttons on the left.
      bool inked = false;
      for (float y = 12; y < 30 && !inked; ++y) {
        for (float x = 160; x < 240 && !inked; ++x) {
          inked = near(host.pixel({x, y}), look.ink, 12);
        }
      }
      EXPECT_TRUE(inked);
    }));
  }
}

TEST(ReaderTitleBarOnXvfb, AReaderWindowsCloseButtonClosesThatReaderOnly) {
  PageHost host = make_host();
  const testing::ReaderLibrary library(host.app_state());
  const std::string first = library.add("flat.cbz", "First");
  const std::string second = library.add("chapters", "Second");
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    host.on_ui([&] { host.page_view()->choose_comic(first); });
    const Window first_window = reader_window(probe, "First");
    host.on_ui([&] { host.page_view()->choose_comic(second); });
    const Window second_window = reader_window(probe, "Second");
    XMoveWindow(probe.display(), second_window, 860, 300);
    XMoveWindow(probe.display(), first_window, 0, 0);
    XSync(probe.display(), False);
    ASSERT_TRUE(testing::wait_until([&] {
      return probe.geometry(first_window).x == 0 && probe.geometry(second_window).x == 860;
    }));
    // A second of reading, so that closing records it.
    std::this_thread::sleep_for(1100ms);
    // Close is the rightmost button: its middle is 16 + 14 from the window's right edge.
    const WindowGeometry geometry = probe.geometry(first_window);
    probe.click(geometry.x + geometry.width - 30, geometry.y + 20);
    EXPECT_TRUE(testing::wait_until([&] { return !probe.window_with_net_name("Tolvane — First"); }));
    EXPECT_TRUE(host.wait_until([&] {
      return host.on_ui([&] {
        return host.app().readers().size() == 1 && host.app().readers().contains(second);
      });
    }));
    EXPECT_EQ(host.app_state()->reading_session_repo().get_read_comics_count(), 1u);
    EXPECT_TRUE(probe.window_with_net_name("Tolvane — Second").has_value());
  }));
}

TEST(ReaderTitleBarOnXvfb, AReaderWindowStopsAtItsSmallestSizeAndItsTitleMovesIt) {
  PageHost host = make_host();
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", kLongName);
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    const Window window = reader_window(probe, kLongName);
    XMoveWindow(probe.display(), window, 100, 80);
    XSync(probe.display(), False);
    ASSERT_TRUE(testing::wait_until([&] { return probe.geometry(window).x == 100; }));
    ASSERT_TRUE(host.wait_idle());

    // The title moves the window by the pointer's travel, never past it.
    WindowGeometry start = probe.geometry(window);
    std::vector<std::pair<int, int>> seen;
    probe.move(start.x + 250, start.y + 20);
    std::this_thread::sleep_for(50ms);
    probe.button(1, true);
    for (int step = 1; step <= 8; ++step) {
      probe.move(start.x + 250 + 10 * step, start.y + 20 + 5 * step);
      std::this_thread::sleep_for(40ms);
      const WindowGeometry now = probe.geometry(window);
      seen.emplace_back(now.x - start.x, now.y - start.y);
    }
    probe.button(1, false);
    EXPECT_TRUE(testing::wait_until([&] {
      const WindowGeometry now = probe.geometry(window);
      return now.x == start.x + 80 && now.y == start.y + 40;
    }));
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_LE(seen[i].first, 80);
      EXPECT_LE(seen[i].second, 40);
      if (i > 0) {
        EXPECT_GE(seen[i].first, seen[i - 1].first);
        EXPECT_GE(seen[i].second, seen[i - 1].second);
      }
    }
    std::filesystem::create_directories("screenshots");
    EXPECT_TRUE(probe.save_png(probe.geometry(window), "screenshots/title-bar-window.png"));

    // Dragged by its bottom right corner far inwards, it stops at 750 x 550.
    start = probe.geometry(window);
    drag_on_screen(probe, {start.x + start.width - 4, start.y + start.height - 4},
                   {start.x + start.width - 504, start.y + start.height - 404}, 10);
    EXPECT_TRUE(testing::wait_until([&] {
      const WindowGeometry now = probe.geometry(window);
      return now.width == 750 && now.height == 550;
    }));
    const WindowGeometry after = probe.geometry(window);
    EXPECT_EQ(after.x, start.x);
    EXPECT_EQ(after.y, start.y);
  }));
}

TEST(ReaderTitleBarOnXvfb, AResizeAsksForPagesOnceTheSizeHasBeenStillFor300Ms) {
  PageHost host = make_host();
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    const Window window = reader_window(probe, "Flat");
    XMoveWindow(probe.display(), window, 0, 0);
    XSync(probe.display(), False);
    // Open, its pages drawn, and its sizes settled.
    const auto settled = [&] {
      return host.wait_until([&] {
        return with_reader(host, id, [](ReaderView& view) {
          return !view.layout_loading && view.pending_images.empty() &&
                 view.target_size.width > 0 && view.environment().now() >= view.resize_settle_at;
        });
      });
    };

    // Two seconds of resizing by the bottom right corner, one step every 20 ms, watched
    // meanwhile: the decode size, the size of the last request pass and the page-image tasks
    // started. A loaded machine may hold this thread between two steps past the settle time,
    // which ends the resize for the reader as a hand's pause would: such a drag shows nothing
    // and is made again from the window's first size, three times at most.
    std::set<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::set<std::uint64_t> requested;
    TargetSize before;
    std::uint64_t tasks_before = 0;
    std::uint64_t tasks = 0;
    const auto watch = [&] {
      with_reader(host, id, [&](ReaderView& view) {
        sizes.insert({view.target_size.width, view.target_size.height});
        requested.insert(view.requested_for.size);
        tasks = view.page_image_tasks;
      });
    };
    bool steady = false;
    bool tasks_held = true;
    const WindowGeometry opened = probe.geometry(window);
    for (int attempt = 0; attempt < 3 && !steady; ++attempt) {
      if (attempt > 0) {
        XResizeWindow(probe.display(), window, static_cast<unsigned>(opened.width),
                      static_cast<unsigned>(opened.height));
        XSync(probe.display(), False);
      }
      ASSERT_TRUE(settled());
      before = with_reader(host, id, [](ReaderView& view) { return view.target_size; });
      tasks_before = with_reader(host, id, [](ReaderView& view) { return view.page_image_tasks; });
      ASSERT_GT(tasks_before, 0u);
      sizes.clear();
      requested.clear();
      tasks = tasks_before;
      tasks_held = true;
      const WindowGeometry start = probe.geometry(window);
      probe.move(start.x + start.width - 2, start.y + start.height - 2);
      probe.button(1, true);
      auto last_step = std::chrono::steady_clock::now();
      std::chrono::steady_clock::duration longest_gap{};
      for (int step = 1; step <= 100; ++step) {
        probe.move(start.x + start.width - 2 + 3 * step, start.y + start.height - 2 + 3 * step);
        const auto now = std::chrono::steady_clock::now();
        longest_gap = std::max(longest_gap, now - last_step);
        last_step = now;
        std::this_thread::sleep_for(20ms);
        if (step % 5 == 0) {
          watch();
          if (tasks != tasks_before) tasks_held = false;
        }
      }
      steady = longest_gap < 250ms;
      if (!steady) probe.button(1, false);
    }
    ASSERT_TRUE(steady) << "every drag was held past the settle time by the machine";
    EXPECT_TRUE(tasks_held);
    probe.button(1, false);
    const auto released = std::chrono::steady_clock::now();
    EXPECT_EQ(sizes.size(), 1u);
    EXPECT_EQ(requested.size(), 1u);
    EXPECT_EQ(tasks, tasks_before);

    // Then the new size, once: one request pass, starting the three pages of the window (pages
    // 1 to 3) at their new size.
    std::optional<std::chrono::steady_clock::time_point> changed;
    std::optional<std::chrono::steady_clock::time_point> asked;
    const auto deadline = released + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
      watch();
      if (!changed && sizes.size() > 1) changed = std::chrono::steady_clock::now();
      if (!asked && tasks != tasks_before) asked = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(changed);
    ASSERT_TRUE(asked);
    EXPECT_GE(*changed - released, 290ms);
    EXPECT_GE(*asked - released, 290ms);
    std::string seen;
    for (const auto& [width, height] : sizes) seen += fmt::format(" {}x{}", width, height);
    EXPECT_EQ(sizes.size(), 2u) << seen;
    EXPECT_EQ(requested.size(), 2u) << seen;
    EXPECT_EQ(tasks, tasks_before + 3) << seen;
    const TargetSize after = with_reader(host, id, [](ReaderView& view) { return view.target_size; });
    EXPECT_GT(after.width, before.width);
    EXPECT_GT(after.height, before.height);
    EXPECT_TRUE(host.wait_until([&] {
      return with_reader(host, id, [](ReaderView& view) { return view.pending_images.empty(); });
    }));
  }));
}

TEST(ReaderTitleBarOnXvfb, APageTurnHidesTheBarAndAClickInTheMiddleShowsItOverAFifthOfASecond) {
  PageHost host = make_host([](Settings& settings) { settings.ui.single_window = true; });
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_at_first_page(host, id));
    ASSERT_TRUE(host.find(widgets::ItemKind::kIconButton, "Bookmarks").has_value());
    const auto height = [&] {
      return with_reader(host, id, [](ReaderView& view) { return view.title_bar_height; });
    };
    // The height moves to `target` on its own, through values between, in one direction, over
    // at least 0.2 s from `since`.
    const auto moves_to = [&](float target, std::chrono::steady_clock::time_point since) {
      std::vector<float> heights;
      ASSERT_TRUE(host.wait_until([&] {
        heights.push_back(height());
        return heights.back() == target;
      }));
      EXPECT_GE(std::chrono::steady_clock::now() - since, 190ms);
      EXPECT_TRUE(std::ranges::any_of(heights, [](float h) { return h > 0 && h < 40; }));
      if (target == 0) {
        EXPECT_TRUE(std::ranges::is_sorted(heights, std::greater<>()));
      } else {
        EXPECT_TRUE(std::ranges::is_sorted(heights));
      }
    };

    const auto turned = std::chrono::steady_clock::now();
    host.key(testing::Key::kRight);
    moves_to(0, turned);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_FALSE(host.find(widgets::ItemKind::kIconButton, "Bookmarks").has_value());
    EXPECT_TRUE(host.pixel_near({450, 39}, flat_page_colour(2)));
    EXPECT_TRUE(host.screenshot("title-bar-hidden"));

    // Where the bar was, the page takes the click now: in the middle, it brings the bar back.
    const auto clicked = std::chrono::steady_clock::now();
    host.click({450, 20});
    moves_to(40, clicked);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.find(widgets::ItemKind::kIconButton, "Bookmarks").has_value());

    // With the bar shown, the same click lands on the bar and leaves it be; below it, the page
    // takes it again.
    host.click({450, 20});
    ASSERT_TRUE(host.wait_frames(3));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(with_reader(host, id, [](ReaderView& view) { return view.title_visible; }));
    EXPECT_EQ(height(), 40);
    host.click({450, 60});
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_FALSE(with_reader(host, id, [](ReaderView& view) { return view.title_visible; }));
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
