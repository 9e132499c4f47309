/*
 * Counts what a scan passed over and keeps the latest report of each source in a map behind one
 * lock. Readers get a copy, so a later put or remove never alters a report already handed out.
 */
#include "core/services/scan_report.hpp"

#include <utility>

namespace tolvane::core::services {

void SkippedEntries::add(std::string name, std::string cause) {
  ++count;
  if (listed.size() < kScanReportListed) listed.push_back({std::move(name), std::move(cause)});
}

void ScanReports::put(const std::string& source_id, ScanReport report) {
  const std::lock_guard lock(mutex_);
  reports_.insert_or_assign(source_id, std::move(report));
}

std::optional<ScanReport> ScanReports::get(const std::string& source_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = reports_.find(source_id);
  if (found == reports_.end()) return std::nullopt;
  return found->second;
}

void ScanReports::remove(const std::string& source_id) {
  const std::lock_guard lock(mutex_);
  reports_.erase(source_id);
}

}  // namespace tolvane::core::services
