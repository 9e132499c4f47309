#pragma once

// Test support: what the X server shows, read through Xlib on a connection of the test's own,
// and input injected through XTest, as a user's would arrive.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stb/stb_image_write.h>

namespace tolvane::ui::testing {

// Polls `condition` until it holds or `timeout` passes; whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// How long a hand holds a button down in a click, and rests the pointer before pressing.
inline constexpr std::chrono::milliseconds kHandHold{100};
inline constexpr std::chrono::milliseconds kHandRest{30};

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XProbe {
 public:
  XProbe() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
    // A window may go between listing and asking about it; Xlib's default handler would end the
    // process on the error that follows.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XProbe() { XCloseDisplay(display_); }
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  [[nodiscard]] Display* display() const { return display_; }

  // The mapped top-level windows whose name (WM_NAME) is `name`, in stacking order.
  [[nodiscard]] std::vector<Window> windows_named(std::string_view name) const {
    return top_level_windows(IsViewable, [&](Window window) {
      char* window_name = nullptr;
      if (!XFetchName(display_, window, &window_name) || window_name == nullptr) return false;
      const bool named = name == window_name;
      XFree(window_name);
      return named;
    });
  }

  // The top-level windows not mapped whose WM_CLASS instance is `instance` (windows made
  // ahead and not shown yet).
  [[nodiscard]] std::vector<Window> hidden_windows_of(std::string_view instance) const {
    return top_level_windows(IsUnmapped,
                             [&](Window window) { return window_class(window).first == instance; });
  }

  // The mapped top-level window whose _NET_WM_NAME (UTF-8) is `name`, if there is one.
  [[nodiscard]] std::optional<Window> window_with_net_name(std::string_view name) const {
    const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const std::vector<Window> found = top_level_windows(IsViewable, [&](Window window) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      bool named = false;
      if (XGetWindowProperty(display_, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        named = std::string_view(reinterpret_cast<char*>(data), items) == name;
      }
      if (data != nullptr) XFree(data);
      return named;
    });
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // Position on the screen and inner size.
  [[nodiscard]] WindowGeometry geometry(Window window) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  // The colour on the screen at (x, y), as 0xRRGGBB.
  [[nodiscard]] std::uint32_t screen_pixel(int x, int y) const {
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFF;
    const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  // Every pixel of a rectangle of the screen, row by row, as 0xRRGGBB.
  [[nodiscard]] std::vector<std::uint32_t> screen_pixels(const WindowGeometry& area) const {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
      }
    }
    XDestroyImage(image);
    return pixels;
  }

  // Writes a rectangle of the screen to a PNG file (screenshots for a person to look at); whether
  // it was written.
  bool save_png(const WindowGeometry& area, const std::string& path) const {
    const std::vector<std::uint32_t> pixels = screen_pixels(area);
    if (pixels.empty()) return false;
    std::vector<unsigned char> rgb;
    rgb.reserve(pixels.size() * 3);
    for (std::uint32_t pixel : pixels) {
      rgb.push_back(static_cast<unsigned char>(pixel >> 16));
      rgb.push_back(static_cast<unsigned char>(pixel >> 8));
      rgb.push_back(static_cast<unsigned char>(pixel));
    }
    return stbi_write_png(path.c_str(), area.width, area.height, 3, rgb.data(), area.width * 3) !=
           0;
  }

  // The 32-bit items of a property (CARDINAL or any other format-32 type); none when unset.
  [[nodiscard]] std::optional<std::vector<long>> property(Window window,
                                                          const char* atom_name) const {
    Atom atom = XInternAtom(display_, atom_name, False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom, 0, 1 << 20, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success ||
        type == None || format != 32) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    const long* values = reinterpret_cast<const long*>(data);
    std::vector<long> result(values, values + items);
    XFree(data);
    return result;
  }

  // WM_CLASS: instance and class name.
  [[nodiscard]] std::pair<std::string, std::string> window_class(Window window) const {
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return {};
    std::pair<std::string, std::string> names{hint.res_name, hint.res_class};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
  }

  // The minimum size the window asks for; none when it sets none.
  [[nodiscard]] std::optional<std::pair<int, int>> min_size(Window window) const {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, window, &hints, &supplied) || !(hints.flags & PMinSize)) {
      return std::nullopt;
    }
    return std::pair{hints.min_width, hints.min_height};
  }

  // The window with the input focus.
  [[nodiscard]] Window focused() const {
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    return window;
  }

  // What the window manager sends when the user closes a window.
  void send_delete_window(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

  // The pointer to a point of the screen.
  void move(int x, int y) const {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  // Button `button` (1 primary, 3 secondary) down or up where the pointer is.
  void button(unsigned button, bool down) const {
    XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
    XSync(display_, False);
  }

  // The key of `keysym` down or up; false when the keyboard has no key for it.
  bool key(KeySym keysym, bool down) const {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) return false;
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
    return true;
  }

  // The key that types `keysym` without a modifier: a key whose first level has it, or else a
  // spare key (one the keymap leaves empty) bound to it at every level; none when neither exists.
  // A binding stays until the next one or `unbind_spare_key`: the program reading the key looks
  // its keymap up only then, and a binding already undone would lose the character.
  [[nodiscard]] std::optional<KeyCode> typing_key(KeySym keysym) {
    if (keymap_.empty()) read_keymap();
    for (int code = min_keycode_; code <= max_keycode_; ++code) {
      if (symbol(code, 0) == keysym && code != spare_keycode_) return static_cast<KeyCode>(code);
    }
    if (spare_keycode_ == 0) return std::nullopt;
    bind_spare_key(keysym);
    return static_cast<KeyCode>(spare_keycode_);
  }

  void unbind_spare_key() {
    if (spare_keycode_ != 0) bind_spare_key(NoSymbol);
  }

  // The key of `code` down or up.
  void key_code(KeyCode code, bool down) const {
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
  }

  // Gives `window` the keyboard focus.
  void focus(Window window) const {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // A left click at a point of the screen as a hand makes it: the pointer there, the button
  // pressed, held for `held` while the program draws what it likes, released.
  void click(int x, int y, std::chrono::milliseconds held = kHandHold) const {
    move(x, y);
    std::this_thread::sleep_for(kHandRest);
    button(1, true);
    std::this_thread::sleep_for(held);
    button(1, false);
  }

  // A press and its release in one batch, as a touchpad tap or `xdotool click` sends them: the
  // program takes both in before any frame of its own.
  void instant_click(int x, int y) const {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  // The top-level windows in `map_state` (IsViewable, IsUnmapped) that `keep` keeps, in stacking
  // order.
  template <typename Keep>
  [[nodiscard]] std::vector<Window> top_level_windows(int map_state, Keep keep) const {
    std::vector<Window> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      return found;
    }
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) &&
          attributes.map_state == map_state && keep(children[i])) {
        found.push_back(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  void read_keymap() {
    XDisplayKeycodes(display_, &min_keycode_, &max_keycode_);
    KeySym* symbols = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_keycode_),
                                          max_keycode_ - min_keycode_ + 1, &symbols_per_keycode_);
    keymap_.assign(symbols, symbols + (max_keycode_ - min_keycode_ + 1) * symbols_per_keycode_);
    XFree(symbols);
    for (int code = max_keycode_; code >= min_keycode_ && spare_keycode_ == 0; --code) {
      bool empty = true;
      for (int level = 0; level < symbols_per_keycode_; ++level) {
        empty = empty && symbol(code, level) == NoSymbol;
      }
      if (empty) spare_keycode_ = code;
    }
  }

  [[nodiscard]] KeySym symbol(int code, int level) const {
    return keymap_[static_cast<std::size_t>((code - min_keycode_) * symbols_per_keycode_ + level)];
  }

  void bind_spare_key(KeySym keysym) {
    std::vector<KeySym> levels(static_cast<std::size_t>(symbols_per_keycode_), keysym);
    XChangeKeyboardMapping(display_, spare_keycode_, symbols_per_keycode_, levels.data(), 1);
    XSync(display_, False);
  }

  Display* display_;
  std::vector<KeySym> keymap_;
  int min_keycode_ = 0;
  int max_keycode_ = 0;
  int symbols_per_keycode_ = 0;
  int spare_keycode_ = 0;
};

}  // namespace tolvane::ui::testing
