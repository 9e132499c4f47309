// A comic chosen in the library opens a reader in an X window of its own, titled after the
// comic, at the reader window's size; two such windows close, take the focus and turn their pages
// on their own keys each on its own; an animated page plays in its own window; one whose drawing
// fails closes alone.
// Screenshots go to screenshots/reader-window*.png.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/logging/log_capture.hpp"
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

// Whether screen colour `found` is within 2 of `rgb` in each channel.
bool rgb_near(std::uint32_t found, std::uint32_t rgb) {
  return std::ranges::all_of(std::array{0, 8, 16}, [&](int shift) {
    return std::abs(static_cast<int>((found >> shift) & 0xFF) -
                    static_cast<int>((rgb >> shift) & 0xFF)) <= 2;
  });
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
        // In view, its first page drawn and its frames stopped, for the screenshot.
        XMoveWindow(probe.display(), *window, 0, 0);
        XSync(probe.display(), False);
        const auto middle = [&] {
          const testing::WindowGeometry now = probe.geometry(*window);
          return probe.screen_pixel(now.x + now.width / 2, now.y + now.height / 2);
        };
        ASSERT_TRUE(testing::wait_until([&] { return rgb_near(middle(), testing::flat_page_rgb(1)); }));
        // Past the frames the first decode size asks for.
        std::this_thread::sleep_for(400ms);
        std::filesystem::create_directories("screenshots");
        EXPECT_TRUE(probe.save_png(probe.geometry(*window), "screenshots/reader-window.png"));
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

// Opens each comic (id, name) in a reader window of its own: the X window of each by comic id,
// none for one that did not appear.
std::map<std::string, Window> open_reader_windows(
    testing::PageHost& host, const XProbe& probe,
    const std::vector<std::pair<std::string, std::string>>& comics) {
  std::map<std::string, Window> windows;
  for (const auto& [id, name] : comics) {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    const bool shown = testing::wait_until([&] {
      const auto window = probe.window_with_net_name("Tolvane — " + name);
      if (window) windows[id] = *window;
      return window.has_value();
    });
    if (!shown) return windows;
  }
  return windows;
}

TEST(ReaderWindowOnXvfb, OfTwoReaderWindowsOneClosesAndTheOtherDrawsOn) {
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         testing::reader_host_options());
  const testing::ReaderLibrary library(host.app_state());
  const std::string first = library.add("flat.cbz", "First");
  const std::string second = library.add("chapters", "Second", 1);
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    const auto windows = open_reader_windows(host, probe, {{first, "First"}, {second, "Second"}});
    ASSERT_EQ(windows.size(), 2u);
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
    ASSERT_TRUE(testing::wait_until([&] { return middle_is(first, testing::flat_page_rgb(1)); }));
    ASSERT_TRUE(testing::wait_until([&] { return middle_is(second, testing::flat_page_rgb(12)); }));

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
    EXPECT_TRUE(testing::wait_until([&] { return middle_is(second, testing::flat_page_rgb(13)); }));
    // Past the turn's slide and the bar's hiding, for the screenshot.
    EXPECT_TRUE(host.wait_until([&] {
      return host.on_ui([&] {
        auto guard = host.app().readers().at(second)->lock();
        const auto& view = dynamic_cast<const ReaderView&>(*(**guard));
        return !view.animating && view.title_bar_height == 0;
      });
    }));
    std::this_thread::sleep_for(100ms);
    std::filesystem::create_directories("screenshots");
    EXPECT_TRUE(probe.save_png(probe.geometry(windows.at(second)),
                               "screenshots/reader-window-second.png"));
  }));
}

TEST(ReaderWindowOnXvfb, KeysTurnThePagesOfTheReaderWindowTheyAreSentToOnly) {
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         testing::reader_host_options());
  const testing::ReaderLibrary library(host.app_state());
  const std::string first = library.add("flat.cbz", "First");
  const std::string second = library.add("chapters", "Second");
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    const auto windows = open_reader_windows(host, probe, {{first, "First"}, {second, "Second"}});
    ASSERT_EQ(windows.size(), 2u);
    const auto page_of = [&](const std::string& id) {
      return host.on_ui([&] {
        auto guard = host.app().readers().at(id)->lock();
        return dynamic_cast<const ReaderView&>(*(**guard)).current_page;
      });
    };
    ASSERT_TRUE(host.wait_until([&] {
      return host.on_ui([&] {
        for (const std::string& id : {first, second}) {
          auto guard = host.app().readers().at(id)->lock();
          if (dynamic_cast<const ReaderView&>(*(**guard)).pages.empty()) return false;
        }
        return true;
      });
    }));
    // Right twice into the first window, then Right, Right and Left into the second.
    const std::vector<std::pair<std::string, testing::Key>> presses{
        {first, testing::Key::kRight}, {first, testing::Key::kRight},
        {second, testing::Key::kRight}, {second, testing::Key::kRight},
        {second, testing::Key::kLeft}};
    std::map<std::string, std::int32_t> expected{{first, 0}, {second, 0}};
    for (const auto& [id, key] : presses) {
      if (probe.focused() != windows.at(id)) {
        probe.focus(windows.at(id));
        ASSERT_TRUE(testing::wait_until([&, id = id] { return probe.focused() == windows.at(id); }));
      }
      host.key(key);
      expected[id] += key == testing::Key::kRight ? 1 : -1;
      EXPECT_TRUE(host.wait_until([&, id = id] { return page_of(id) == expected[id]; })) << id;
      // Time for a frame of the other window, had the key reached it too.
      std::this_thread::sleep_for(100ms);
      const std::string& other = id == first ? second : first;
      EXPECT_EQ(page_of(other), expected[other]) << other;
    }
    EXPECT_EQ(page_of(first), 2);
    EXPECT_EQ(page_of(second), 1);
  }));
}

TEST(ReaderWindowOnXvfb, TabAndReturnOpenASheetInTheReadersWindowEscapeClosesItNotTheWindow) {
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         testing::reader_host_options());
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Own");
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    const auto windows = open_reader_windows(host, probe, {{id, "Own"}});
    ASSERT_EQ(windows.size(), 1u);
    const auto bookmarks_shown = [&] {
      return host.on_ui([&] {
        auto guard = host.app().readers().at(id)->lock();
        return dynamic_cast<const ReaderView&>(*(**guard)).show_bookmarks;
      });
    };
    probe.focus(windows.at(id));
    ASSERT_TRUE(testing::wait_until([&] { return probe.focused() == windows.at(id); }));
    // Its first control, left to right without a back button and a chapter list, is the
    // bookmarks button.
    host.key(testing::Key::kTab);
    host.key(testing::Key::kReturn);
    EXPECT_TRUE(host.wait_until(bookmarks_shown));
    host.key(testing::Key::kEscape);
    EXPECT_TRUE(host.wait_until([&] { return !bookmarks_shown(); }));
    // Escape with nothing open leaves a reader window of its own as it is.
    host.key(testing::Key::kEscape);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(host.on_ui([&] { return host.app().readers().contains(id); }));
    EXPECT_TRUE(probe.window_with_net_name("Tolvane — Own").has_value());
  }));
}

TEST(ReaderWindowOnXvfb, AnAnimatedPagePlaysInItsOwnWindowWithoutInput) {
  with_reader_window(
      [](const testing::ReaderLibrary& library) { return library.add("animated", "Animated"); },
      [](testing::PageHost&, const XProbe& probe) {
        std::optional<Window> window;
        ASSERT_TRUE(testing::wait_until([&] {
          window = probe.window_with_net_name("Tolvane — Animated");
          return window.has_value();
        }));
        XMoveWindow(probe.display(), *window, 0, 0);
        XSync(probe.display(), False);
        const auto middle = [&] {
          const testing::WindowGeometry geometry = probe.geometry(*window);
          return probe.screen_pixel(geometry.x + geometry.width / 2,
                                    geometry.y + geometry.height / 2);
        };
        ASSERT_TRUE(testing::wait_until([&] {
          return rgb_near(middle(), testing::flat_page_rgb(41)) || rgb_near(middle(), testing::flat_page_rgb(42));
        }));
        // The pointer elsewhere and no key: only the animation's own frames change the page.
        probe.move(1270, 790);
        std::this_thread::sleep_for(300ms);
        for (const int picture : {41, 42, 41}) {
          EXPECT_TRUE(testing::wait_until([&] { return rgb_near(middle(), testing::flat_page_rgb(picture)); },
                                          2s))
              << picture;
        }
      });
}

TEST(ReaderWindowOnXvfb, AReaderWhoseDrawingThrowsClosesAloneAsAPanic) {
  const platform::logging::LogCapture log("error");
  // The animated reader's repaint request, made while it draws its page, throws once armed.
  const auto armed = std::make_shared<std::atomic<bool>>(false);
  testing::PageHostOptions options = testing::reader_host_options();
  std::string failing;
  options.views.open_reader = [&](const std::shared_ptr<core::state::AppState>& app_state,
                                  const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                  const std::string& comic_id,
                                  shell::Frame& frame) -> std::unique_ptr<shell::ReaderView> {
    ReaderEnvironment environment = program_reader_environment(frame.repaint());
    if (comic_id == failing) {
      environment.repaint.of_after = [after = environment.repaint.of_after, armed](
                                         std::uint64_t window,
                                         std::chrono::steady_clock::duration delay) {
        if (armed->load()) throw std::runtime_error("the drawing broke");
        after(window, delay);
      };
    }
    return ReaderView::open(app_state, runtime, comic_id, frame.textures(), std::move(environment));
  };
  testing::PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                         options);
  const testing::ReaderLibrary library(host.app_state());
  const std::string still = library.add("flat.cbz", "Still");
  failing = library.add("animated", "Animated");
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    const auto windows = open_reader_windows(host, probe, {{still, "Still"}, {failing, "Animated"}});
    ASSERT_EQ(windows.size(), 2u);
    XMoveWindow(probe.display(), windows.at(still), 0, 0);
    XMoveWindow(probe.display(), windows.at(failing), 860, 0);
    XSync(probe.display(), False);
    ASSERT_TRUE(host.wait_until([&] {
      return host.on_ui([&] {
        auto guard = host.app().readers().at(failing)->lock();
        return dynamic_cast<const ReaderView&>(*(**guard)).page_textures.animation_count() != 0;
      });
    }));
    armed->store(true);
    // Input in its window draws it.
    const testing::WindowGeometry failing_at = probe.geometry(windows.at(failing));
    probe.move(failing_at.x + 100, failing_at.y + 300);
    EXPECT_TRUE(testing::wait_until(
        [&] { return !probe.window_with_net_name("Tolvane — Animated").has_value(); }));
    EXPECT_TRUE(host.wait_until([&] {
      return host.on_ui([&] {
        return host.app().readers().size() == 1 && host.app().readers().contains(still);
      });
    }));
    EXPECT_EQ(log.count("panic at "), 1u);
    EXPECT_EQ(log.count("the drawing broke"), 1u);

    // The other reader goes on: its window turns its page on a key.
    probe.focus(windows.at(still));
    ASSERT_TRUE(testing::wait_until([&] { return probe.focused() == windows.at(still); }));
    host.key(testing::Key::kRight);
    const testing::WindowGeometry still_at = probe.geometry(windows.at(still));
    EXPECT_TRUE(testing::wait_until([&] {
      return rgb_near(
          probe.screen_pixel(still_at.x + still_at.width / 2, still_at.y + still_at.height / 2),
          testing::flat_page_rgb(2));
    }));
  }));
}

// The comic's stored page, read on a connection of its own to the host's library file.
std::optional<std::int64_t> stored_page(const testing::PageHost& host, const std::string& id) {
  sqlite3* db = nullptr;
  std::optional<std::int64_t> page;
  if (sqlite3_open_v2(host.database_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT current_page FROM comics WHERE id = ?", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      page = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return page;
}

// Ten pages turned by key with the pointer resting in the reader's window, and nothing else: no
// frame of the main window is asked for. Past the save delay the library holds the last page.
TEST(ReaderWindowOnXvfb, PagesTurnedWithThePointerInTheReaderAreStoredAfterTheDelay) {
  for (const bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "embedded" : "own window");
    testing::PageHost host = testing::reader_host(embedded ? testing::embedded_reader_options()
                                                           : testing::reader_host_options());
    const testing::ReaderLibrary library(host.app_state());
    const std::string id = library.add("pages-500-stored.cbz", "Many");
    ASSERT_TRUE(host.run([&] {
      const XProbe probe;
      host.on_ui([&] { host.page_view()->choose_comic(id); });
      ASSERT_TRUE(host.wait_until([&] {
        return testing::with_reader(host, id, [](ReaderView& view) { return !view.pages.empty(); });
      }));
      Window window = host.x_window();
      if (!embedded) {
        const auto own = probe.window_with_net_name("Tolvane — Many");
        ASSERT_TRUE(own);
        window = *own;
        XMoveWindow(probe.display(), window, 0, 0);
        XSync(probe.display(), False);
        ASSERT_TRUE(testing::wait_until([&] { return probe.geometry(window).x == 0; }));
      }
      const testing::WindowGeometry geometry = probe.geometry(window);
      probe.move(geometry.x + geometry.width / 2, geometry.y + geometry.height / 2);
      probe.focus(window);
      ASSERT_TRUE(testing::wait_until([&] { return probe.focused() == window; }));
      std::this_thread::sleep_for(300ms);
      for (int turn = 0; turn < 10; ++turn) {
        ASSERT_TRUE(probe.key(XK_Right, true));
        std::this_thread::sleep_for(100ms);
        probe.key(XK_Right, false);
        std::this_thread::sleep_for(150ms);
      }
      std::this_thread::sleep_for(kProgressSaveDelay + 1s);
      EXPECT_EQ(stored_page(host, id), 10);
    }));
  }
}

}  // namespace
}  // namespace tolvane::ui::reader
