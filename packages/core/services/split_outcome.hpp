#pragma once

// What a split of a folder comic reports: why the comic cannot be split, or how many comics its
// children became; and the messages the split dialog's two background tasks send it. Plain
// values.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/runtime/channel.hpp"

namespace tolvane::core::services {

enum class SplitRejectionKind : std::uint8_t {
  NotFound,
  NotAFolder,
  NotLocal,
  ImageFolder,
  NoCandidates,
  Storage,
};

// Why a comic cannot be split. `error` is the cause of Storage (a listing, file-system or
// database step that failed), empty otherwise.
struct SplitRejection {
  SplitRejectionKind kind = SplitRejectionKind::NotFound;
  std::string error;

  friend bool operator==(const SplitRejection&, const SplitRejection&) = default;
};

// The code the dialog logs and turns into its notice: "not_found", "not_a_folder", "not_local",
// "image_folder", "no_candidates", "storage".
[[nodiscard]] std::string_view split_rejection_code(SplitRejectionKind kind);

struct SplitOutcome {
  // Entries of the folder that could each become a comic.
  std::uint64_t candidates = 0;
  // Comics the scan of the target source stored as new.
  std::uint64_t added = 0;
  // The target source's other comics (stored before the split).
  std::uint64_t already_present = 0;

  friend bool operator==(const SplitOutcome&, const SplitOutcome&) = default;
};

// The preview's answer: how many comics the split of this comic would make.
struct SplitPreview {
  std::string comic_id;
  std::string comic_name;
  std::uint64_t candidate_count = 0;

  friend bool operator==(const SplitPreview&, const SplitPreview&) = default;
};

using SplitMessage = std::variant<SplitPreview, SplitRejection, SplitOutcome>;
using SplitMessageSender = platform::runtime::ChannelSender<SplitMessage>;

}  // namespace tolvane::core::services
