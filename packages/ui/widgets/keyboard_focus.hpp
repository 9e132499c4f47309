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
// The focus comes back where a person expects it: to the control a closed layer was opened
// from; to the nearest control of the same window when the focused one went away under it (a
// list row deleted, a button that changed); to a control that went away with its whole view
// once that view is drawn again (the library after a reader). Home, End, Page Up and Page Down
// move it through a scroll area (scroll_area.hpp); the Menu key and Shift+F10 are reported to
// the controls that have menus.
//
// The window runner owns one per window and installs it for each pass (`Installed`); outside one
// the widgets draw as before and take no keys. UI thread only.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ui/shell/window_runner.hpp"

namespace tolvane::ui::widgets {

// What kind of control takes the focus.
// A scroll area takes the focus itself when it holds no control: the arrows up and down and the
// page keys scroll it then.
enum class FocusRole : std::uint8_t { kControl, kTextField, kScrollArea };

// The keys that move the focus through a long view: to its first or last control, or by a
// screenful.
enum class PageKey : std::uint8_t { kNone, kHome, kEnd, kPageUp, kPageDown };

// How a layer is shown in this pass: as before, or appearing (a dialog, a menu opened in this
// pass); one the keyboard opened takes the focus even while no control had it.
enum class LayerOpening : std::uint8_t { kShown, kAppearing, kOpenedByKeyboard };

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
  // Whether the Menu key or Shift+F10 was pressed in this pass, with no text field being edited.
  [[nodiscard]] bool menu_key() const noexcept { return menu_key_; }
  // The page key of this pass that no view has taken yet, while a control has the focus.
  [[nodiscard]] PageKey page_key() const noexcept { return page_key_; }
  // Takes this pass's page key: the view that moves the focus by it.
  PageKey take_page_key() noexcept { return std::exchange(page_key_, PageKey::kNone); }
  // Takes this pass's presses of the arrows up (-1 each) and down (+1 each), given to the
  // focused scroll area instead of moving the focus.
  int take_scroll_lines() noexcept { return std::exchange(scroll_lines_, 0); }
  // Whether a control that is no scroll area was added since `mark`.
  [[nodiscard]] bool controls_since(std::size_t mark) const;
  // How many controls this pass has added so far: a mark for `focused_since`.
  [[nodiscard]] std::size_t added() const noexcept { return items_.size(); }
  // Whether a control added since `mark` has the focus.
  [[nodiscard]] bool focused_since(std::size_t mark) const;
  // Gives the focus to the first control added since `mark` (a view moving it by a page key, a
  // menu opened from the keyboard); nothing when none was.
  void give_since(std::size_t mark);
  // Moves the focus by this pass's page key among the controls drawn so far in `area` or the
  // windows inside it, when the focused one is among them: Home and End to the first and last,
  // Page Up and Page Down to the one a height of `area` above or below. Whether it moved.
  bool move_by_page(const ImGuiWindow* area, float height);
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
  friend class PrimaryControl;
  enum class Move : std::uint8_t { kNext, kPrevious, kLeft, kRight, kUp, kDown };
  struct Item {
    ImGuiID id = 0;
    ImRect rect;
    ImRect clip;
    ImGuiWindow* window = nullptr;
    unsigned layer = 0;
    FocusRole role = FocusRole::kControl;
    bool primary = false;
  };

  // Where the focus starts in a layer that takes it: its first text field, else its primary
  // control, else its first control.
  [[nodiscard]] static ImGuiID first_of_layer(const std::vector<const Item*>& layer);
  // A drawn control of `window` nearest to where `rect` was, in `layer`; 0 for none.
  [[nodiscard]] ImGuiID nearest_in(const ImGuiWindow* window, const ImRect& rect,
                                   const std::vector<const Item*>& layer) const;
  [[nodiscard]] static bool inside(const ImGuiWindow* window, const ImGuiWindow* area);

  // The move of the arrow key `key` (a GLFW_KEY_ code of one of the four).
  [[nodiscard]] static Move arrow_move(int key);
  // The arrow `delta` leads along: the axis it goes further along.
  [[nodiscard]] static Move direction_of(ImVec2 delta);
  [[nodiscard]] std::vector<const Item*> top_layer() const;
  [[nodiscard]] ImGuiID moved_to(const std::vector<const Item*>& candidates) const;

  ImGuiID focused_ = 0;
  // The focus when this pass began.
  ImGuiID pass_focus_ = 0;
  ImRect focused_rect_;
  // The window the focused control was drawn in, as of the last pass.
  const ImGuiWindow* focused_window_ = nullptr;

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
  // Where a control was drawn: the focus goes back to it, or to its nearest neighbour when it
  // is gone.
  struct Place {
    ImGuiID id = 0;
    ImRect rect;
    const ImGuiWindow* window = nullptr;
  };
  // The controls a layer took the focus from, innermost last: it goes back to them when the
  // layer closes.
  std::vector<Place> covered_;
  // Focused controls that went away with everything around them (the view that showed them gave
  // way to another, a reader's; a busy list disabled its rows), the latest last: the focus goes
  // back to the latest that is drawn again, or its neighbour, while no control has it.
  std::vector<Place> gone_;
  // This pass's items, in the order drawn.
  std::vector<Item> items_;
  std::vector<Move> moves_;
  bool activate_ = false;
  // The role of the focused control, as of the last pass.
  FocusRole focused_role_ = FocusRole::kControl;
  int scroll_lines_ = 0;
  bool menu_key_ = false;
  PageKey page_key_ = PageKey::kNone;
  // Return ended the editing of a single-line text field in this pass: the primary control of
  // that field's layer is pressed.
  bool press_primary_ = false;
  // The layer of the text field being edited, as of the last pass.
  unsigned edited_layer_ = 0;
  // The next control added is its layer's primary one.
  bool next_primary_ = false;
  unsigned layer_ = 0;
  unsigned layers_opened_ = 0;
  // The layers that appeared in this pass, and whether the keyboard opened one.
  std::vector<unsigned> appearing_;
  bool opened_by_keyboard_ = false;
};

// While it lives, the next control added is the primary one of its layer (a dialog's confirm
// button): Return in a single-line text field of the layer presses it.
class PrimaryControl {
 public:
  PrimaryControl();
  ~PrimaryControl();
  PrimaryControl(const PrimaryControl&) = delete;
  PrimaryControl& operator=(const PrimaryControl&) = delete;

 private:
  KeyboardFocus* focus_;
};

// The focus installed for this thread's pass; none outside one.
[[nodiscard]] KeyboardFocus* installed_keyboard_focus();

// Whether a control of the window being drawn holds the keyboard focus: the keys it moves and
// activates with are not the page's then.
[[nodiscard]] bool keyboard_focus_held();

// The controls drawn while it lives form a layer above those drawn before (a dialog, a menu).
// A layer that appears takes the focus when a control had it or the keyboard opened it, starting
// at its first text field, else its primary control, else its first; one that appears with a
// text field takes it in any case, to edit that field.
class FocusLayer {
 public:
  explicit FocusLayer(LayerOpening opening = LayerOpening::kShown);
  ~FocusLayer();
  FocusLayer(const FocusLayer&) = delete;
  FocusLayer& operator=(const FocusLayer&) = delete;

 private:
  KeyboardFocus* focus_;
  unsigned covered_ = 0;
};

}  // namespace tolvane::ui::widgets
