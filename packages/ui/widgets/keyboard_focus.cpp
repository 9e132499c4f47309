#include "ui/widgets/keyboard_focus.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::widgets {
namespace {

thread_local KeyboardFocus* installed_focus = nullptr;

// The frame lies this far outside the control, as wide as this, rounded as icon buttons are.
constexpr float kFrameOutset = 2;
constexpr float kFrameThickness = 2;
constexpr float kFrameRounding = 6;
// Controls whose centres lie this close vertically stand on one line.
constexpr float kSameLineTolerance = 2;

bool pointer_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  return std::any_of(std::begin(io.MouseClicked), std::end(io.MouseClicked),
                     [](bool clicked) { return clicked; });
}

// From the range [a0, a1] to [b0, b1]: the gap between them, negative when b lies before a; 0
// when they overlap.
float signed_gap(float a0, float a1, float b0, float b1) {
  if (b1 < a0) return b1 - a0;
  if (a1 < b0) return b0 - a1;
  return 0;
}

}  // namespace

void KeyboardFocus::begin_pass(std::span<const shell::KeyDown> keys) {
  items_.clear();
  moves_.clear();
  activate_ = false;
  layer_ = 0;
  layers_opened_ = 0;
  if (pointer_pressed()) {
    focused_ = 0;
    edit_ = 0;
  }
  // A text field being edited takes every key but Tab.
  const bool editing = ImGui::GetIO().WantTextInput;
  for (const shell::KeyDown& key : keys) {
    if ((key.mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) != 0) continue;
    const bool shift = (key.mods & GLFW_MOD_SHIFT) != 0;
    if (editing && key.key != GLFW_KEY_TAB) continue;
    switch (key.key) {
      case GLFW_KEY_TAB:
        if (editing) {
          // Tab goes on from the field being edited, however its editing began.
          if (std::ranges::find(text_fields_, ImGui::GetActiveID()) != text_fields_.end()) {
            focused_ = ImGui::GetActiveID();
          }
          ImGui::ClearActiveID();
        }
        moves_.push_back(shift ? Move::kPrevious : Move::kNext);
        break;
      case GLFW_KEY_LEFT:
      case GLFW_KEY_RIGHT:
      case GLFW_KEY_UP:
      case GLFW_KEY_DOWN:
        if (held()) moves_.push_back(arrow_move(key.key));
        break;
      case GLFW_KEY_SPACE:
      case GLFW_KEY_ENTER:
      case GLFW_KEY_KP_ENTER:
        // Held down, the key activates once.
        if (!key.repeat && held()) activate_ = true;
        break;
      default:
        break;
    }
  }
}

bool KeyboardFocus::add(ImGuiID id, const ImRect& rect, FocusRole role) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  items_.push_back({id, rect, {draw_list->GetClipRectMin(), draw_list->GetClipRectMax()},
                    ImGui::GetCurrentWindow(), layer_, role});
  if (arrived_ && id == focused_) {
    arrived_rect_ = rect;
    arrived_window_ = ImGui::GetCurrentWindow();
  }
  return activate_ && id == focused_;
}

std::optional<ImRect> KeyboardFocus::arrived_in(const ImGuiWindow* window) const {
  for (const ImGuiWindow* inner = arrived_window_; inner != nullptr; inner = inner->ParentWindow) {
    if (inner == window) return arrived_rect_;
  }
  return std::nullopt;
}

bool KeyboardFocus::take_edit(ImGuiID id) {
  if (id == 0 || id != edit_) return false;
  edit_ = 0;
  return true;
}

KeyboardFocus::Move KeyboardFocus::arrow_move(int key) {
  if (key == GLFW_KEY_LEFT) return Move::kLeft;
  if (key == GLFW_KEY_RIGHT) return Move::kRight;
  if (key == GLFW_KEY_UP) return Move::kUp;
  return Move::kDown;
}

KeyboardFocus::Move KeyboardFocus::direction_of(ImVec2 delta) {
  if (std::fabs(delta.x) > std::fabs(delta.y)) return delta.x > 0 ? Move::kRight : Move::kLeft;
  return delta.y > 0 ? Move::kDown : Move::kUp;
}

std::vector<const KeyboardFocus::Item*> KeyboardFocus::top_layer() const {
  unsigned top = 0;
  for (const Item& item : items_) top = std::max(top, item.layer);
  std::vector<const Item*> layer;
  for (const Item& item : items_) {
    if (item.layer == top) layer.push_back(&item);
  }
  // Controls drawn one after another on one line (a title bar's, a dialog's buttons) go left to
  // right, however their row was laid out (a right-aligned group is drawn from its right end).
  const auto same_line = [](const Item* a, const Item* b) {
    return a->window == b->window &&
           std::fabs(a->rect.GetCenter().y - b->rect.GetCenter().y) <= kSameLineTolerance;
  };
  for (auto run = layer.begin(); run != layer.end();) {
    auto end = std::next(run);
    while (end != layer.end() && same_line(*run, *end)) ++end;
    std::stable_sort(run, end, [](const Item* a, const Item* b) { return a->rect.Min.x < b->rect.Min.x; });
    run = end;
  }
  return layer;
}

ImGuiID KeyboardFocus::moved_to(const std::vector<const Item*>& candidates) const {
  const auto current = std::find_if(candidates.begin(), candidates.end(),
                                    [this](const Item* item) { return item->id == focused_; });
  const Move move = moves_.front();
  if (current == candidates.end()) {
    // Coming from nowhere, or from below the layer shown on top: its first or last control.
    if (move == Move::kPrevious) return candidates.back()->id;
    return candidates.front()->id;
  }
  const auto index = static_cast<std::size_t>(current - candidates.begin());
  if (move == Move::kNext) return candidates[(index + 1) % candidates.size()]->id;
  if (move == Move::kPrevious) {
    return candidates[(index + candidates.size() - 1) % candidates.size()]->id;
  }
  // The nearest control that lies in the arrow's direction: along it more than across it,
  // measured between the rectangles' edges, or between their centres where they overlap.
  const ImRect& from = (*current)->rect;
  const ImVec2 centre = from.GetCenter();
  ImGuiID best = focused_;
  float best_box = std::numeric_limits<float>::max();
  float best_centre = std::numeric_limits<float>::max();
  for (const Item* item : candidates) {
    if (item->id == focused_) continue;
    const ImRect& to = item->rect;
    const ImVec2 box{signed_gap(from.Min.x, from.Max.x, to.Min.x, to.Max.x),
                     signed_gap(from.Min.y, from.Max.y, to.Min.y, to.Max.y)};
    const ImVec2 centres{to.GetCenter().x - centre.x, to.GetCenter().y - centre.y};
    const bool apart = box.x != 0 || box.y != 0;
    if (direction_of(apart ? box : centres) != move) continue;
    const float box_distance = std::fabs(box.x) + std::fabs(box.y);
    const float centre_distance = std::fabs(centres.x) + std::fabs(centres.y);
    if (box_distance < best_box || (box_distance == best_box && centre_distance < best_centre)) {
      best_box = box_distance;
      best_centre = centre_distance;
      best = item->id;
    }
  }
  return best;
}

bool KeyboardFocus::end_pass() {
  const ImGuiID before = focused_;
  const std::vector<const Item*> candidates = top_layer();
  const auto drawn = [this](ImGuiID id) {
    return std::any_of(items_.begin(), items_.end(), [id](const Item& item) { return item.id == id; });
  };
  // A control that is no longer drawn keeps no focus; when a layer closed with the focus in it,
  // the focus goes back to the control it was taken from.
  if (!drawn(focused_)) {
    focused_ = 0;
    while (!covered_.empty() && focused_ == 0) {
      if (drawn(covered_.back())) focused_ = covered_.back();
      covered_.pop_back();
    }
  }
  // A layer opened over the focused control (a menu, a dialog) takes the focus.
  if (focused_ != 0 && !candidates.empty() &&
      std::none_of(candidates.begin(), candidates.end(),
                   [this](const Item* item) { return item->id == focused_; })) {
    covered_.push_back(focused_);
    focused_ = candidates.front()->id;
  }
  if (focused_ == 0) covered_.clear();
  // The focus ends with the editing of the field that had it (Return, Escape), unless Tab ended
  // it to go on.
  if (moves_.empty() && focused_ != 0 && focused_ == edited_ && ImGui::GetActiveID() != focused_) {
    focused_ = 0;
  }
  if (!candidates.empty()) {
    while (!moves_.empty()) {
      focused_ = moved_to(candidates);
      moves_.erase(moves_.begin());
    }
  }
  text_fields_.clear();
  for (const Item& item : items_) {
    if (item.role == FocusRole::kTextField) text_fields_.push_back(item.id);
  }
  edited_ = 0;
  for (const Item& item : items_) {
    if (item.id != focused_ || focused_ == 0) continue;
    if (item.role == FocusRole::kTextField && ImGui::GetActiveID() == focused_) edited_ = focused_;
    if (focused_ != before && item.role == FocusRole::kTextField) edit_ = focused_;
    ImRect outline = item.rect;
    outline.Expand(kFrameOutset);
    // Outside the control's clip by the frame's own width at most: a control at the edge of a
    // scroll area keeps its whole frame.
    ImRect clip = item.clip;
    clip.Expand(kFrameOutset + kFrameThickness);
    ImDrawList* draw_list = item.window->DrawList;
    draw_list->PushClipRect(clip.Min, clip.Max);
    draw_list->AddRect(outline.Min, outline.Max, ImGui::GetColorU32(ImGuiCol_NavHighlight),
                       kFrameRounding, 0, kFrameThickness);
    draw_list->PopClipRect();
    focused_rect_ = item.rect;
    if (ItemLog* log = installed_item_log()) log->focus_frame = outline;
    break;
  }
  arrived_ = focused_ != before && focused_ != 0;
  arrived_rect_.reset();
  arrived_window_ = nullptr;
  return focused_ != before;
}

KeyboardFocus::Installed::Installed(KeyboardFocus& focus) : covered_(installed_focus) {
  installed_focus = &focus;
}

KeyboardFocus::Installed::~Installed() { installed_focus = covered_; }

KeyboardFocus* installed_keyboard_focus() { return installed_focus; }

bool keyboard_focus_held() {
  const KeyboardFocus* focus = installed_focus;
  return focus != nullptr && focus->held();
}

FocusLayer::FocusLayer() : focus_(installed_focus) {
  if (focus_ == nullptr) return;
  covered_ = focus_->layer_;
  focus_->layer_ = ++focus_->layers_opened_;
}

FocusLayer::~FocusLayer() {
  if (focus_ != nullptr) focus_->layer_ = covered_;
}

}  // namespace tolvane::ui::widgets
