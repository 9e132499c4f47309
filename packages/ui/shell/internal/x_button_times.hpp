#pragma once

// When each mouse button press and release happened, as the X server stamped it. GLFW 3.3
// reports a button without its time, and a frame may get to it long after (a busy machine, a
// long frame): the runner judges a double click by these times. Xlib's wire-to-event hooks for
// ButtonPress and ButtonRelease, chained in front of the ones installed before them, note each
// event's window, button and time as Xlib reads it from the server; GLFW's callback for that
// event, which runs later on the same thread, takes the note.
//
// The hooks run inside Xlib on the thread that reads events (the main thread) and only record;
// the rest: the main thread.

#include <X11/Xlib.h>

#include <cstdint>
#include <deque>
#include <optional>

namespace tolvane::ui::shell::internal {

class XButtonTimes {
 public:
  // Installs the hooks on `display`; one instance at a time, which gives them back when it goes.
  explicit XButtonTimes(Display* display);
  ~XButtonTimes();
  XButtonTimes(const XButtonTimes&) = delete;
  XButtonTimes& operator=(const XButtonTimes&) = delete;

  // The server's time (milliseconds, wrapping) of the oldest noted event of `window` for X button
  // `button` going down (`pressed`) or up; it is taken, with the notes of that window before it
  // (events GLFW does not report as buttons: the wheel's). None when no such event was noted.
  [[nodiscard]] std::optional<std::uint32_t> take(Window window, unsigned button, bool pressed);

  struct Note {
    Window window;
    unsigned button;
    bool pressed;
    std::uint32_t time;
  };
  // For the hooks.
  void noted(const Note& note);

 private:
  Display* display_;
  std::deque<Note> notes_;
};

}  // namespace tolvane::ui::shell::internal
