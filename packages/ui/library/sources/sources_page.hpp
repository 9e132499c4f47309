#pragma once

// `SourcesPage`: the state of the library window's file sources page, kept by the library view
// for the whole run, and the page's plain operations: loading the list, applying what its tasks
// report (`SourcesEvent`), what the wizard's dialogs report (`FormOutcome`, `BrowserOutcome`)
// and what the add-source menu queued. Drawing is sources_page_view.hpp; background work goes
// through the `SourcesTasks` port.
//
// UI thread only. The list loads and the remote add are short database calls made here, on the
// UI thread; removal, scans, the picker, connection tests and listings are tasks. Logs under
// kSourcesPageTarget.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/services/remote_source.hpp"
#include "core/services/scan_failure.hpp"
#include "core/services/source_service.hpp"
#include "core/services/sources_event.hpp"
#include "domain/entities/source.hpp"
#include "platform/runtime/channel.hpp"
#include "ui/library/revision_follower.hpp"
#include "ui/library/sources/sources_tasks.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/widgets/folder_browser_entries.hpp"

namespace tolvane::ui::library::sources {

inline constexpr std::string_view kSourcesPageTarget = "tolvane_ui::library::sources";

// A connection test's state in the form.
struct NotTested {
  friend bool operator==(const NotTested&, const NotTested&) = default;
};
struct TestSucceeded {
  friend bool operator==(const TestSucceeded&, const TestSucceeded&) = default;
};
struct TestFailed {
  std::string message;
  friend bool operator==(const TestFailed&, const TestFailed&) = default;
};
using ConnectionTestResult = std::variant<NotTested, TestSucceeded, TestFailed>;

// The wizard's first step: the connection as typed. Texts are kept as typed; the port is read
// only when a request is made.
struct RemoteSourceForm {
  std::string name{};
  std::string host{};
  std::string username{};
  std::string password{};
  // SMB only.
  std::string domain{};
  std::string port{};
  ConnectionTestResult test_result = NotTested{};
  // WebDAV over TLS.
  bool secure = false;
  // A connection test of this form is running.
  bool testing = false;
  // Smb, Webdav or Ftp.
  domain::entities::SourceType kind = domain::entities::SourceType::Smb;

  friend bool operator==(const RemoteSourceForm&, const RemoteSourceForm&) = default;
};

using RemoteFolderEntry = widgets::FolderBrowserEntry;

// The wizard's second step: choosing the server folder that becomes the source.
struct RemoteFolderBrowser {
  // The first step's form, as it was when the user went on.
  RemoteSourceForm form{};
  std::vector<RemoteFolderEntry> entries{};
  // Relative to the server root, without a leading "/"; empty: the root.
  std::string current_path{};
  // The marked folder; empty: none.
  std::string selected_path{};
  // Shown instead of the list: a failed listing or a failed add.
  std::optional<std::string> error{};
  // A listing of `current_path` is running.
  bool loading = false;

  friend bool operator==(const RemoteFolderBrowser&, const RemoteFolderBrowser&) = default;
};

// What the form dialog reports for one frame.
enum class FormOutcome : std::uint8_t { kNone, kClose, kTest, kNext };

// What the folder dialog reports for one frame; `path` is the folder of kOpen.
struct BrowserOutcome {
  enum class Kind : std::uint8_t { kNone, kCancel, kBack, kRefresh, kSelect, kOpen };
  Kind kind = Kind::kNone;
  std::string path;

  friend bool operator==(const BrowserOutcome&, const BrowserOutcome&) = default;
};

// The choices of the add-source menu.
enum class AddSourceChoice : std::uint8_t { kLocal, kSmb, kWebdav, kFtp };

struct AddSourceEntry {
  AddSourceChoice choice;
  // The menu id, "dropdown|source-add|{value}".
  std::string_view id;
  // The text key of the local entry; the remote entries' labels are fixed.
  std::string_view label;
};

// In menu order; a frame's queued picks are taken in this order too.
inline constexpr AddSourceEntry kAddSourceEntries[] = {
    {AddSourceChoice::kLocal, "dropdown|source-add|local", "actions.add_local"},
    {AddSourceChoice::kSmb, "dropdown|source-add|smb", "SMB"},
    {AddSourceChoice::kWebdav, "dropdown|source-add|webdav", "WebDAV"},
    {AddSourceChoice::kFtp, "dropdown|source-add|ftp", "FTP"},
};

// What a source's card says of the last scan of it the user started, until the next scan or a
// click on it.
struct ScanNotice {
  // The scan's failure; none when the scan worked and found no comics.
  std::optional<core::services::ScanFailure> failure;

  friend bool operator==(const ScanNotice&, const ScanNotice&) = default;
};

struct SourcesPage {
  SourcesPage();

  // The page's channel: every task gets a copy of `sender`; the page drains `receiver`.
  core::services::SourcesEventSender sender;
  platform::runtime::ChannelReceiver<core::services::SourcesEvent> receiver;
  // Every source but the single ones, in the repository's order (by name).
  std::vector<domain::entities::Source> sources;
  std::optional<RemoteSourceForm> form;
  std::optional<RemoteFolderBrowser> browser;
  // Ids whose rescan runs.
  std::unordered_set<std::string> scanning;
  // Ids whose removal runs.
  std::unordered_set<std::string> removing;
  // Connection tests started on the page; only grows.
  std::uint64_t test_generation = 0;
  bool loaded = false;
  // The library revision the list was loaded at: it loads again once the library has changed.
  std::uint64_t loaded_revision = 0;
  // Through a scan the list is read again a few times a second, not once per frame.
  RevisionFollower followed;
  // A scan of all sources started from the title bar runs.
  bool scanning_all = false;
  // By source id: what its card tells of its last scan.
  std::unordered_map<std::string, ScanNotice> scan_notices;
  // By source id: what its last scan passed over, when it passed over anything.
  std::unordered_map<std::string, core::services::ScanReport> scan_reports;
  // The sources that failed in the last scan of them all, until the next one or a click.
  std::vector<core::services::SourceScanFailure> scan_all_failures;
  // A refused add of a local folder, until the next add or a click.
  std::optional<core::services::AddSourceFailure> add_refusal;
  // By source id: why its folder did not open, beside its button, until the next try or a click.
  std::unordered_map<std::string, platform::process::OpenFolderError> open_failures;
  scrolling::ScrollState scroll;
  // The folder chooser's list; back at its top for every listing.
  scrolling::ScrollState folder_scroll;

 private:
  explicit SourcesPage(std::pair<core::services::SourcesEventSender,
                                 platform::runtime::ChannelReceiver<core::services::SourcesEvent>>
                           channel);
};

// The port text as a port: decimal digits with an optional leading "+", at most 65535; none for
// anything else (empty, a sign "-", spaces). Pure.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

// The connection request of a form: texts copied unchanged, no path, the domain none when empty,
// the port parsed (`parse_port`). Pure.
[[nodiscard]] core::services::RemoteSourceRequest clone_remote_source_form(
    const RemoteSourceForm& form);

// Replaces the list with the stored sources, single ones left out.
void reload_sources(SourcesPage& page, const core::services::SourceService& service);

// Applies every event queued on the page's channel, without waiting.
void drain_sources_events(SourcesPage& page, const core::services::SourceService& service,
                          SourcesTasks& tasks);
void apply_sources_event(SourcesPage& page, core::services::SourcesEvent event,
                         const core::services::SourceService& service, SourcesTasks& tasks);

// The id into `scanning` and its card's notice gone, then its rescan.
void spawn_rescan_source(SourcesPage& page, const std::string& source_id, SourcesTasks& tasks);
// `scanning_all` set and the notices of earlier scans gone, then the scan; nothing while one runs.
void spawn_scan_all_sources(SourcesPage& page, SourcesTasks& tasks);
// The source's earlier open failure gone, then its folder shown by a task.
void spawn_open_source_folder(SourcesPage& page, const std::string& source_id, SourcesTasks& tasks);
// The id into `removing`, then its removal; nothing while it runs.
void spawn_remove_source(SourcesPage& page, const std::string& source_id, SourcesTasks& tasks);
// A listing of `path` for the open browser, which shows it as loading and forgets its mark, its
// error and how far its list was scrolled; nothing without a browser.
void spawn_remote_source_task(SourcesPage& page, std::string path, SourcesTasks& tasks);

// A choice of the add-source menu: the folder picker, or a new empty form of that kind in place
// of any open one.
void choose_add_source(SourcesPage& page, AddSourceChoice choice, SourcesTasks& tasks);
// Takes this frame's queued picks of the add-source menu, each id once, in menu order, and
// applies them (of several remote kinds the last decides the form); whether any was taken.
[[nodiscard]] bool take_add_source_picks(SourcesPage& page, SourcesTasks& tasks);

void apply_form_outcome(SourcesPage& page, FormOutcome outcome, SourcesTasks& tasks);
// kSelect stores the source at once through the service.
void apply_browser_outcome(SourcesPage& page, BrowserOutcome outcome,
                           const core::services::SourceService& service, SourcesTasks& tasks);

}  // namespace tolvane::ui::library::sources
