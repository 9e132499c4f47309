/*
 * Draws the two steps of adding a remote source, a connection form and a folder chooser, and turns
 * clicks into outcomes. The wizard function at the end puts the body of an open step in a modal
 * dialog and hands its outcome to the page once the body is drawn. Text edits and the marked
 * folder go straight into the page's records, while tests, listings and changes of step travel as
 * outcomes. The folder list is measured before it is drawn, so the measuring and the drawing code
 * share branches, text sizes and gaps, and must change together.
 */
#include "ui/library/sources/remote_source_wizard.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/spinner.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library::sources {
namespace {

using domain::entities::SourceType;
using texts::ui_text;
using widgets::ButtonVariant;
using widgets::internal::to_u32;

constexpr float kCheckboxGap = 4;
constexpr float kStatusGap = 4;
// Also counted in the height kept free below the folder list, so a change here moves the drawn gap
// and the list's limit together.
constexpr float kFooterGap = 6;
constexpr float kFooterButtonGap = 4;

constexpr float kPathTextSize = 12;
constexpr float kListGap = 8;
// Used both to measure and to draw the list's texts; two different sizes would make the scroll
// area too tall or too short.
constexpr float kListTextSize = 12.5F;
constexpr float kErrorButtonGap = 4;

constexpr float kRowRounding = 6;
constexpr float kRowInset = 8;
constexpr float kFolderIconSize = 15;
constexpr float kFolderIconStroke = 1.8F;
constexpr float kFolderNameGap = 2;
constexpr float kFolderNameSize = 13;

// A labelled single-line field; whether its text was edited in this frame.
bool labelled_field(std::string_view label_key, std::string& text, bool masked,
                    const theme::ThemePalette& palette) {
  // The label is drawn first and so stands above its field; the field writes straight into `text`,
  // and the caller needs the result only to notice the edit.
  widgets::field_label(ui_text(label_key), palette);
  return widgets::input_field(text, {}, masked, palette).changed;
}

// The footer's height: its tallest button.
float footer_height(std::initializer_list<std::string_view> labels) {
  // Starts from 0, so an empty list of labels gives a height of 0.
  float height = 0;
  for (std::string_view label : labels) {
    height = std::max(height, widgets::action_button_size(label).y);
  }
  return height;
}

// An action button that does not react (and is drawn faded) unless `enabled`; whether it was
// clicked.
bool footer_button(std::string_view label, ButtonVariant variant, bool enabled,
                   const theme::ThemePalette& palette) {
  // Begin and End must stay paired on every path, so the click is kept in a local and returned
  // only after the disabled block is closed.
  ImGui::BeginDisabled(!enabled);
  const bool clicked = widgets::action_button(label, variant, palette).clicked;
  ImGui::EndDisabled();
  return clicked;
}

// The row runs from right to left, so the first button drawn, Next, stands at the right edge, with
// Test and then Cancel to its left. The labels are fetched once and serve both for the row's
// height and for the buttons.
FormOutcome form_footer(const RemoteSourceForm& form, const theme::ThemePalette& palette) {
  const texts::UiText next = ui_text("dialog.next");
  const texts::UiText test = ui_text("dialog.test_connection");
  const texts::UiText cancel = ui_text("dialog.cancel");
  widgets::RowLayout row(footer_height({next, test, cancel}), widgets::RowDirection::kRightToLeft,
                         widgets::CrossAlign::kCentre);
  FormOutcome outcome = FormOutcome::kNone;
  const bool succeeded = std::holds_alternative<TestSucceeded>(form.test_result);
  // Next needs a succeeded result and no test in progress; starting a test also clears the result,
  // so Next fades as soon as Test is pressed.
  if (footer_button(next, ButtonVariant::kPrimary, succeeded && !form.testing, palette)) {
    outcome = FormOutcome::kNext;
  }
  widgets::add_space(kFooterButtonGap);
  // Held back while a test runs, until the answer clears `testing`; Cancel stays enabled
  // meanwhile, so the user can leave without waiting for the server.
  if (footer_button(test, ButtonVariant::kSecondary, !form.testing, palette)) {
    outcome = FormOutcome::kTest;
  }
  widgets::add_space(kFooterButtonGap);
  if (footer_button(cancel, ButtonVariant::kSecondary, true, palette)) outcome = FormOutcome::kClose;
  return outcome;
}

// Laid out like the form's footer, from the right: Select, Back, Cancel. All three stay enabled
// even while a listing loads, and Select needs no marked row, because the page then takes the
// folder being shown.
BrowserOutcome browser_footer(const theme::ThemePalette& palette) {
  const texts::UiText select = ui_text("dialog.select");
  const texts::UiText back = ui_text("dialog.back");
  const texts::UiText cancel = ui_text("dialog.cancel");
  widgets::RowLayout row(footer_height({select, back, cancel}),
                         widgets::RowDirection::kRightToLeft, widgets::CrossAlign::kCentre);
  BrowserOutcome outcome;
  if (widgets::action_button(select, ButtonVariant::kPrimary, palette).clicked) {
    outcome.kind = BrowserOutcome::Kind::kSelect;
  }
  widgets::add_space(kFooterButtonGap);
  if (widgets::action_button(back, ButtonVariant::kSecondary, palette).clicked) {
    outcome.kind = BrowserOutcome::Kind::kBack;
  }
  widgets::add_space(kFooterButtonGap);
  if (widgets::action_button(cancel, ButtonVariant::kSecondary, palette).clicked) {
    outcome.kind = BrowserOutcome::Kind::kCancel;
  }
  return outcome;
}

// The height the list's content takes in its scroll area, each item with the spacing after it,
// as the scroll area measures it; so that a list that fits never scrolls.
float folder_list_content_height(const RemoteFolderBrowser& browser, float width) {
  // The cases below must be tested in the same order as in `folder_list_content`, or the height
  // would be that of a different content than the one drawn.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  if (browser.loading) {
    const float text = widgets::internal::text_size(ui_text("dialog.loading"), kListTextSize).y;
    // The loading row is as tall as its tallest part, so a text of 15 beside a smaller spinner
    // still gives at least `kMinControlSize`. The text is measured without a width because it is
    // not wrapped.
    return std::max({text, widgets::kSpinnerSize, style::kMinControlSize}) + spacing;
  }
  if (browser.error) {
    const float text = widgets::internal::text_size(*browser.error, kListTextSize, width).y;
    const float button = widgets::action_button_size(ui_text("actions.refresh")).y;
    // Spacing counts twice, after the text and after the button, while the gap between them adds
    // only its own 4. With a text of 30, a button of 28 and a spacing of 6 that is 30 + 6 + 4 + 28
    // + 6 = 74.
    return text + spacing + kErrorButtonGap + button + spacing;
  }
  if (!browser.entries.empty()) {
    // The last row's spacing counts too: ten rows with a spacing of 4 take 10 * (32 + 4) = 360.
    return static_cast<float>(browser.entries.size()) * (kFolderRowHeight + spacing);
  }
  return widgets::internal::text_size(ui_text("dialog.no_folders"), kListTextSize, width).y +
         spacing;
}

void folder_list_content(RemoteFolderBrowser& browser, const theme::ThemePalette& palette,
                         BrowserOutcome& outcome) {
  // Loading is tested first because the entries of the folder just left are still held while the
  // next listing runs; drawing them would offer rows that do not belong to the current path.
  if (browser.loading) {
    const texts::UiText loading = ui_text("dialog.loading");
    const float text = widgets::internal::text_size(loading, kListTextSize).y;
    widgets::RowLayout row(std::max({text, widgets::kSpinnerSize, style::kMinControlSize}),
                           widgets::RowDirection::kLeftToRight, widgets::CrossAlign::kCentre);
    widgets::spinner(widgets::kSpinnerSize, palette.text_muted);
    widgets::internal::label(loading, kListTextSize, palette.text_muted);
    return;
  }
  // An error takes the place of the rows even when entries are held. It may come from a listing or
  // from a failed attempt to add the source.
  if (browser.error) {
    widgets::internal::wrapped_label(*browser.error, kListTextSize, palette.danger);
    widgets::add_space(kErrorButtonGap);
    if (widgets::action_button(ui_text("actions.refresh"), ButtonVariant::kSecondary, palette)
            .clicked) {
      // Only the kind is set: the page lists its current path again and needs no path from here.
      outcome.kind = BrowserOutcome::Kind::kRefresh;
    }
    return;
  }
  if (browser.entries.empty()) {
    widgets::internal::wrapped_label(ui_text("dialog.no_folders"), kListTextSize,
                                     palette.text_muted);
    return;
  }
  // A row may change the marked path and the outcome but never the entries, which this loop is
  // walking. Opening a folder is left to the page, after the dialog is drawn.
  for (const RemoteFolderEntry& entry : browser.entries) {
    remote_folder_row(entry, browser, palette, outcome);
  }
}

}  // namespace

// Local and Single have no remote form and give an empty view. The switch has no default, so
// compilers that check enum switches can point out a kind added later.
std::string_view remote_kind_name(SourceType kind) {
  switch (kind) {
    case SourceType::Smb:
      return "SMB";
    case SourceType::Webdav:
      return "WebDAV";
    case SourceType::Ftp:
      return "FTP";
    case SourceType::Local:
    case SourceType::Single:
      break;
  }
  return {};
}

FormOutcome show_remote_source_form(RemoteSourceForm& form, const theme::ThemePalette& palette) {
  const std::string title =
      texts::ui_text_with("dialog.add_remote_title", {"source_type"}, {remote_kind_name(form.kind)});
  const bool closed =
      widgets::form_row(title, ui_text("dialog.add_remote_message").view(), palette);

  bool edited = false;
  // `|=` always evaluates its right side, so each field is drawn whatever the ones before it
  // reported. With `||`, an edit in the name would leave out the later fields for that frame.
  edited |= labelled_field("dialog.remote_name_label", form.name, false, palette);
  edited |= labelled_field("dialog.remote_host_label", form.host, false, palette);
  edited |= labelled_field("dialog.remote_username_label", form.username, false, palette);
  edited |= labelled_field("dialog.remote_password_label", form.password, true, palette);
  // The domain is asked for only with SMB and the check box is shown only with WebDAV; the form
  // record has both members for every kind.
  if (form.kind == SourceType::Smb) {
    edited |= labelled_field("dialog.remote_domain_label", form.domain, false, palette);
  }
  edited |= labelled_field("dialog.remote_port_label", form.port, false, palette);
  if (form.kind == SourceType::Webdav) {
    widgets::add_space(kCheckboxGap);
    edited |= widgets::checkbox_row(form.secure, ui_text("dialog.remote_secure_label"), palette)
                  .changed;
  }
  // Done before the status line and the footer are drawn, so an edit removes the old result and
  // disables Next in the same frame.
  if (edited) form.test_result = NotTested{};

  widgets::add_space(kStatusGap);
  // An untested form draws no status line and only the first gap; a result adds its line and a
  // second gap after it.
  if (std::holds_alternative<TestSucceeded>(form.test_result)) {
    widgets::status_line(ui_text("dialog.test_connection_success"), palette.success_soft,
                         palette.success);
    widgets::add_space(kStatusGap);
  } else if (const auto* failed = std::get_if<TestFailed>(&form.test_result)) {
    widgets::status_line(failed->message, palette.danger_soft, palette.danger);
    widgets::add_space(kStatusGap);
  }

  widgets::add_space(kFooterGap);
  const FormOutcome footer = form_footer(form, palette);
  // The title row's close wins over whatever the footer reported.
  return closed ? FormOutcome::kClose : footer;
}

BrowserOutcome show_remote_folder_dialog(RemoteFolderBrowser& browser,
                                         scrolling::ScrollState& scroll,
                                         const theme::ThemePalette& palette) {
  const bool closed = widgets::form_row(ui_text("dialog.select_folder"), std::nullopt, palette);
  // The server root is held as an empty path and is shown as "/" here only; the record itself
  // keeps the empty text.
  widgets::internal::label(browser.current_path.empty() ? std::string_view("/")
                                                        : std::string_view(browser.current_path),
                           kPathTextSize, palette.text_muted);
  widgets::add_space(kListGap);
  BrowserOutcome outcome;
  remote_folder_list(browser, scroll, palette, outcome);
  widgets::add_space(kFooterGap);
  BrowserOutcome footer = browser_footer(palette);
  // Closing comes first, then a footer button, and the list's own outcome counts only when neither
  // was used. The list has to be drawn before the footer to stand above it, so its outcome waits
  // in a local until then.
  if (closed) return {BrowserOutcome::Kind::kCancel, {}};
  if (footer.kind != BrowserOutcome::Kind::kNone) return footer;
  return outcome;
}

void remote_folder_list(RemoteFolderBrowser& browser, scrolling::ScrollState& scroll,
                        const theme::ThemePalette& palette, BrowserOutcome& outcome) {
  const float width = widgets::available_width();
  const float content = folder_list_content_height(browser, width);
  // ImGui 1.86's child windows do not size themselves to their content: the height is the rows'
  // up to the limit, the limit shrinking with the window down to the least a scrolled list
  // keeps. What the dialog holds below the list: the gap after the list, the footer's gap, the
  // footer and the card's margin.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // The distance from the dialog window's top to the cursor, where the list begins; it covers the
  // title row and the path already drawn.
  const float above = ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y;
  const float below = spacing + kFooterGap + widgets::kActionMinHeight + widgets::kModalCardMargin;
  const float room = ImGui::GetMainViewport()->Size.y - above - below;
  // The minimum is applied last, so it wins over a small window. A room of 500 gives min(360, 500)
  // = 360, a room of 280 gives 280, and a room of 180 gives 260.
  const float limit =
      std::max(std::min(kFolderListMaxHeight, room), kFolderListMinScrolledHeight);
  // A short list takes just its content: three rows with a spacing of 4 need 108, well under any
  // limit, and do not scroll.
  const float height = std::min(content, limit);
  const bool gliding =
      widgets::scroll_area("remote-folders", {width, height}, scroll, palette,
                           [&] { folder_list_content(browser, palette, outcome); });
  // A scroll still in motion asks for another frame, so that it goes on without new input; without
  // an open widget scope there is nobody to ask.
  if (gliding) {
    if (widgets::WidgetScope* scope = widgets::current_widget_scope()) scope->request_frame();
  }
}

void remote_folder_row(const RemoteFolderEntry& entry, RemoteFolderBrowser& browser,
                       const theme::ThemePalette& palette, BrowserOutcome& outcome) {
  // Every row uses the same inner ID "row", so the path is pushed to tell rows apart. It must be
  // popped at the end, whichever branches ran.
  ImGui::PushID(entry.path.data(), entry.path.data() + entry.path.size());
  const float width = widgets::available_width();
  widgets::RowLayout row(kFolderRowHeight, widgets::RowDirection::kLeftToRight,
                         widgets::CrossAlign::kCentre);
  // The pressable part leaves the last 34 for the open button: a width of 390 gives 356. The clamp
  // keeps the width from going negative in a very narrow window.
  const widgets::internal::Pressed pressed = widgets::internal::pressable(
      ImGui::GetID("row"), {std::max(0.0F, width - kFolderOpenColumn), kFolderRowHeight});
  if (pressed.visible) {
    // The double click is read from ImGui directly, so the row has to check for itself that it is
    // hovered and not in a disabled region.
    const bool double_clicked = pressed.hovered && !widgets::internal::region_disabled() &&
                                ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // Marked before `selected` is worked out below, so the highlight follows the click within the
    // same frame.
    if (pressed.clicked || double_clicked) browser.selected_path = entry.path;
    if (double_clicked) outcome = {BrowserOutcome::Kind::kOpen, entry.path};

    const ImRect& rect = pressed.rect;
    const bool selected = entry.path == browser.selected_path;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    if (selected || pressed.hovered) {
      draw_list->AddRectFilled(rect.Min, rect.Max, to_u32(palette.accent_soft), kRowRounding);
    }
    const float middle = (rect.Min.y + rect.Max.y) / 2;
    const float icon_x = rect.Min.x + kRowInset;
    // With the row's top at 100 the middle is 116, and the icon starts at 116 - 7.5 = 108.5,
    // floored to 108 so that it sits on whole pixels.
    widgets::draw_icon(draw_list, {icon_x, IM_FLOOR(middle - kFolderIconSize / 2)}, "folder",
                       palette.accent, kFolderIconSize, kFolderIconStroke);
    // The name begins 8 + 15 + 2 = 25 from the row's left edge.
    const float name_x = icon_x + kFolderIconSize + kFolderNameGap;
    const ImVec2 name_size = widgets::internal::text_size(entry.name, kFolderNameSize);
    // A long name is cut 8 before the row's right edge. Passing true intersects this with the clip
    // rectangle in force, so a row half scrolled out does not paint outside the list.
    draw_list->PushClipRect({name_x, rect.Min.y}, {rect.Max.x - kRowInset, rect.Max.y}, true);
    widgets::internal::paint_text(draw_list, {name_x, IM_FLOOR(middle - name_size.y / 2)},
                                  entry.name, kFolderNameSize,
                                  selected ? palette.accent : palette.text);
    draw_list->PopClipRect();
  }
  // Built from the pressable's rectangle, outside the visibility check, so the button's column is
  // laid out for rows that are not painted too.
  const ImRect column{{pressed.rect.Max.x, row.rect().Min.y}, row.rect().Max};
  {
    const ImVec2 button = widgets::icon_button_size();
    widgets::RowLayout open(column, widgets::RowDirection::kLeftToRight,
                            widgets::CrossAlign::kCentre);
    // Centres the button in its column: one 28 wide in 34 starts 3 from the left. A button wider
    // than the column starts at 0.
    open.space(std::max(0.0F, (column.GetWidth() - button.x) / 2));
    if (widgets::icon_button("chevron-right", ui_text("dialog.next"), palette).clicked) {
      outcome = {BrowserOutcome::Kind::kOpen, entry.path};
    }
  }
  ImGui::PopID();
}

FormOutcome show_remote_source_form_dialog(RemoteSourceForm& form,
                                           const theme::ThemePalette& palette) {
  // The body's outcome is passed back through the modal helper, so the form can be drawn without
  // its dialog too.
  return widgets::show_modal_dialog(kRemoteFormDialogId, kRemoteFormWidth,
                                    widgets::kModalCardMargin, palette,
                                    [&] { return show_remote_source_form(form, palette); });
}

BrowserOutcome show_remote_folder_browser_dialog(RemoteFolderBrowser& browser,
                                                 scrolling::ScrollState& scroll,
                                                 const theme::ThemePalette& palette) {
  return widgets::show_modal_dialog(
      kRemoteFolderDialogId, kRemoteFolderWidth, widgets::kModalCardMargin, palette,
      [&] { return show_remote_folder_dialog(browser, scroll, palette); });
}

void show_remote_source_wizard(SourcesPage& page, const core::services::SourceService& service,
                               SourcesTasks& tasks, const theme::ThemePalette& palette) {
  if (page.form) {
    // The dialog is drawn in full before its outcome is applied, which matters because applying it
    // may destroy the very form that was passed in.
    apply_form_outcome(page, show_remote_source_form_dialog(*page.form, palette), tasks);
  }
  // Tested after the form's outcome, so Next closes the form and shows the chooser in the same
  // frame. Going back works the other way round: the form's turn is over by then, and it appears
  // in the next frame.
  if (page.browser) {
    apply_browser_outcome(
        page, show_remote_folder_browser_dialog(*page.browser, page.folder_scroll, palette),
        service, tasks);
  }
}

}  // namespace tolvane::ui::library::sources
