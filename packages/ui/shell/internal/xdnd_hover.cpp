/*
 * Tracks file drags in two stages. The hook, shared by the watchers of one display, lets the
 * earlier converter finish and then passes each client message to the watcher of its window, which
 * updates its flags or remembers a source to ask. `update`, called after the event wait, makes the
 * server request for a longer type list and reports whether anything changed.
 */
#include "ui/shell/internal/xdnd_hover.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
// Declares the wire-to-event hook, and macros `min` and `max` that would shadow the library's.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tolvane::ui::shell::internal {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// What the hook needs; written on the main thread before the hook can see a watcher.
struct Hook {
  // Null means no hook is installed, which is how the constructor recognises the first watcher.
  Display* display = nullptr;
  WireToEvent previous = nullptr;
  Atom enter = None;
  Atom leave = None;
  Atom drop = None;
  Atom uri_list = None;
  Atom type_list = None;
  // Parallel to `windows`: the same index belongs to the same watcher, so both must be added to
  // and erased from together.
  std::vector<XdndHover*> watchers;
  std::vector<Window> windows;
};

Hook& hook() {
  static Hook* const instance = new Hook;
  return *instance;
}

Bool on_wire_event(Display* display, XEvent* event, xEvent* wire) {
  Hook& state = hook();
  const Bool converted = state.previous != nullptr ? state.previous(display, event, wire) : False;
  if (converted && event->type == ClientMessage) {
    const XClientMessageEvent& message = event->xclient;
    const auto found = std::find(state.windows.begin(), state.windows.end(), message.window);
    if (found != state.windows.end()) {
      state.watchers[static_cast<std::size_t>(found - state.windows.begin())]->on_message(message);
    }
  }
  return converted;
}

}  // namespace

XdndHover::XdndHover(Display* display, Window window) : display_(display), window_(window) {
  Hook& state = hook();
  if (state.display == nullptr) {
    state.display = display;
    // False asks the server to create the atom if it does not exist yet, so the comparison works
    // even when no client has used the name before.
    state.enter = XInternAtom(display, "XdndEnter", False);
    state.leave = XInternAtom(display, "XdndLeave", False);
    state.drop = XInternAtom(display, "XdndDrop", False);
    state.uri_list = XInternAtom(display, "text/uri-list", False);
    state.type_list = XInternAtom(display, "XdndTypeList", False);
    state.previous = XESetWireToEvent(display, ClientMessage, &on_wire_event);
  }
  // Not registering here is enough to make the watcher passive: the destructor will not find it
  // and returns early.
  if (state.display != display) return;
  state.watchers.push_back(this);
  state.windows.push_back(window);
}

XdndHover::~XdndHover() {
  Hook& state = hook();
  const auto found = std::find(state.watchers.begin(), state.watchers.end(), this);
  if (found == state.watchers.end()) return;
  // Taken before the erase, which invalidates `found`.
  const auto index = found - state.watchers.begin();
  state.watchers.erase(found);
  state.windows.erase(state.windows.begin() + index);
  // The last watcher gives the display its hook back: a later window may come on a new display.
  if (state.watchers.empty()) {
    XESetWireToEvent(state.display, ClientMessage, state.previous);
    state = Hook{};
  }
}

void XdndHover::on_message(const XClientMessageEvent& message) {
  const Hook& state = hook();
  if (message.format != 32) return;
  const bool was = hovering_;
  if (message.message_type == state.enter) {
    // A new enter replaces whatever an earlier one left unread.
    list_source_ = 0;
    hovering_ = false;
    // Bit 0 of the second value says that the source has more than three types; its window is in
    // the first value. Otherwise the types themselves are in values 2 to 4.
    if ((message.data.l[1] & 1) != 0) {
      list_source_ = static_cast<Window>(message.data.l[0]);
    } else {
      for (int i = 2; i < 5; ++i) {
        if (static_cast<Atom>(message.data.l[i]) == state.uri_list) hovering_ = true;
      }
    }
  } else if (message.message_type == state.leave || message.message_type == state.drop) {
    list_source_ = 0;
    hovering_ = false;
  }
  // Sticky until `update` reads it: an enter and a leave between two calls still count as a
  // change, though `hovering_` is false again.
  changed_ = changed_ || hovering_ != was;
}

bool XdndHover::update() {
  if (list_source_ != 0) {
    // Cleared before the read, so each enter is asked about once; if the read fails, `hovering_`
    // stays false as the enter left it.
    const Window source = std::exchange(list_source_, 0);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 1024 types are looked at.
    if (XGetWindowProperty(display_, source, hook().type_list, 0, 1024, False, XA_ATOM, &type,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, so they cannot be
        // read as 32-bit integers.
        const auto* types = reinterpret_cast<const unsigned long*>(data);
        const bool offered = std::find(types, types + count, hook().uri_list) != types + count;
        changed_ = changed_ || offered != hovering_;
        hovering_ = offered;
      }
      XFree(data);
    }
  }
  return std::exchange(changed_, false);
}

}  // namespace tolvane::ui::shell::internal
