#pragma once

// Test support (GUI tests only): a drag of our own onto a window, as a file manager makes it over
// the XDND protocol (version 5). The source owns XdndSelection on a window of its own connection,
// sends XdndEnter, XdndPosition and XdndDrop or XdndLeave to the target, answers the target's
// request for the offered type and waits for XdndFinished.
//
// On the script's thread; one drag at a time per source. Needs the test's Xvfb.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane::ui::testing {

class XdndSource {
 public:
  // What the drag offers: the MIME types, and the bytes sent for each one asked for.
  struct Offer {
    std::vector<std::string> types;
    std::string data;
  };

  XdndSource() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0,
                            CopyFromParent, InputOnly, CopyFromParent, CWOverrideRedirect,
                            &attributes);
    for (const char* name : {"XdndAware", "XdndSelection", "XdndEnter", "XdndPosition",
                             "XdndStatus", "XdndLeave", "XdndDrop", "XdndFinished",
                             "XdndActionCopy", "XdndTypeList"}) {
      atoms_.push_back(XInternAtom(display_, name, False));
    }
  }
  ~XdndSource() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  // The URI list of `paths` ("file://" and the path, percent-encoded where a URI needs it), one
  // per line ending in CR LF.
  [[nodiscard]] static std::string uri_list(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) {
      list += "file://";
      for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::string_view("/-_.~").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
          list += static_cast<char>(c);
        } else {
          constexpr char kHex[] = "0123456789ABCDEF";
          list += '%';
          list += kHex[c >> 4];
          list += kHex[c & 15];
        }
      }
      list += "\r\n";
    }
    return list;
  }

  // Enters `target` with `offer` and moves to (x, y) on the screen; whether the target said it
  // would take the drop (its XdndStatus; false when none came within `wait`).
  bool enter(Window target, const Offer& offer, int x, int y,
             std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    target_ = target;
    offer_ = offer;
    XSetSelectionOwner(display_, atom(kSelection), window_, CurrentTime);
    std::vector<Atom> types;
    for (const std::string& type : offer_.types) types.push_back(XInternAtom(display_, type.c_str(), False));
    const bool listed = types.size() > 3;
    if (listed) {
      XChangeProperty(display_, window_, atom(kTypeList), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(types.data()),
                      static_cast<int>(types.size()));
    }
    long data[5] = {static_cast<long>(window_), (5L << 24) | (listed ? 1 : 0), 0, 0, 0};
    for (std::size_t i = 0; i < types.size() && i < 3; ++i) data[2 + i] = static_cast<long>(types[i]);
    send(kEnter, data);
    return move(x, y, wait);
  }

  // A position message to (x, y); whether the target's status accepts the drop.
  bool move(int x, int y, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    long data[5] = {static_cast<long>(window_), 0, (static_cast<long>(x) << 16) | (y & 0xFFFF),
                    CurrentTime, static_cast<long>(atom(kActionCopy))};
    send(kPosition, data);
    bool accepted = false;
    const bool answered = wait_for(wait, [&](const XEvent& event) {
      if (event.type != ClientMessage || event.xclient.message_type != atom(kStatus)) return false;
      accepted = (event.xclient.data.l[1] & 1) != 0;
      return true;
    });
    return answered && accepted;
  }

  void leave() {
    long data[5] = {static_cast<long>(window_), 0, 0, 0, 0};
    send(kLeave, data);
  }

  // Drops, answers the target's requests for the data and waits for its XdndFinished; whether it
  // came and the target took the drop.
  bool drop(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    long data[5] = {static_cast<long>(window_), 0, CurrentTime, 0, 0};
    send(kDrop, data);
    bool taken = false;
    const bool finished = wait_for(wait, [&](const XEvent& event) {
      if (event.type == SelectionRequest) {
        answer(event.xselectionrequest);
        return false;
      }
      if (event.type != ClientMessage || event.xclient.message_type != atom(kFinished)) return false;
      taken = (event.xclient.data.l[1] & 1) != 0;
      return true;
    });
    return finished && taken;
  }

 private:
  enum AtomIndex : std::size_t {
    kAware, kSelection, kEnter, kPosition, kStatus, kLeave, kDrop, kFinished, kActionCopy,
    kTypeList
  };
  [[nodiscard]] Atom atom(AtomIndex index) const { return atoms_[index]; }

  void send(AtomIndex message, const long (&data)[5]) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display_;
    event.xclient.window = target_;
    event.xclient.message_type = atom(message);
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display_, target_, False, NoEventMask, &event);
    XFlush(display_);
  }

  // The offered data for the type asked for, into the requestor's property.
  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    char* name = XGetAtomName(display_, request.target);
    const std::string type = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    for (const std::string& offered : offer_.types) {
      if (offered != type) continue;
      XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(offer_.data.data()),
                      static_cast<int>(offer_.data.size()));
      reply.xselection.property = request.property;
      break;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  template <class Wanted>
  bool wait_for(std::chrono::milliseconds wait, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event{};
        XNextEvent(display_, &event);
        if (wanted(event)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  Display* display_;
  Window window_ = 0;
  Window target_ = 0;
  std::vector<Atom> atoms_;
  Offer offer_;
};

}  // namespace tolvane::ui::testing
