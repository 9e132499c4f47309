#pragma once

// What an import of dropped or picked paths reports: per path, the comic it added or found
// stored, or why it was refused; per drop or pick, the counts and the refusals in path order,
// which the library window's notice shows by their distinct codes. Plain values; pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/entities/comic.hpp"
#include "platform/runtime/channel.hpp"

namespace tolvane::core::services {

enum class ImportRejectionKind : std::uint8_t { PathUnreadable, IsSource, Unrecognized, Storage };

// Why one path was not imported. `error` is the resolution's text for PathUnreadable and the
// database's for Storage, empty otherwise.
struct ImportRejection {
  ImportRejectionKind kind = ImportRejectionKind::Unrecognized;
  std::string error;

  friend bool operator==(const ImportRejection&, const ImportRejection&) = default;
};

// The code the library window turns into its text: "unreadable", "is_source", "unrecognized",
// "storage".
[[nodiscard]] std::string_view import_rejection_code(ImportRejectionKind kind);

// The form log lines show: the variant's name, with the carried text in parentheses for
// PathUnreadable and Storage ("PathUnreadable(No such file or directory (os error 2))").
[[nodiscard]] std::string import_rejection_log_form(const ImportRejection& rejection);

// The path became a new single source with this comic.
struct ImportAdded {
  domain::entities::Comic comic;
};
// A single source of the path already holds this comic; nothing was written.
struct ImportExisting {
  domain::entities::Comic comic;
};

using ImportItemResult = std::variant<ImportAdded, ImportExisting, ImportRejection>;

// The result of one import task.
struct ImportOutcome {
  std::uint64_t added = 0;
  std::uint64_t existing = 0;
  // One per refused path, in the order of the paths.
  std::vector<ImportRejection> failures;

  friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

using ImportOutcomeSender = platform::runtime::ChannelSender<ImportOutcome>;

[[nodiscard]] ImportOutcome collect_import_outcome(const std::vector<ImportItemResult>& results);

// The codes of the outcome's failures, each once, in the order it first occurs.
[[nodiscard]] std::vector<std::string_view> import_failure_codes(const ImportOutcome& outcome);

}  // namespace tolvane::core::services
