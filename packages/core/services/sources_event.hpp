#pragma once

// `SourcesEvent`: what the source service's background tasks report to the sources page. Each
// task holds a copy of the channel's sending side, sends one event when its work ends and then
// asks the UI for a repaint; the page drains the receiving side every frame.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "core/services/scan_failure.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "platform/process/open_in_explorer.hpp"
#include "platform/runtime/channel.hpp"

namespace tolvane::core::services {

// A local folder was picked and stored, or why not.
struct LocalSourceAdded {
  std::expected<domain::entities::Source, AddSourceFailure> result;
};

// One source was scanned: the comics it gained, or the scan's failure.
struct SourceRescanned {
  std::string source_id;
  std::expected<std::vector<domain::entities::Comic>, ScanFailure> result;
};

// One source whose scan failed in a scan of them all; no id nor name when the sources to scan
// could not be read.
struct SourceScanFailure {
  std::string source_id;
  std::string source_name;
  ScanFailure failure;

  friend bool operator==(const SourceScanFailure&, const SourceScanFailure&) = default;
};

// Every enabled source was scanned; the failed ones (also logged) in scan order.
struct AllSourcesScanned {
  std::vector<SourceScanFailure> failures;
};

// A source was removed with its comics, or the removal's error.
struct SourceRemoved {
  std::string source_id;
  std::expected<void, std::string> result;
};

// A source's folder was shown in the file manager, or why not.
struct SourceFolderOpened {
  std::string source_id;
  std::expected<void, platform::process::OpenFolderError> result;
};

// A remote connection test ended: the page's number for the test, and an error text or none.
struct ConnectionTested {
  std::uint64_t test_number = 0;
  std::expected<void, std::string> result;
};

// A remote folder was listed: the server path as the page asked for it, and its sub-folders.
struct RemoteFolderListed {
  std::string path;
  std::expected<std::vector<domain::vfs::VfsUri>, std::string> result;
};

using SourcesEvent = std::variant<LocalSourceAdded, SourceRescanned, AllSourcesScanned,
                                  SourceRemoved, SourceFolderOpened, ConnectionTested,
                                  RemoteFolderListed>;

using SourcesEventSender = platform::runtime::ChannelSender<SourcesEvent>;

}  // namespace tolvane::core::services
