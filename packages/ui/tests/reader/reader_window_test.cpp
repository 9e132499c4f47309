// A comic chosen in the library opens a reader in an X window of its own, titled after the
// comic, at the reader window's size; its screenshot goes to screenshots/reader-window.png.

#include <filesystem>
#include <functional>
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

// The mapped top-level window whose _NET_WM_NAME (UTF-8) is `name`, if there is one.
std::optional<Window> window_with_net_name(const XProbe& probe, const std::string& name) {
  Display* display = probe.display();
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return found;
  }
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], net_wm_name, 0, 1024, False, utf8, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (std::string(reinterpret_cast<char*>(data), items) == name) found = children[i];
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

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
          window = window_with_net_name(probe, "Tolvane — Flat");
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
                         return window_with_net_name(probe, "Unknown Comic").has_value();
                       }));
                     });
}

}  // namespace
}  // namespace tolvane::ui::reader
