#pragma once

// What a scan passed over, kept per source for the sources page to say: the children it could
// not read, the containers that hold no page (the recognition rule passes them over), and the
// covers it could not make. Each list keeps the first kScanReportListed with their causes, the
// counts go on.
//
// `ScanReports` is shared by the copies of the source service: any thread, behind one lock.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::core::services {

inline constexpr std::size_t kScanReportListed = 10;

// One entry a scan passed over: its path below the source's root and why.
struct SkippedEntry {
  std::string name;
  std::string cause;

  friend bool operator==(const SkippedEntry&, const SkippedEntry&) = default;
};

// A count and the first kScanReportListed entries counted.
struct SkippedEntries {
  std::size_t count = 0;
  std::vector<SkippedEntry> listed;

  void add(std::string name, std::string cause);
  friend bool operator==(const SkippedEntries&, const SkippedEntries&) = default;
};

struct ScanReport {
  // Children whose check failed: unreadable, damaged or refused.
  SkippedEntries unreadable;
  // Containers without a page image.
  SkippedEntries without_pages;
  // Covers that could not be made or written; the cause is the first failure's.
  std::size_t covers_failed = 0;
  std::string cover_cause;

  [[nodiscard]] bool empty() const {
    return unreadable.count == 0 && without_pages.count == 0 && covers_failed == 0;
  }
  friend bool operator==(const ScanReport&, const ScanReport&) = default;
};

class ScanReports {
 public:
  // Replaces what the last scan of `source_id` left.
  void put(const std::string& source_id, ScanReport report);
  // The report of the last scan of the source that ended, none before one did.
  [[nodiscard]] std::optional<ScanReport> get(const std::string& source_id) const;
  void remove(const std::string& source_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ScanReport> reports_;
};

}  // namespace tolvane::core::services
