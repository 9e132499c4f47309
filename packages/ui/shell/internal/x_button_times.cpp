/*
 * Puts one function in front of Xlib's converters for button presses and releases, and queues a
 * note for each converted event. `take` later matches a callback to its note and clears older ones
 * of the same window. The state lives outside the class because Xlib passes the hook no user
 * pointer.
 */
#include "ui/shell/internal/x_button_times.hpp"

#include <algorithm>

// Declares the wire-to-event hook, and macros `min` and `max` that would shadow the library's.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tolvane::ui::shell::internal {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Notes that no callback took (events of windows that are not GLFW's) are dropped past this.
constexpr std::size_t kMostNotes = 64;

struct Hooks {
  XButtonTimes* owner = nullptr;
  WireToEvent previous_press = nullptr;
  WireToEvent previous_release = nullptr;
};

// Never freed, so a hook that runs during static destruction still finds valid state.
Hooks& hooks() {
  static Hooks* const instance = new Hooks;
  return *instance;
}

Bool on_wire_event(Display* display, XEvent* event, xEvent* wire) {
  const Hooks& state = hooks();
  // The top bit of the wire type marks events sent by another client: 0x84 masked is 4, a
  // ButtonPress.
  const bool press = (wire->u.u.type & 0x7F) == ButtonPress;
  const WireToEvent previous = press ? state.previous_press : state.previous_release;
  // The earlier converter must run first: it fills in `event`, which is read below.
  const Bool converted = previous != nullptr ? previous(display, event, wire) : False;
  if (converted && state.owner != nullptr &&
      (event->type == ButtonPress || event->type == ButtonRelease)) {
    const XButtonEvent& button = event->xbutton;
    state.owner->noted({button.window, button.button, event->type == ButtonPress,
                        static_cast<std::uint32_t>(button.time)});
  }
  return converted;
}

}  // namespace

XButtonTimes::XButtonTimes(Display* display) : display_(display) {
  Hooks& state = hooks();
  // A later instance stays passive: it gets no notes, and its destructor leaves the owner's hooks
  // in place.
  if (state.owner != nullptr) return;
  state.previous_press = XESetWireToEvent(display, ButtonPress, &on_wire_event);
  state.previous_release = XESetWireToEvent(display, ButtonRelease, &on_wire_event);
  state.owner = this;
}

XButtonTimes::~XButtonTimes() {
  Hooks& state = hooks();
  if (state.owner != this) return;
  // Needs the display still open, so this object must go before the connection is closed.
  XESetWireToEvent(display_, ButtonPress, state.previous_press);
  XESetWireToEvent(display_, ButtonRelease, state.previous_release);
  state = Hooks{};
}

void XButtonTimes::noted(const Note& note) {
  notes_.push_back(note);
  if (notes_.size() > kMostNotes) notes_.pop_front();
}

std::optional<std::uint32_t> XButtonTimes::take(Window window, unsigned button, bool pressed) {
  const auto found = std::find_if(notes_.begin(), notes_.end(), [&](const Note& note) {
    return note.window == window && note.button == button && note.pressed == pressed;
  });
  if (found == notes_.end()) return std::nullopt;
  const std::uint32_t time = found->time;
  const auto end = std::next(found);
  // The range ends just past the match, so the match goes too. For notes A4 down, A4 up, B1 down,
  // A1 down, taking A1 down leaves only B1 down.
  notes_.erase(std::remove_if(notes_.begin(), end,
                              [&](const Note& note) { return note.window == window; }),
               end);
  return time;
}

}  // namespace tolvane::ui::shell::internal
