/*
 * Draws the file sources page anew each frame and turns the page's state into the texts of its
 * notices. A frame first reloads the list when it is due, then applies the events its tasks have
 * queued, and only then draws, so the cards reflect both. A card's buttons do no work themselves:
 * they call the spawn functions, which mark the source in the page's state and start a task whose
 * result arrives over the channel. The notice texts are built from their argument and the UI
 * language alone, so they can be called without a page.
 */
#include "ui/library/sources/sources_page_view.hpp"

#include <imgui.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/library/source_rows.hpp"
#include "ui/library/sources/remote_source_wizard.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/menus/menu_entry.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/spinner.hpp"

namespace tolvane::ui::library::sources {
namespace {

using domain::entities::Source;
using domain::entities::SourceType;
using texts::ui_text;
namespace services = core::services;

// The text of an add-source entry: the local one is translated, the protocols are names.
std::string add_source_label(const AddSourceEntry& entry) {
  // A remote entry's `label` is the shown text itself, such as "SMB", while the local entry's is a
  // text key, so only that one goes through the lookup.
  if (entry.choice != AddSourceChoice::kLocal) return std::string(entry.label);
  return std::string(ui_text(entry.label).view());
}

// The entries carry ids but no handlers: a pick in the native menu is queued under its id and
// collected by `take_add_source_picks`.
std::vector<menus::MenuEntry> add_source_menu_entries() {
  std::vector<menus::MenuEntry> entries;
  for (const AddSourceEntry& entry : kAddSourceEntries) {
    entries.push_back({.id = std::string(entry.id),
                       .label = add_source_label(entry),
                       .enabled = true,
                       .check_mark = std::nullopt});
  }
  return entries;
}

// The toolkit menu's contents: the same choices, applied at once.
void add_source_menu(SourcesPage& page, SourcesTasks& tasks) {
  for (const AddSourceEntry& entry : kAddSourceEntries) {
    const std::string label = add_source_label(entry);
    // The id comes from the entry, not from the label, so a button stays the same item when the
    // language changes. Both ends are passed because a string view need not end in a null
    // character.
    ImGui::PushID(entry.id.data(), entry.id.data() + entry.id.size());
    if (ImGui::Button(label.c_str())) {
      choose_add_source(page, entry.choice, tasks);
      // A plain ImGui button leaves its popup open, so the popup is closed by hand after a choice.
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopID();
  }
}

// The click is kept in a local so that `EndDisabled` runs before the return; ImGui wants that call
// for each `BeginDisabled`, even one given false.
bool sources_delete_button(bool enabled, const theme::ThemePalette& palette) {
  ImGui::BeginDisabled(!enabled);
  const texts::UiText tooltip = ui_text("alert.delete");
  const bool clicked =
      widgets::icon_button_text("x", tooltip, enabled ? palette.text : palette.text_muted).clicked;
  ImGui::EndDisabled();
  return clicked;
}

// The notices under the title bar: the refused add, then the failed scan of all.
void page_notices(SourcesPage& page, const theme::ThemePalette& palette) {
  const float width = widgets::available_width();
  if (page.add_refusal) {
    // A dismissed picker has no text, so its refusal stays in the state without drawing a line.
    if (const std::optional<std::string> text = add_refusal_text(*page.add_refusal)) {
      if (widgets::notice_line(*text, width, palette.danger).clicked) page.add_refusal.reset();
    }
  }
  // The empty test comes first, as the text would otherwise report 0 failed sources.
  if (!page.scan_all_failures.empty() &&
      widgets::notice_line(scan_all_notice_text(page.scan_all_failures), width, palette.danger)
          .clicked) {
    page.scan_all_failures.clear();
  }
}

}  // namespace

// Kinds with a sentence of their own drop the failure's message; only the general text shows it.
// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind, which would otherwise get the general text.
std::string scan_notice_text(const ScanNotice& notice) {
  using services::ScanFailureKind;
  if (!notice.failure) return std::string(ui_text("sources.notice.no_comics").view());
  switch (notice.failure->kind) {
    case ScanFailureKind::kFolderGone:
      return std::string(ui_text("sources.notice.folder_gone").view());
    case ScanFailureKind::kCannotConnect:
      return std::string(ui_text("sources.notice.cannot_connect").view());
    case ScanFailureKind::kPermissionDenied:
      return std::string(ui_text("sources.notice.permission_denied").view());
    case ScanFailureKind::kOther:
      break;
  }
  return texts::ui_text_with("sources.notice.scan_failed", {"error"}, {notice.failure->message});
}

// The order is fixed, whatever is left out: 2 unreadable files, 0 archives without pages and 1
// failed cover give two lines, the unreadable files first.
std::vector<std::string> scan_report_lines(const services::ScanReport& report) {
  std::vector<std::string> lines;
  if (report.unreadable.count > 0) {
    lines.push_back(texts::ui_text_with("sources.notice.not_read", {"count"},
                                        {std::to_string(report.unreadable.count)}));
  }
  if (report.without_pages.count > 0) {
    lines.push_back(texts::ui_text_with("sources.notice.no_pages", {"count"},
                                        {std::to_string(report.without_pages.count)}));
  }
  // The report holds one cause for the failed covers, so the line names that one however high the
  // count is.
  if (report.covers_failed > 0) {
    lines.push_back(texts::ui_text_with("sources.notice.covers_failed", {"count", "cause"},
                                        {std::to_string(report.covers_failed), report.cover_cause}));
  }
  return lines;
}

// Both loops put the line break before an entry and test the same string, so the two lists join
// without a blank line or a trailing break. Failed covers are not listed: a report with nothing
// else gives none.
std::optional<std::string> scan_report_details(const services::ScanReport& report) {
  std::string details;
  for (const services::SkippedEntry& entry : report.unreadable.listed) {
    if (!details.empty()) details += '\n';
    details += entry.name + ": " + entry.cause;
  }
  for (const services::SkippedEntry& entry : report.without_pages.listed) {
    if (!details.empty()) details += '\n';
    details += entry.name;
  }
  if (details.empty()) return std::nullopt;
  return details;
}

std::string scan_all_notice_text(const std::vector<services::SourceScanFailure>& failures) {
  std::string names;
  for (const services::SourceScanFailure& failed : failures) {
    if (!names.empty()) names += ", ";
    // A failure without a source id has no source to name, so its message takes the name's place
    // and it still counts. A failed "Manga" plus such a failure with the message "disk error"
    // gives the count 2 and the names "Manga, disk error".
    names += failed.source_id.empty() ? failed.failure.message : failed.source_name;
  }
  return texts::ui_text_with("sources.notice.scan_all_failed", {"count", "names"},
                             {std::to_string(failures.size()), names});
}

std::optional<std::string> add_refusal_text(const services::AddSourceFailure& refusal) {
  using services::AddSourceFailureKind;
  switch (refusal.kind) {
    case AddSourceFailureKind::kNoFolderChosen:
      return std::nullopt;
    case AddSourceFailureKind::kAlreadySource:
      return texts::ui_text_with("sources.notice.already_source", {"path"}, {refusal.path});
    case AddSourceFailureKind::kNotAFolder:
      return texts::ui_text_with("sources.notice.not_a_folder", {"path"}, {refusal.path});
    case AddSourceFailureKind::kOther:
      break;
  }
  return texts::ui_text_with("sources.notice.add_failed", {"error"}, {refusal.message});
}

// `cause` fills a different placeholder by kind: the status of a program that failed, or the error
// when none could be started.
std::string open_failure_text(const platform::process::OpenFolderError& error) {
  using Kind = platform::process::OpenFolderError::Kind;
  switch (error.kind) {
    case Kind::kPathMissing:
      return std::string(ui_text("sources.notice.open_missing").view());
    case Kind::kNoProgram:
      return std::string(ui_text("sources.notice.open_no_program").view());
    case Kind::kProgramFailed:
      return texts::ui_text_with("sources.notice.open_program_failed", {"status"}, {error.cause});
    case Kind::kCannotStart:
      break;
  }
  return texts::ui_text_with("sources.notice.open_failed", {"error"}, {error.cause});
}

void show_sources_page(SourcesPage& page, const LibraryFrame& frame,
                       const std::shared_ptr<core::state::AppState>& app_state,
                       const std::shared_ptr<platform::runtime::Runtime>& runtime,
                       const theme::ThemePalette& palette,
                       std::optional<widgets::PopupMenu>& open_menu) {
  // `tasks` keeps a reference to this pointer, so it needs a name that lives to the end of the
  // frame; a const reference does that even for a returned temporary.
  const std::shared_ptr<core::services::SourceService>& service = app_state->source_service();
  RuntimeSourcesTasks tasks(service, runtime, page.sender, frame.repaint);
  // Read before the list: a change made while it loads shows in the next frame.
  const std::uint64_t revision = app_state->library_revision();
  // Called ahead of the test below, not inside it: after `!page.loaded ||` the short circuit would
  // skip the follower on the first load.
  const bool changed =
      page.followed.take(revision, std::chrono::steady_clock::now(), frame.repaint_after);
  if (!page.loaded || changed) {
    reload_sources(page, *service);
    page.loaded = true;
    page.loaded_revision = revision;
  }
  // Drained before anything is drawn, so a result that came in since the last frame shows in this
  // one.
  drain_sources_events(page, *service, tasks);

  const texts::UiText title = ui_text("sidebar.item.file_sources");
  page_title_bar(
      frame.window, title, palette, [&] { title_bar_left_area(frame.window, title, palette); },
      [&] {
        window_buttons_area(palette);
        // Tests draw without a native window: the toolkit's own menu stands in.
        sources_title_actions(page, tasks, frame.native_window != nullptr ? frame.gui : nullptr,
                              open_menu, palette);
      });

  if (page.scanning_all) scan_all_banner(palette);
  // Drawn outside the branch below, so a refused first folder is also reported while the list is
  // still empty.
  page_notices(page, palette);

  if (page.sources.empty()) {
    widgets::empty_state("folder-open", ui_text("empty.no_sources"), palette);
  } else {
    // One notice line per card, the open failure (the newer, as a try clears it) before the
    // scan's.
    const SourceRowNotice notice{
        .text = [&](const Source& source) -> std::optional<std::string> {
          // An open failure hides the scan's lines without erasing them; they show again once it
          // is gone.
          if (const auto failed = page.open_failures.find(source.id);
              failed != page.open_failures.end()) {
            return open_failure_text(failed->second);
          }
          std::vector<std::string> lines;
          if (const auto found = page.scan_notices.find(source.id);
              found != page.scan_notices.end()) {
            lines.push_back(scan_notice_text(found->second));
          }
          if (const auto report = page.scan_reports.find(source.id);
              report != page.scan_reports.end()) {
            for (std::string& line : scan_report_lines(report->second)) {
              lines.push_back(std::move(line));
            }
          }
          if (lines.empty()) return std::nullopt;
          std::string text = lines.front();
          // The first line takes no separator, so the loop starts at 1: lines A, B and C become "A
          // · B · C".
          for (std::size_t i = 1; i < lines.size(); ++i) text += " · " + lines[i];
          return text;
        },
        .dismiss =
            [&](const Source& source) {
              // A click removes only what is showing. With an open failure present the first click
              // clears that, and the next one clears the scan's notice and report together, as
              // they share one line.
              if (page.open_failures.erase(source.id) != 0) return;
              page.scan_notices.erase(source.id);
              page.scan_reports.erase(source.id);
            },
        .details = [&](const Source& source) -> std::optional<std::string> {
          // Follows the same precedence as the text, so the details never belong to a line that is
          // hidden.
          if (page.open_failures.contains(source.id)) return std::nullopt;
          const auto report = page.scan_reports.find(source.id);
          if (report == page.scan_reports.end()) return std::nullopt;
          return scan_report_details(report->second);
        },
    };
    // The callbacks run while `page.sources` is being walked, so they must not add or remove
    // sources. The row buttons keep to this: they mark an id and start a task.
    const bool gliding = widgets::scroll_area("sources-list", {0, 0}, page.scroll, palette, [&] {
      source_list(
          page.sources, palette,
          [&](const Source& source) { source_row_actions(page, source, tasks, palette); },
          notice);
    });
    // A gliding list needs another frame to move on, and an idle window draws none by itself. The
    // callback may be empty, hence the test.
    if (gliding && frame.repaint) frame.repaint();
  }
  // Drawn last, to lie over the page, and outside the branch above, so a first remote source can
  // be added from the empty page.
  show_remote_source_wizard(page, *service, tasks, palette);
}

void sources_title_actions(SourcesPage& page, SourcesTasks& tasks, widgets::MenuWindow window,
                           std::optional<widgets::PopupMenu>& open_menu,
                           const theme::ThemePalette& palette) {
  // The button stays enabled during a scan of all sources; the spawn function ignores the extra
  // click.
  if (widgets::icon_button("rotate-ccw", ui_text("actions.scan_all"), palette).clicked) {
    spawn_scan_all_sources(page, tasks);
  }
  show_add_source_dropdown(page, tasks, window, open_menu, palette);
}

void show_add_source_dropdown(SourcesPage& page, SourcesTasks& tasks, widgets::MenuWindow window,
                              std::optional<widgets::PopupMenu>& open_menu,
                              const theme::ThemePalette& palette) {
  // Runs before either kind of menu is drawn, as picks arrive from outside this function. A menu
  // closed without a pick stays in `open_menu` until the next click on the button replaces it.
  if (take_add_source_picks(page, tasks)) open_menu.reset();
  if (window != nullptr) {
    if (widgets::icon_button("plus", ui_text("actions.add_source"), palette).clicked) {
      open_menu = widgets::show_native_menu(window, add_source_menu_entries());
    }
    return;
  }
  // The row must reserve the button's place before it is drawn, so its size is worked out as ImGui
  // does it: the text plus the frame padding on both sides. A text of 14 by 16 with padding 8 and
  // 4 takes 30 by 24.
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 text = ImGui::CalcTextSize(
      kToolkitAddSourceLabel.data(), kToolkitAddSourceLabel.data() + kToolkitAddSourceLabel.size());
  (void)widgets::place_item({text.x + 2 * padding.x, text.y + 2 * padding.y});
  // The label is copied into a string for its terminating null. `OpenPopup` and `BeginPopup` must
  // run under the same ImGui id scope, or the popup is never found.
  if (ImGui::Button(std::string(kToolkitAddSourceLabel).c_str())) ImGui::OpenPopup("source-add");
  if (ImGui::BeginPopup("source-add")) {
    add_source_menu(page, tasks);
    ImGui::EndPopup();
  }
}

void scan_all_banner(const theme::ThemePalette& palette) {
  // The row is named so that it lives until the function returns, with both widgets placed inside
  // it.
  widgets::RowLayout row(style::kMinControlSize, widgets::RowDirection::kLeftToRight,
                         widgets::CrossAlign::kCentre);
  widgets::spinner(palette);
  widgets::muted_label(ui_text("actions.scan_all"), palette);
}

void source_row_actions(SourcesPage& page, const Source& source, SourcesTasks& tasks,
                        const theme::ThemePalette& palette) {
  // Read once, before the buttons: after a click on delete the rest of this frame keeps the idle
  // layout, and the spinner follows in the next.
  const bool busy = page.scanning.contains(source.id) || page.removing.contains(source.id);
  if (sources_delete_button(!busy, palette)) spawn_remove_source(page, source.id, tasks);
  if (source.source_type == SourceType::Local) {
    if (widgets::icon_button_text("folder-open", ui_text(kOpenFolderTooltipKey), palette.text)
            .clicked) {
      spawn_open_source_folder(page, source.id, tasks);
    }
  }
  // The spinner takes the refresh button's place, so a card offers no second rescan while its work
  // runs.
  if (busy) {
    widgets::spinner(palette);
  } else if (widgets::icon_button("refresh-cw", ui_text("actions.refresh"), palette).clicked) {
    spawn_rescan_source(page, source.id, tasks);
  }
}

}  // namespace tolvane::ui::library::sources
