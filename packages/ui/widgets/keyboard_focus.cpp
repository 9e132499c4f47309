#include "ui/widgets/keyboard_focus.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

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
  menu_key_ = false;
  page_key_ = PageKey::kNone;
  press_primary_ = false;
  next_primary_ = false;
  scroll_lines_ = 0;
  appearing_.clear();
  opened_by_keyboard_ = false;
  layer_ = 0;
  layers_opened_ = 0;
  if (pointer_pressed()) {
    focused_ = 0;
    edit_ = 0;
    covered_.clear();
    gone_.clear();
  }
  pass_focus_ = focused_;
  // A text field being edited takes every key but Tab, and Return, which ends a single-line
  // field's editing and presses its dialog's primary button.
  const bool editing = ImGui::GetIO().WantTextInput;
  for (const shell::KeyDown& key : keys) {
    if ((key.mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) != 0) continue;
    const bool shift = (key.mods & GLFW_MOD_SHIFT) != 0;
    const bool enter = key.key == GLFW_KEY_ENTER || key.key == GLFW_KEY_KP_ENTER;
    if (editing && enter && !key.repeat) {
      const ImGuiContext& g = *GImGui;
      const bool ours = std::ranges::find(text_fields_, g.ActiveId) != text_fields_.end();
      const bool single_line = g.InputTextState.ID != g.ActiveId ||
                               (g.InputTextState.Flags & ImGuiInputTextFlags_Multiline) == 0;
      if (ours && single_line) press_primary_ = true;
      continue;
    }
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
      case GLFW_KEY_UP:
      case GLFW_KEY_DOWN:
        if (held() && focused_role_ == FocusRole::kScrollArea) {
          scroll_lines_ += key.key == GLFW_KEY_UP ? -1 : 1;
          break;
        }
        [[fallthrough]];
      case GLFW_KEY_LEFT:
      case GLFW_KEY_RIGHT:
        if (held()) moves_.push_back(arrow_move(key.key));
        break;
      case GLFW_KEY_SPACE:
      case GLFW_KEY_ENTER:
      case GLFW_KEY_KP_ENTER:
        // Held down, the key activates once.
        if (!key.repeat && held()) activate_ = true;
        break;
      case GLFW_KEY_MENU:
        if (!key.repeat) menu_key_ = true;
        break;
      case GLFW_KEY_F10:
        if (shift && !key.repeat) menu_key_ = true;
        break;
      case GLFW_KEY_HOME:
        if (held()) page_key_ = PageKey::kHome;
        break;
      case GLFW_KEY_END:
        if (held()) page_key_ = PageKey::kEnd;
        break;
      case GLFW_KEY_PAGE_UP:
        if (held()) page_key_ = PageKey::kPageUp;
        break;
      case GLFW_KEY_PAGE_DOWN:
        if (held()) page_key_ = PageKey::kPageDown;
        break;
      default:
        break;
    }
  }
}

bool KeyboardFocus::add(ImGuiID id, const ImRect& rect, FocusRole role) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const bool primary = std::exchange(next_primary_, false);
  items_.push_back({id, rect, {draw_list->GetClipRectMin(), draw_list->GetClipRectMax()},
                    ImGui::GetCurrentWindow(), layer_, role, primary});
  if (arrived_ && id == focused_) {
    arrived_rect_ = rect;
    arrived_window_ = ImGui::GetCurrentWindow();
  }
  const bool activated = activate_ && id == focused_;
  // A text field the focus stays on after its editing ended edits again by Space or Return.
  if (activated && role == FocusRole::kTextField) edit_ = id;
  return activated || (primary && press_primary_ && layer_ == edited_layer_);
}

bool KeyboardFocus::controls_since(std::size_t mark) const {
  for (std::size_t i = mark; i < items_.size(); ++i) {
    if (items_[i].role != FocusRole::kScrollArea) return true;
  }
  return false;
}

bool KeyboardFocus::focused_since(std::size_t mark) const {
  if (focused_ == 0) return false;
  for (std::size_t i = mark; i < items_.size(); ++i) {
    if (items_[i].id == focused_) return true;
  }
  return false;
}

void KeyboardFocus::give_since(std::size_t mark) {
  if (mark < items_.size()) focused_ = items_[mark].id;
}

bool KeyboardFocus::inside(const ImGuiWindow* window, const ImGuiWindow* area) {
  for (const ImGuiWindow* inner = window; inner != nullptr; inner = inner->ParentWindow) {
    if (inner == area) return true;
  }
  return false;
}

bool KeyboardFocus::move_by_page(const ImGuiWindow* area, float height) {
  if (page_key_ == PageKey::kNone || focused_ == 0) return false;
  const auto current = std::ranges::find_if(items_, [&](const Item& item) {
    return item.id == focused_ && inside(item.window, area);
  });
  if (current == items_.end()) return false;
  std::vector<const Item*> list;
  for (const Item& item : items_) {
    if (item.layer == current->layer && inside(item.window, area)) list.push_back(&item);
  }
  const PageKey key = take_page_key();
  const auto above = [](const Item* a, const Item* b) {
    return a->rect.Min.y != b->rect.Min.y ? a->rect.Min.y < b->rect.Min.y
                                          : a->rect.Min.x < b->rect.Min.x;
  };
  const Item* target = &*current;
  if (key == PageKey::kHome) {
    target = *std::ranges::min_element(list, above);
  } else if (key == PageKey::kEnd) {
    target = *std::ranges::max_element(list, above);
  } else {
    // The control nearest to a screenful away along the list, and nearest across it; the last
    // one before it when the list ends sooner.
    const float down = key == PageKey::kPageDown ? 1.0F : -1.0F;
    const ImVec2 from = current->rect.GetCenter();
    const float wanted = from.y + down * height;
    float best = std::numeric_limits<float>::max();
    for (const Item* item : list) {
      const ImVec2 centre = item->rect.GetCenter();
      if ((centre.y - from.y) * down <= 0) continue;
      const float along = std::max(0.0F, (centre.y - wanted) * down);
      const float short_of = std::max(0.0F, (wanted - centre.y) * down);
      // Past the screenful counts as much as short of it; across counts less than along.
      const float distance = (along + short_of) * 4 + std::fabs(centre.x - from.x);
      if (distance < best) {
        best = distance;
        target = item;
      }
    }
  }
  const bool moved = target->id != focused_;
  focused_ = target->id;
  return moved;
}

ImGuiID KeyboardFocus::first_of_layer(const std::vector<const Item*>& layer) {
  for (const Item* item : layer) {
    if (item->role == FocusRole::kTextField) return item->id;
  }
  for (const Item* item : layer) {
    if (item->primary) return item->id;
  }
  return layer.empty() ? 0 : layer.front()->id;
}

ImGuiID KeyboardFocus::nearest_in(const ImGuiWindow* window, const ImRect& rect,
                                  const std::vector<const Item*>& layer) const {
  if (window == nullptr) return 0;
  ImGuiID nearest = 0;
  float best = std::numeric_limits<float>::max();
  const ImVec2 centre = rect.GetCenter();
  for (const Item* item : layer) {
    if (item->window != window) continue;
    const ImVec2 at = item->rect.GetCenter();
    const float distance = std::fabs(at.x - centre.x) + std::fabs(at.y - centre.y);
    if (distance < best) {
      best = distance;
      nearest = item->id;
    }
  }
  return nearest;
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
  const ImGuiID before = pass_focus_;
  const std::vector<const Item*> candidates = top_layer();
  const auto drawn = [this](ImGuiID id) {
    return std::any_of(items_.begin(), items_.end(), [id](const Item& item) { return item.id == id; });
  };
  const auto in_top = [&](ImGuiID id) {
    return std::ranges::any_of(candidates, [id](const Item* item) { return item->id == id; });
  };
  // A control that is no longer drawn keeps no focus. When a layer closed with the focus in it,
  // the focus goes back to the control it was taken from, or that control's nearest neighbour;
  // when a list changed under it, to its own nearest neighbour. A control that went with
  // everything around it is kept for when it is drawn again.
  if (focused_ != 0 && !drawn(focused_)) {
    const Place lost{focused_, focused_rect_, focused_window_};
    std::optional<Place> opener;
    focused_ = 0;
    while (!covered_.empty() && focused_ == 0) {
      opener = covered_.back();
      covered_.pop_back();
      focused_ = drawn(opener->id) ? opener->id : nearest_in(opener->window, opener->rect, candidates);
    }
    if (focused_ == 0 && !opener) focused_ = nearest_in(lost.window, lost.rect, candidates);
    if (focused_ == 0) {
      const Place kept = opener.value_or(lost);
      std::erase_if(gone_, [&](const Place& place) { return place.id == kept.id; });
      gone_.push_back(kept);
      constexpr std::size_t kGoneKept = 8;
      if (gone_.size() > kGoneKept) gone_.erase(gone_.begin());
    }
  }
  // Drawn again (a view came back, a busy list is enabled again): the control, or its nearest
  // neighbour in its window.
  if (focused_ == 0) {
    for (auto gone = gone_.rbegin(); gone != gone_.rend(); ++gone) {
      focused_ = in_top(gone->id) ? gone->id : nearest_in(gone->window, gone->rect, candidates);
      if (focused_ == 0) continue;
      gone_.erase(std::prev(gone.base()), gone_.end());
      break;
    }
  }
  // A layer opened over the focused control (a menu, a dialog) takes the focus; so does one the
  // keyboard opened, and one that appears with a text field, to edit it.
  if (!candidates.empty() && !in_top(focused_)) {
    const unsigned top = candidates.front()->layer;
    const bool appeared = top != 0 && std::ranges::find(appearing_, top) != appearing_.end();
    const bool has_field = std::ranges::any_of(
        candidates, [](const Item* item) { return item->role == FocusRole::kTextField; });
    if (focused_ != 0) {
      const auto covered =
          std::ranges::find_if(items_, [this](const Item& item) { return item.id == focused_; });
      if (covered != items_.end()) covered_.push_back({focused_, covered->rect, covered->window});
      focused_ = first_of_layer(candidates);
    } else if (appeared && (opened_by_keyboard_ || has_field)) {
      focused_ = first_of_layer(candidates);
    }
  }
  if (focused_ == 0) covered_.clear();
  // The focus ends with the editing of the field that had it (Return, Escape), unless Tab ended
  // it to go on; in a dialog it stays on the field, to go back to where the dialog was opened
  // from when the dialog closes.
  if (moves_.empty() && focused_ != 0 && focused_ == edited_ && ImGui::GetActiveID() != focused_) {
    const auto field =
        std::ranges::find_if(items_, [this](const Item& item) { return item.id == focused_; });
    if (field == items_.end() || field->layer == 0) focused_ = 0;
  }
  if (!candidates.empty()) {
    while (!moves_.empty()) {
      focused_ = moved_to(candidates);
      moves_.erase(moves_.begin());
    }
  }
  text_fields_.clear();
  for (const Item& item : items_) {
    if (item.role != FocusRole::kTextField) continue;
    text_fields_.push_back(item.id);
    // However its editing began (a click, the dialog's own focus): Return in it presses the
    // primary control of its layer.
    if (item.id == ImGui::GetActiveID()) edited_layer_ = item.layer;
  }
  focused_window_ = nullptr;
  focused_role_ = FocusRole::kControl;
  edited_ = 0;
  for (const Item& item : items_) {
    if (item.id != focused_ || focused_ == 0) continue;
    if (item.role == FocusRole::kTextField && ImGui::GetActiveID() == focused_) {
      edited_ = focused_;
    }
    focused_window_ = item.window;
    focused_role_ = item.role;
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

FocusLayer::FocusLayer(LayerOpening opening) : focus_(installed_focus) {
  if (focus_ == nullptr) return;
  covered_ = focus_->layer_;
  focus_->layer_ = ++focus_->layers_opened_;
  if (opening != LayerOpening::kShown) focus_->appearing_.push_back(focus_->layer_);
  if (opening == LayerOpening::kOpenedByKeyboard) focus_->opened_by_keyboard_ = true;
}

FocusLayer::~FocusLayer() {
  if (focus_ != nullptr) focus_->layer_ = covered_;
}

}  // namespace tolvane::ui::widgets

namespace tolvane::ui::widgets {

PrimaryControl::PrimaryControl() : focus_(installed_focus) {
  if (focus_ != nullptr) focus_->next_primary_ = true;
}

PrimaryControl::~PrimaryControl() {
  if (focus_ != nullptr) focus_->next_primary_ = false;
}

}  // namespace tolvane::ui::widgets
