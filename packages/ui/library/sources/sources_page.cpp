/*
 * Holds the logic behind the sources page: starting work, taking in its results and moving through
 * the add-source steps. A spawn function first marks the work in the page's state and then hands
 * it to the tasks; results arrive as events on the page's channel, and draining it applies each
 * one to that state. Sources are read afresh from the repository after changes, and notes about
 * sources no longer listed are dropped with them. Connection tests are matched to their answers by
 * number and folder listings by path, so that late answers are ignored.
 */
#include "ui/library/sources/sources_page.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/logging/log.hpp"
#include "ui/menus/dropdown_queue.hpp"

namespace tolvane::ui::library::sources {
namespace {

using core::services::SourceService;
using domain::entities::Source;
using domain::entities::SourceType;
namespace services = core::services;

// No value means the local folder picker, which has no form; `choose_add_source` branches on that.
// The last return covers a value outside the named choices.
std::optional<SourceType> remote_kind(AddSourceChoice choice) {
  switch (choice) {
    case AddSourceChoice::kLocal:
      return std::nullopt;
    case AddSourceChoice::kSmb:
      return SourceType::Smb;
    case AddSourceChoice::kWebdav:
      return SourceType::Webdav;
    case AddSourceChoice::kFtp:
      return SourceType::Ftp;
  }
  return std::nullopt;
}

// The text before the last "/"; the root for a folder right below it.
std::string parent_folder(const std::string& path) {
  // "/media/comics" gives "/media", and "/media" gives an empty text, which stands for the root. A
  // path without a slash gives the root as well.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void apply(SourcesPage& page, services::LocalSourceAdded added, const SourceService& service,
           SourcesTasks& tasks) {
  if (!added.result) {
    // Logged before the error is moved into the page, since a moved-from error may no longer hold
    // its text.
    platform::logging::log_warn(kSourcesPageTarget, "Failed to add local source: {}",
                                added.result.error());
    // A dismissed picker is no refusal.
    if (added.result.error().kind != services::AddSourceFailureKind::kNoFolderChosen) {
      page.add_refusal = std::move(added.result.error());
    }
    return;
  }
  // A folder that was added clears an earlier refusal; then the list is read again and the new
  // source gets its first scan at once.
  page.add_refusal.reset();
  reload_sources(page, service);
  spawn_rescan_source(page, added.result->id, tasks);
}

// What the source's last scan passed over, for its card.
void take_scan_report(SourcesPage& page, const std::string& source_id,
                      const SourceService& service) {
  // An empty report is treated like a missing one: the entry is erased, so passed-over files from
  // an earlier scan do not linger on the card.
  std::optional<services::ScanReport> report = service.last_scan_report(source_id);
  if (report && !report->empty()) {
    page.scan_reports.insert_or_assign(source_id, std::move(*report));
  } else {
    page.scan_reports.erase(source_id);
  }
}

void apply(SourcesPage& page, services::SourceRescanned rescanned, const SourceService& service,
           SourcesTasks&) {
  // Cleared whether the scan worked or not, so a failed source does not go on showing as being
  // scanned.
  page.scanning.erase(rescanned.source_id);
  take_scan_report(page, rescanned.source_id, service);
  if (rescanned.result) {
    platform::logging::log_info(kSourcesPageTarget, "Scanned source {}: {} comics",
                                rescanned.source_id, rescanned.result->size());
  } else {
    platform::logging::log_warn(kSourcesPageTarget, "Failed to scan source {}: {}",
                                rescanned.source_id, rescanned.result.error());
    page.scan_notices[rescanned.source_id] = ScanNotice{std::move(rescanned.result.error())};
  }
  // The failure notice is stored before this call on purpose: if the source was removed during its
  // scan, the reload drops the notice and the report again.
  reload_sources(page, service);
  if (!rescanned.result) return;
  // A scan that worked but left the source without a comic says so.
  const auto scanned = std::find_if(page.sources.begin(), page.sources.end(), [&](const Source& source) {
    return source.id == rescanned.source_id;
  });
  // The count must come from the freshly loaded list, so this follows the reload. A source without
  // a count is treated as having 0 and gets the empty notice; one with 12 comics, or one no longer
  // listed, has its notice erased.
  if (scanned != page.sources.end() && scanned->comic_count.value_or(0) == 0) {
    page.scan_notices[rescanned.source_id] = ScanNotice{};
  } else {
    page.scan_notices.erase(rescanned.source_id);
  }
}

void apply(SourcesPage& page, services::AllSourcesScanned scanned, const SourceService& service,
           SourcesTasks&) {
  page.scanning_all = false;
  for (const services::SourceScanFailure& failed : scanned.failures) {
    // The failure is copied here because the whole list is moved into the page just below. A
    // failure without a source ID has no card to go on and stays in the overall list only.
    if (!failed.source_id.empty()) page.scan_notices[failed.source_id] = ScanNotice{failed.failure};
  }
  page.scan_all_failures = std::move(scanned.failures);
  reload_sources(page, service);
  // Runs after the reload, so reports are fetched just for the sources now listed.
  for (const Source& source : page.sources) take_scan_report(page, source.id, service);
}

void apply(SourcesPage& page, services::SourceRemoved removed, const SourceService& service,
           SourcesTasks&) {
  // Taken back on failure too, so that the user can try the removal again; the source is then
  // still in the reloaded list if the repository kept it.
  page.removing.erase(removed.source_id);
  if (!removed.result) {
    platform::logging::log_warn(kSourcesPageTarget, "Failed to remove source {}: {}",
                                removed.source_id, removed.result.error());
  }
  reload_sources(page, service);
}

void apply(SourcesPage& page, services::SourceFolderOpened opened, const SourceService&,
           SourcesTasks&) {
  // A folder that opened leaves nothing to record, as the old failure was already cleared when the
  // request was made.
  if (opened.result) return;
  platform::logging::log_debug(kSourcesPageTarget, "Source folder {} not opened: {}",
                               opened.source_id, opened.result.error().message());
  page.open_failures[opened.source_id] = std::move(opened.result.error());
}

void apply(SourcesPage& page, services::ConnectionTested tested, const SourceService&,
           SourcesTasks&) {
  // An answer to an older test, or to a form since closed, is stale.
  if (tested.test_number != page.test_generation || !page.form) return;
  // Allows the footer's Test button again, for either result.
  page.form->testing = false;
  if (tested.result) {
    page.form->test_result = TestSucceeded{};
  } else {
    page.form->test_result = TestFailed{std::move(tested.result.error())};
  }
}

void apply(SourcesPage& page, services::RemoteFolderListed listed, const SourceService&,
           SourcesTasks&) {
  // The user may have moved on to another folder, or left the browser, since it was asked for.
  if (!page.browser || listed.path != page.browser->current_path) return;
  RemoteFolderBrowser& browser = *page.browser;
  browser.loading = false;
  if (!listed.result) {
    browser.error = std::move(listed.result.error());
    return;
  }
  // The listing replaces the old entries as a whole. The listed path equals the current path here,
  // as the check above returned otherwise.
  browser.entries = widgets::folder_browser_entries(std::move(*listed.result), listed.path);
}

}  // namespace

// Makes one channel and delegates, so that the sender and the receiver kept by the page are the
// two ends of the same channel.
SourcesPage::SourcesPage()
    : SourcesPage(platform::runtime::make_channel<services::SourcesEvent>()) {}

SourcesPage::SourcesPage(
    std::pair<services::SourcesEventSender,
              platform::runtime::ChannelReceiver<services::SourcesEvent>>
        channel)
    : sender(std::move(channel.first)), receiver(std::move(channel.second)) {}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // One leading plus is dropped, so "+8080" gives 8080, while "+-1" still meets the check for "-"
  // below.
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes neither a sign nor white space, so the only sign left to refuse is "-".
  if (text.empty() || text.front() == '-') return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number that fits 16 bits: "65535" is accepted, "65536" is out of
  // range, and "80a" stops before the end; the last two give no value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// Copies rather than moves, because the form stays in use after a test or a listing is requested.
// The path is left empty for the caller to fill when a folder has been chosen, and an empty domain
// becomes an absent one.
services::RemoteSourceRequest clone_remote_source_form(const RemoteSourceForm& form) {
  return {
      .name = form.name,
      .host = form.host,
      .path = {},
      .username = form.username,
      .password = form.password,
      .domain = form.domain.empty() ? std::nullopt : std::optional<std::string>(form.domain),
      .port = parse_port(form.port),
      .secure = form.secure,
      .source_type = form.kind,
  };
}

void reload_sources(SourcesPage& page, const SourceService& service) {
  std::vector<Source> sources = service.source_repo().get_all();
  // Sources of kind Single are left out, so the rest of the page never sees them in its list.
  std::erase_if(sources, [](const Source& source) { return source.source_type == SourceType::Single; });
  page.sources = std::move(sources);
  // What is said of a source goes with it.
  const auto listed = [&](const std::string& id) {
    return std::any_of(page.sources.begin(), page.sources.end(),
                       [&](const Source& source) { return source.id == id; });
  };
  // Failures without a source ID belong to no single source and survive the reload. This must
  // follow the assignment above, as `listed` looks in the new list.
  std::erase_if(page.scan_all_failures, [&](const services::SourceScanFailure& failed) {
    return !failed.source_id.empty() && !listed(failed.source_id);
  });
  std::erase_if(page.scan_notices, [&](const auto& entry) { return !listed(entry.first); });
  std::erase_if(page.scan_reports, [&](const auto& entry) { return !listed(entry.first); });
}

void drain_sources_events(SourcesPage& page, const SourceService& service, SourcesTasks& tasks) {
  // Takes everything that is waiting and stops at the first empty receive, so the frame does not
  // wait for tasks still running.
  while (std::optional<services::SourcesEvent> event = page.receiver.try_recv()) {
    apply_sources_event(page, std::move(*event), service, tasks);
  }
}

void apply_sources_event(SourcesPage& page, services::SourcesEvent event,
                         const SourceService& service, SourcesTasks& tasks) {
  // Overload resolution picks the `apply` for the event's type; an event type added to the variant
  // needs its own overload, or this line does not compile.
  std::visit([&](auto& variant) { apply(page, std::move(variant), service, tasks); }, event);
}

void spawn_rescan_source(SourcesPage& page, const std::string& source_id, SourcesTasks& tasks) {
  page.scanning.insert(source_id);
  // The notice of the previous scan goes at once, and the new scan sets its own when its event is
  // applied.
  page.scan_notices.erase(source_id);
  tasks.rescan_source(source_id);
}

void spawn_scan_all_sources(SourcesPage& page, SourcesTasks& tasks) {
  // One scan of all sources at a time: the flag is cleared only when its finished event is
  // applied, and until then further requests do nothing.
  if (page.scanning_all) return;
  page.scanning_all = true;
  page.scan_all_failures.clear();
  page.scan_notices.clear();
  tasks.scan_all_sources();
}

void spawn_open_source_folder(SourcesPage& page, const std::string& source_id,
                              SourcesTasks& tasks) {
  page.open_failures.erase(source_id);
  tasks.open_folder(source_id);
}

void spawn_remove_source(SourcesPage& page, const std::string& source_id, SourcesTasks& tasks) {
  // `insert` reports false when the source is already being removed, so a second click starts no
  // second task.
  if (!page.removing.insert(source_id).second) return;
  tasks.remove_source(source_id);
}

void spawn_remote_source_task(SourcesPage& page, std::string path, SourcesTasks& tasks) {
  if (!page.browser) return;
  RemoteFolderBrowser& browser = *page.browser;
  browser.loading = true;
  browser.error.reset();
  // Recorded before the task starts, as the answer is compared with it: if "/a" is asked for and
  // then "/b", the answer for "/a" no longer matches and is dropped. The path is copied here
  // because the last line moves it away.
  browser.current_path = path;
  // The mark and the scroll position belong to the folder being left, so both start afresh with
  // each listing, a refresh included.
  browser.selected_path.clear();
  page.folder_scroll = {};
  tasks.list_remote_folder(clone_remote_source_form(browser.form), std::move(path));
}

void choose_add_source(SourcesPage& page, AddSourceChoice choice, SourcesTasks& tasks) {
  const std::optional<SourceType> kind = remote_kind(choice);
  if (!kind) {
    page.add_refusal.reset();
    tasks.add_local_folder();
    return;
  }
  // A new form replaces any earlier one, so nothing typed before carries over; only the kind is
  // preset.
  page.form = RemoteSourceForm{.kind = *kind};
}

bool take_add_source_picks(SourcesPage& page, SourcesTasks& tasks) {
  bool taken = false;
  // The loop does not stop at the first pick, so each entry's selection is taken from the dropdown
  // queue in this call and none is left for a later frame.
  for (const AddSourceEntry& entry : kAddSourceEntries) {
    if (!menus::take_dropdown_selection(entry.id)) continue;
    choose_add_source(page, entry.choice, tasks);
    taken = true;
  }
  return taken;
}

void apply_form_outcome(SourcesPage& page, FormOutcome outcome, SourcesTasks& tasks) {
  if (!page.form) return;
  switch (outcome) {
    case FormOutcome::kNone:
      return;
    case FormOutcome::kTest:
      page.form->testing = true;
      page.form->test_result = NotTested{};
      // Raised before the request is sent, so the task carries the new number. After going from 4
      // to 5, a late answer numbered 4 is ignored.
      ++page.test_generation;
      tasks.test_connection(clone_remote_source_form(*page.form), page.test_generation);
      return;
    case FormOutcome::kNext:
      // The chooser takes over the whole form, credentials and test result included, for its
      // listings and for going back. It must exist before the spawn call, which does nothing
      // without a browser; the empty path asks for the server root.
      page.browser = RemoteFolderBrowser{.form = std::move(*page.form)};
      page.form.reset();
      spawn_remote_source_task(page, std::string(), tasks);
      return;
    case FormOutcome::kClose:
      page.form.reset();
      return;
  }
}

void apply_browser_outcome(SourcesPage& page, BrowserOutcome outcome,
                           const SourceService& service, SourcesTasks& tasks) {
  if (!page.browser) return;
  RemoteFolderBrowser& browser = *page.browser;
  switch (outcome.kind) {
    case BrowserOutcome::Kind::kNone:
      return;
    case BrowserOutcome::Kind::kOpen:
      // `browser` refers into `page.browser`, so the cases that reset it must not use the
      // reference afterwards.
      spawn_remote_source_task(page, std::move(outcome.path), tasks);
      return;
    case BrowserOutcome::Kind::kRefresh:
      spawn_remote_source_task(page, browser.current_path, tasks);
      return;
    case BrowserOutcome::Kind::kBack:
      // From "/a/b" this lists "/a", from "/a" the root, and only from the root does it return to
      // the form.
      if (!browser.current_path.empty()) {
        spawn_remote_source_task(page, parent_folder(browser.current_path), tasks);
        return;
      }
      // Moved out before the browser is destroyed. The form comes back with its values and test
      // result, so Next can be used again without another test.
      page.form = std::move(browser.form);
      page.browser.reset();
      return;
    case BrowserOutcome::Kind::kSelect: {
      services::RemoteSourceRequest request = clone_remote_source_form(browser.form);
      // The marked folder wins; without a mark the folder being shown is taken. In "/media" with
      // "/media/comics" marked the source becomes "/media/comics", and with nothing marked
      // "/media".
      request.path = browser.selected_path.empty() ? browser.current_path : browser.selected_path;
      auto added = service.add_remote_source(request);
      if (!added) {
        // The chooser stays open and shows the error in place of its rows; its refresh button
        // clears the error and lists the folder again.
        browser.error = std::move(added.error());
        return;
      }
      page.browser.reset();
      // As with a local folder, the list is read again first, so the new source has its place
      // before its first scan starts.
      reload_sources(page, service);
      spawn_rescan_source(page, added->id, tasks);
      return;
    }
    case BrowserOutcome::Kind::kCancel:
      page.browser.reset();
      return;
  }
}

}  // namespace tolvane::ui::library::sources
