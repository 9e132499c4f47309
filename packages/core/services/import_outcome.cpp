/*
 * Folds the results of single paths into counts and a list of refusals, and turns refusal kinds
 * into text. Log names and window codes come from two separate switches, so a new kind needs an
 * entry in both.
 */
#include "core/services/import_outcome.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tolvane::core::services {

namespace {

std::string_view rejection_name(ImportRejectionKind kind) {
  switch (kind) {
    case ImportRejectionKind::PathUnreadable:
      return "PathUnreadable";
    case ImportRejectionKind::IsSource:
      return "IsSource";
    case ImportRejectionKind::Unrecognized:
      return "Unrecognized";
    case ImportRejectionKind::Storage:
      return "Storage";
  }
  // Only a value outside the enumerators gets here. Without a default label, compilers that check
  // switches can warn about a kind that was added but not handled.
  return "Unrecognized";
}

}  // namespace

std::string_view import_rejection_code(ImportRejectionKind kind) {
  switch (kind) {
    case ImportRejectionKind::PathUnreadable:
      return "unreadable";
    case ImportRejectionKind::IsSource:
      return "is_source";
    case ImportRejectionKind::Unrecognized:
      return "unrecognized";
    case ImportRejectionKind::Storage:
      return "storage";
  }
  return "unrecognized";
}

std::string import_rejection_log_form(const ImportRejection& rejection) {
  const std::string_view name = rejection_name(rejection.kind);
  if (rejection.kind == ImportRejectionKind::PathUnreadable ||
      rejection.kind == ImportRejectionKind::Storage) {
    // Storage with the error "disk full" becomes "Storage(disk full)", while IsSource stays
    // "IsSource".
    return fmt::format("{}({})", name, rejection.error);
  }
  return std::string(name);
}

ImportOutcome collect_import_outcome(const std::vector<ImportItemResult>& results) {
  ImportOutcome outcome;
  for (const ImportItemResult& result : results) {
    if (std::holds_alternative<ImportAdded>(result)) {
      ++outcome.added;
    } else if (std::holds_alternative<ImportExisting>(result)) {
      ++outcome.existing;
    } else {
      // A refusal is the only alternative left at this point. With a fourth one in the variant,
      // std::get would throw here.
      outcome.failures.push_back(std::get<ImportRejection>(result));
    }
  }
  return outcome;
}

std::vector<std::string_view> import_failure_codes(const ImportOutcome& outcome) {
  std::vector<std::string_view> codes;
  for (const ImportRejection& failure : outcome.failures) {
    const std::string_view code = import_rejection_code(failure.kind);
    // Storage, IsSource, Storage gives "storage", "is_source". The linear search is cheap because
    // the list never outgrows the few distinct codes, and the views point to literals, so they
    // outlive the outcome.
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return codes;
}

}  // namespace tolvane::core::services
