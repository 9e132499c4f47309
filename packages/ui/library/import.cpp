/*
 * Starts comic imports in the background and shows how they ended. The two starters clear the old
 * notice, mark an import as running and spawn a task that gets a copy of the sender. Once per
 * frame import_notice drains the receiver, turns an outcome into the notice text and its time, and
 * later drops an expired notice. show_import_notice draws the notice while it is set, through
 * library_notice, which also serves callers that need a notice above dialogs. The drop overlay
 * shares no state with the rest.
 */
#include "ui/library/import.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/spinner.hpp"

namespace tolvane::ui::library {
namespace {

using core::services::ImportOutcome;
using widgets::internal::to_u32;

constexpr std::string_view kNoticeWindow = "library-import-notice";

std::string counted(std::string_view key, std::uint64_t count) {
  return texts::ui_text_with(key, {"count"}, {std::to_string(count)});
}

// The text and its time are set and cleared as a pair: expiry looks at `notice_at`, drawing at
// `notice`, so clearing one alone would leave a notice that never expires or a time with no text.
void start_import(ImportState& state) {
  state.importing = true;
  state.notice.reset();
  state.notice_at.reset();
}

}  // namespace

// Makes the channel once and hands the pair to the private constructor, so both members are ends
// of the same channel.
ImportState::ImportState()
    : ImportState(platform::runtime::make_channel<core::services::ImportOutcome>()) {}

ImportState::ImportState(Channel channel)
    : results_tx(std::move(channel.first)), results_rx(std::move(channel.second)) {}

texts::UiText import_error_text(std::string_view code) {
  if (code == "is_source") return texts::ui_text("import.error.is_source");
  if (code == "storage") return texts::ui_text("import.error.storage");
  if (code == "unreadable") return texts::ui_text("import.error.unreadable");
  return texts::ui_text("import.error.unrecognized");
}

std::string import_notice_text(const ImportOutcome& outcome) {
  // Without this case an outcome with nothing in it would give an empty notice.
  if (outcome.added == 0 && outcome.existing == 0 && outcome.failures.empty()) {
    return std::string(texts::ui_text("import.notice_none").view());
  }
  std::vector<std::string> parts;
  if (outcome.added > 0) parts.push_back(counted("import.notice_added", outcome.added));
  if (outcome.existing > 0) parts.push_back(counted("import.notice_existing", outcome.existing));
  // Failures add two parts, the count of them all and then their distinct reasons: 3 added and 5
  // failures with one shared code give "3 added", "5 failed" and a single reason, in the
  // language's own wording.
  if (!outcome.failures.empty()) {
    parts.push_back(counted("import.notice_failed", outcome.failures.size()));
    std::string reasons;
    for (std::string_view code : core::services::import_failure_codes(outcome)) {
      if (!reasons.empty()) reasons += texts::ui_text("import.reason_separator").view();
      reasons += import_error_text(code).view();
    }
    parts.push_back(std::move(reasons));
  }
  std::string text;
  for (const std::string& part : parts) {
    // Added ahead of each part but the first, so the text neither starts nor ends with a
    // separator.
    if (!text.empty()) text += " · ";
    text += part;
  }
  return text;
}

bool import_notice(ImportState& state, std::chrono::steady_clock::time_point now,
                   const std::function<void(std::chrono::steady_clock::duration)>& repaint_after) {
  bool arrived = false;
  // Takes all the outcomes that are waiting. With several in one frame the last one's text stays,
  // and `importing` ends with the first.
  while (std::optional<ImportOutcome> outcome = state.results_rx.try_recv()) {
    arrived = true;
    state.importing = false;
    state.notice = import_notice_text(*outcome);
    state.notice_at = now;
  }
  if (arrived) {
    // An idle window draws no frame by itself: the notice asks for the one that removes it.
    if (repaint_after) repaint_after(kNoticeDuration + kNoticeExpiryMargin);
  } else if (state.notice_at && now - *state.notice_at > kNoticeDuration) {
    // The test is strict, so a notice exactly 5 seconds old stays. The margin puts the requested
    // frame at 5.001 seconds, late enough to pass it.
    state.notice.reset();
    state.notice_at.reset();
  }
  return arrived;
}

void import_dropped_paths(ImportState& state, std::vector<std::filesystem::path> paths,
                          const ImportContext& context) {
  // Checked before start_import, which sets `importing`: without a task no outcome would come to
  // clear it, and the spinner would stay.
  if (paths.empty() || !context.app_state || !context.runtime) return;
  start_import(state);
  (void)context.runtime->spawn(core::services::import_dropped_task(
      context.app_state->source_service(), std::move(paths), state.results_tx, context.repaint));
}

void import_from_picker(ImportState& state, const ImportContext& context,
                        const theme::ThemePalette& palette) {
  // The spinner takes the button's place, so no second pick can start while one runs.
  if (state.importing) {
    widgets::spinner(palette);
    return;
  }
  // The button is drawn before the container and runtime are checked, so it shows without them and
  // a click then does nothing.
  if (!widgets::icon_button("plus", texts::ui_text("import.action"), palette).clicked) return;
  if (!context.app_state || !context.runtime) return;
  start_import(state);
  (void)context.runtime->spawn(core::services::import_picker_task(
      context.app_state->source_service(),
      std::string(texts::ui_text("file_chooser.open_files").view()), state.results_tx,
      context.repaint));
}

bool library_notice_row(std::string_view text, const theme::ThemePalette& palette) {
  const ImRect label = widgets::internal::label(text, kNoticeTextSize, palette.text);
  const ImVec2 button = widgets::icon_button_size();
  // The button centred on the text's line.
  ImGui::SameLine();
  // Half the height difference, negative when the button is the taller: a text 17 high and a
  // button 25 high give -4, so the button starts 4 above the text.
  const float shift = (label.GetHeight() - button.y) / 2;
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, label.Min.y + shift});
  return widgets::icon_button("x", texts::ui_text("import.notice_close"), palette).clicked;
}

bool library_notice(std::string_view id, std::string_view text, NoticeLayer layer,
                    const theme::ThemePalette& palette) {
  const bool above_dialogs = layer == NoticeLayer::kAboveDialogs;
  // The dialogs draw after the notice: whether one is open is known from the last frame.
  const bool dialog_open = above_dialogs && widgets::dialog_window_shown();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot makes the position the window's bottom centre, so the notice grows upwards and to
  // both sides as its text does. In an 800 by 600 viewport at the origin, with a gap of 16, that
  // point is (400, 584).
  ImGui::SetNextWindowPos(
      {viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y - kNoticeBottomGap},
      ImGuiCond_Always, {0.5F, 1.0F});
  // A tooltip window takes the popup fill and border size, a plain one the window's; both take
  // the window rounding.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kNoticeMargin, kNoticeMargin});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kNoticeRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_u32(palette.surface));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, to_u32(palette.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, to_u32(palette.border));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (above_dialogs) flags |= ImGuiWindowFlags_Tooltip;
  // An open dialog also keeps the notice from being brought to the front below.
  if (dialog_open) flags |= ImGuiWindowFlags_NoInputs;
  ImGui::Begin(std::string(id).c_str(), nullptr, flags);
  // Begin has already used these for the window's frame, so they are popped before the row is
  // drawn. The counts must match the 3 colours and 4 style variables pushed above.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(4);
  // Above every other window, whatever was focused last: first for the pointer too.
  if (!dialog_open) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const bool closed = library_notice_row(text, palette);
  ImGui::End();
  return closed;
}

void show_import_notice(ImportState& state, const theme::ThemePalette& palette) {
  if (!state.notice) return;
  const std::string text = *state.notice;
  // The frame asked for when the notice was set still comes after a close, and finds no time left
  // to check.
  if (library_notice(kNoticeWindow, text, NoticeLayer::kAboveWindows, palette)) {
    state.notice.reset();
    state.notice_at.reset();
  }
}

void show_drop_overlay(const theme::ThemePalette& palette) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 max{viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y};
  // Drawn after every window: the hint's frame goes on the same layer, above the dimming.
  ImDrawList* draw_list = ImGui::GetForegroundDrawList();
  draw_list->AddRectFilled(viewport->Pos, max, IM_COL32(0, 0, 0, kDropOverlayAlpha));
  const texts::UiText hint = texts::ui_text("import.drop_hint");
  const ImVec2 text = widgets::internal::strong_text_size(hint, kDropHintSize);
  const ImVec2 centre{viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2};
  // Rounded down to whole pixels, with the far corner derived from the result so the margins stay
  // equal. With a centre at 400, a text 151 wide and a margin of 12, the left edge is 312.5 cut to
  // 312 and the right edge 487.
  const ImVec2 frame_min{IM_FLOOR(centre.x - text.x / 2 - kNoticeMargin),
                         IM_FLOOR(centre.y - text.y / 2 - kNoticeMargin)};
  const ImVec2 frame_max{frame_min.x + text.x + 2 * kNoticeMargin,
                         frame_min.y + text.y + 2 * kNoticeMargin};
  draw_list->AddRectFilled(frame_min, frame_max, to_u32(palette.surface), kNoticeRounding);
  draw_list->AddRect(frame_min, frame_max, to_u32(palette.border), kNoticeRounding, 0, 1);
  widgets::internal::paint_strong_text(draw_list, {frame_min.x + kNoticeMargin, frame_min.y + kNoticeMargin},
                                       hint, kDropHintSize, palette.text);
}

}  // namespace tolvane::ui::library
