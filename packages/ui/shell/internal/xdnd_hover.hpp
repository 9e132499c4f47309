#pragma once

// Whether files are dragged over a window. GLFW 3.3 takes XDND drops but reports only the drop,
// so the runner watches the XDND client messages to its windows on GLFW's own connection through
// Xlib's wire-to-event hook for ClientMessage, chained in front of the one installed before it,
// so GLFW still sees and answers every message. Files hover from an XdndEnter that offers
// "text/uri-list" (among more than three types: the source's XdndTypeList, read after the event
// wait, never inside the hook) until XdndLeave or XdndDrop.
//
// The hook runs inside Xlib on the thread that reads events (the main thread) and only records;
// the rest: the main thread.

#include <X11/Xlib.h>

#include <cstdint>

namespace tolvane::ui::shell::internal {

class XdndHover {
 public:
  // Installs the hook on `display` unless a watcher on it did, and watches `window`; watchers
  // on another display at the same time watch nothing. The last watcher to go uninstalls it.
  XdndHover(Display* display, Window window);
  ~XdndHover();
  XdndHover(const XdndHover&) = delete;
  XdndHover& operator=(const XdndHover&) = delete;

  // After the event wait: reads the type list an enter left to read. Whether the hover state
  // changed since the last call.
  bool update();
  [[nodiscard]] bool hovering() const noexcept { return hovering_; }

  // For the hook: an XDND message to `window` of this watcher.
  void on_message(const XClientMessageEvent& message);

 private:
  Display* display_;
  Window window_;
  bool hovering_ = false;
  bool changed_ = false;
  // An enter whose source lists its types in XdndTypeList.
  Window list_source_ = 0;
};

}  // namespace tolvane::ui::shell::internal
