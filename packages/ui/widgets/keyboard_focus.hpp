#pragma once

// The keyboard focus of one window: which control Tab, Shift+Tab and the arrow keys have moved
// to, activated by Space or Return as a click would, with a frame in the style's navigation
// colour (the palette's accent) around it.
//
// The toolkit's own navigation is not used: its Tab reaches only text fields, and its arrow keys
// would move between controls in every window while the reader turns pages with them. Here the
// arrow keys move the focus only once Tab has given a control the focus; while none has it they
// stay with the page. A press of a pointer button takes the focus away, so that nothing changes
// what a control looks like for someone who does not use the keyboard.
//
// Every pressable widget goes through `internal::press` (internal/pressable.hpp), which adds it
// here; text fields add themselves and start editing when the focus comes to them, and the focus
// ends with their editing. While a text field is being edited it takes every key but Tab, which
// ends the editing and moves on (the window runner keeps Tab from the toolkit, whose own Tab
// would go to the next text field only). Tab follows the order in which the controls were
// drawn, a line of them left to right; the arrows go to the nearest control in their direction. Controls drawn inside a `FocusLayer` (a dialog, a popup menu) keep
// the focus among themselves while that layer is shown: only the topmost layer takes part.
//
// The window runner owns one per window and installs it for each pass (`Installed`); outside one
// the widgets draw as before and take no keys. UI thread only.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui/shell/window_runner.hpp"

namespace tolvane::ui::widgets {

// What kind of control takes the focus.
enum class FocusRole : std::uint8_t { kControl, kTextField };

class KeyboardFocus {
 public:
  // Takes this pass's keys; call after the toolkit's NewFrame.
  void begin_pass(std::span<const shell::KeyDown> keys);
  // A control drawn at `rect` (screen coordinates) in the current window; whether the keyboard
  // activated it in this pass.
  [[nodiscard]] bool add(ImGuiID id, const ImRect& rect, FocusRole role = FocusRole::kControl);
  // Whether the text field `id` is to start editing now, the focus having come to it; true once.
  [[nodiscard]] bool take_edit(ImGuiID id);
  // Where the control the focus came to in the last pass was drawn in this pass, when that was
  // in `window` or a window inside it: a scroll area brings it into view.
  [[nodiscard]] std::optional<ImRect> arrived_in(const ImGuiWindow* window) const;
  // Moves the focus by this pass's keys and draws its frame; true when the window must draw
  // another frame to show where the focus went.
  [[nodiscard]] bool end_pass();

  // Whether a control holds the focus.
  [[nodiscard]] bool held() const noexcept { return focused_ != 0; }
  // Where the control with the focus was drawn in the last pass; none while none has it.
  [[nodiscard]] std::optional<ImRect> focused_rect() const noexcept {
    if (!held()) return std::nullopt;
    return focused_rect_;
  }

  // Installs `focus` for this thread's passes; the one installed before comes back afterwards.
  class Installed {
   public:
    explicit Installed(KeyboardFocus& focus);
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

   private:
    KeyboardFocus* covered_;
  };

 private:
  friend class FocusLayer;
  enum class Move : std::uint8_t { kNext, kPrevious, kLeft, kRight, kUp, kDown };
  struct Item {
    ImGuiID id = 0;
    ImRect rect;
    ImRect clip;
    ImGuiWindow* window = nullptr;
    unsigned layer = 0;
    FocusRole role = FocusRole::kControl;
  };

  // The move of the arrow key `key` (a GLFW_KEY_ code of one of the four).
  [[nodiscard]] static Move arrow_move(int key);
  // The arrow `delta` leads along: the axis it goes further along.
  [[nodiscard]] static Move direction_of(ImVec2 delta);
  [[nodiscard]] std::vector<const Item*> top_layer() const;
  [[nodiscard]] ImGuiID moved_to(const std::vector<const Item*>& candidates) const;

  ImGuiID focused_ = 0;
  ImRect focused_rect_;
  // The text field the focus came to, which starts editing in the next pass.
  ImGuiID edit_ = 0;
  // The focus came to `focused_` in the last pass; where it was drawn in this one, and in which
  // window.
  bool arrived_ = false;
  std::optional<ImRect> arrived_rect_;
  const ImGuiWindow* arrived_window_ = nullptr;
  // The focused text field while it is being edited, as of the last pass.
  ImGuiID edited_ = 0;
  // The text fields of the last pass: Tab goes on from one being edited.
  std::vector<ImGuiID> text_fields_;
  // The controls a layer took the focus from, innermost last: it goes back to them when the
  // layer closes.
  std::vector<ImGuiID> covered_;
  // This pass's items, in the order drawn.
  std::vector<Item> items_;
  std::vector<Move> moves_;
  bool activate_ = false;
  unsigned layer_ = 0;
  unsigned layers_opened_ = 0;
};

// The focus installed for this thread's pass; none outside one.
[[nodiscard]] KeyboardFocus* installed_keyboard_focus();

// Whether a control of the window being drawn holds the keyboard focus: the keys it moves and
// activates with are not the page's then.
[[nodiscard]] bool keyboard_focus_held();

// The controls drawn while it lives form a layer above those drawn before (a dialog, a menu).
class FocusLayer {
 public:
  FocusLayer();
  ~FocusLayer();
  FocusLayer(const FocusLayer&) = delete;
  FocusLayer& operator=(const FocusLayer&) = delete;

 private:
  KeyboardFocus* focus_;
  unsigned covered_ = 0;
};

}  // namespace tolvane::ui::widgets
