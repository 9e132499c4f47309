/*
 * Draws the password page once per frame from PasswordLibraryState. A frame first takes in a
 * finished storage operation and starts a list load if one is due, then draws the bar, the error
 * line and the list, and last shows an open dialog and passes on what it reports. Clicks in the
 * bar and the rows start no storage work: they set the editor, the pending delete or the revealed
 * ids in the shared state, and the dialog code at the end of the same frame reads the first two.
 * The row texts are computed apart from drawing, from the entry and the set of revealed ids.
 */
#include "ui/library/passwords/password_library_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>

#include "domain/entities/utc_time.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library::passwords {
namespace {

using domain::entities::ArchivePassword;
using style::TextSizes;
using texts::ui_text;

// Four single-line labels or the buttons, whichever is higher.
float password_row_height() {
  // Only the line's height is used, so one digit stands for any label. With a line of 16 and a
  // spacing of 4, the column is 4 * 16 + 3 * 4 = 76 high.
  const float line = widgets::internal::text_size("0", TextSizes::kBody).y;
  const float info = 4 * line + 3 * ImGui::GetStyle().ItemSpacing.y;
  return std::max({info, widgets::icon_button_size().y, style::kMinControlSize});
}

void password_add_button(PasswordLibraryState& state, const theme::ThemePalette& palette) {
  // Busy is an argument, not a condition around the call, so Begin and End stay paired on every
  // frame.
  ImGui::BeginDisabled(state.busy);
  if (widgets::icon_button("plus", ui_text("password_library.add"), palette).clicked) {
    // A new state replaces whatever the editor held, so nothing typed for another password carries
    // over.
    state.editor = PasswordEditorState{};
  }
  ImGui::EndDisabled();
}

void show_password_list_loading(const theme::ThemePalette& palette) {
  widgets::add_space(kLoadingTextTop);
  const texts::UiText text = ui_text("dialog.loading");
  const float width = widgets::available_width();
  const float text_width = widgets::internal::text_size(text, TextSizes::kBody).x;
  // Half of the free width goes to the left: 300 wide with a text of 100 moves it by 100. A text
  // wider than the page would give a negative shift, which the 0 stops.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (width - text_width) / 2));
  widgets::internal::label(text, TextSizes::kBody, palette.text);
}

void show_password_row_info(const ArchivePassword& entry,
                            const std::unordered_set<std::string>& revealed_ids,
                            const theme::ThemePalette& palette) {
  widgets::internal::strong_label(password_label_text(entry), TextSizes::kBody, palette.text);
  widgets::internal::label(shown_password(entry, revealed_ids), TextSizes::kBody, palette.text);
  widgets::muted_label(last_used_text(entry), palette);
  // A password never used says so once; its row keeps the count's line empty.
  if (const std::optional<std::string> count = use_count_text(entry)) {
    widgets::muted_label(*count, palette);
  }
}

void show_password_row_actions(const theme::ThemePalette& palette,
                               std::unordered_set<std::string>& revealed_ids,
                               std::optional<PasswordEditorState>& editor,
                               std::optional<std::string>& pending_delete,
                               const ArchivePassword& entry) {
  if (widgets::icon_button("x", ui_text("password_library.delete"), palette).clicked) {
    pending_delete = entry.id;
  }
  if (widgets::icon_button("pencil", ui_text("password_library.edit"), palette).clicked) {
    // The editor gets copies, so a list reloaded under the open dialog cannot change or invalidate
    // what is being edited. The id marks this as a change to a saved password.
    editor = PasswordEditorState{
        .label = entry.label, .password = entry.password, .editing_id = entry.id};
  }
  // Read once before the button, so the icon, its text and the effect of the click agree within
  // the frame.
  const bool revealed = revealed_ids.contains(entry.id);
  if (widgets::icon_button(revealed ? "eye-off" : "eye",
                           ui_text(revealed ? "password_library.hide" : "password_library.reveal"),
                           palette)
          .clicked) {
    if (revealed) {
      revealed_ids.erase(entry.id);
    } else {
      revealed_ids.insert(entry.id);
    }
  }
}

}  // namespace

std::string password_label_text(const ArchivePassword& entry) {
  if (entry.label.empty()) return std::string(ui_text("password_library.no_label").view());
  return entry.label;
}

std::string shown_password(const ArchivePassword& entry,
                           const std::unordered_set<std::string>& revealed_ids) {
  // The set holds ids, not row positions, so a password stays revealed when a reload moves it.
  return revealed_ids.contains(entry.id) ? entry.password : std::string(kPasswordMask);
}

std::string last_used_text(const ArchivePassword& entry) {
  // Both a positive count and a time are needed: a count of 0 reads as never used even with a time
  // stored. The check also guards the dereference below.
  if (entry.use_count <= 0 || !entry.last_used_at) {
    return std::string(ui_text("password_library.never_used").view());
  }
  return texts::ui_text_with("password_library.last_used", {"time"},
                             {domain::entities::format_local_minute(*entry.last_used_at)});
}

std::optional<std::string> use_count_text(const ArchivePassword& entry) {
  // Negative counts must stop here too: cast to unsigned, -1 would become 18446744073709551615.
  if (entry.use_count <= 0) return std::nullopt;
  return texts::ui_text_count("password_library.use_count",
                              static_cast<std::uint64_t>(entry.use_count));
}

void show_password_library_page(PasswordLibraryState& state, const LibraryFrame& frame,
                                const std::shared_ptr<core::state::AppState>& app_state,
                                const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                const theme::ThemePalette& palette) {
  // Views drawn without a runtime (tests) have no pool for the storage tasks.
  if (!runtime) return;
  show_password_library_page(state, frame,
                             {app_state->password_service()->repository(), runtime, frame.repaint},
                             app_state->library_revision(), palette);
}

void show_password_library_page(PasswordLibraryState& state, const LibraryFrame& frame,
                                const PasswordTasks& tasks, std::uint64_t library_revision,
                                const theme::ThemePalette& palette) {
  // Polling comes before loading because a load starts only when nothing runs: the result taken
  // here frees the place, and a reload that is due can start in this same frame.
  poll_password_library(state);
  load_password_library(state, tasks, library_revision);

  const texts::UiText title = ui_text("password_library.title");
  page_title_bar(
      frame.window, title, palette, [&] { title_bar_left_area(frame.window, title, palette); },
      [&] { password_library_header_actions(state, palette); });
  if (state.error) widgets::internal::label(*state.error, TextSizes::kBody, palette.danger);

  // Busy alone is not enough: while a save or delete runs over a loaded list, the cards stay in
  // view with their buttons disabled.
  if (state.busy && !state.loaded) {
    show_password_list_loading(palette);
  } else if (state.entries.empty()) {
    widgets::empty_state("key-round", ui_text("password_library.empty"), palette);
  } else {
    const bool gliding = widgets::scroll_area("password-list", {0, 0}, state.scroll, palette,
                                              [&] { show_password_list(state, palette); });
    // A glide needs further frames without any input, so each gliding frame asks for the next. An
    // unset repaint must be skipped, as calling an empty std::function throws.
    if (gliding && frame.repaint) frame.repaint();
  }

  // The dialogs come after the bar and the list, so a click there opens its dialog in the same
  // frame. Each dialog call has returned before its outcome is applied, so applying it may reset
  // the very state the dialog was drawn from.
  if (state.editor) {
    apply_editor_outcome(state, show_password_editor_dialog(*state.editor, palette), tasks);
  }
  if (state.pending_delete) {
    apply_delete_outcome(state, show_password_delete_dialog(palette), tasks);
  }
}

void password_library_header_actions(PasswordLibraryState& state,
                                     const theme::ThemePalette& palette) {
  window_buttons_area(palette);
  password_add_button(state, palette);
}

void show_password_list(PasswordLibraryState& state, const theme::ThemePalette& palette) {
  const widgets::ListCardStyle card{
      .fill = palette.surface, .border = palette.border, .gap = kPasswordCardGap};
  const float height = password_row_height();
  for (const ArchivePassword& entry : state.entries) {
    // Every card has the same buttons, and the entry's id keeps their ImGui ids apart. Passing
    // both ends hashes the whole string by its length.
    ImGui::PushID(entry.id.c_str(), entry.id.c_str() + entry.id.size());
    widgets::list_card(card, height, [&](float width) {
      widgets::list_row(
          width, height, [&] { show_password_row_info(entry, state.revealed_ids, palette); },
          [&] { password_row_actions_area(!state.busy, state, entry, palette); });
    });
    ImGui::PopID();
  }
}

void password_row_actions_area(bool enabled, PasswordLibraryState& state,
                               const ArchivePassword& entry, const theme::ThemePalette& palette) {
  ImGui::BeginDisabled(!enabled);
  show_password_row_actions(palette, state.revealed_ids, state.editor, state.pending_delete,
                            entry);
  ImGui::EndDisabled();
}

}  // namespace tolvane::ui::library::passwords
