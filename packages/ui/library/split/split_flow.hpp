#pragma once

// Splitting a folder comic from its card's menu: a background preview counts the comics its
// children would make, a confirmation dialog shows the count, the background split runs on
// confirmation, and a notice at the bottom of the window reports the result or why the comic
// cannot be split, for 5 seconds or until closed.
//
// `SplitState` lives in the library view. Everything here runs on the UI thread inside the main
// window's frame, except the two tasks, which hold clones of the sender and the container and
// reach the view only through the channel.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/services/split_outcome.hpp"
#include "core/state/app_state.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library::split {

inline constexpr std::string_view kSplitLogTarget = "tolvane_ui::library::split";
inline constexpr std::string_view kSplitDialogId = "split-comic";
inline constexpr std::string_view kSplitNoticeId = "library-split-notice";
inline constexpr float kSplitDialogWidth = 320;
inline constexpr float kSplitNameGap = 4;
inline constexpr float kSplitBodyGap = 2;
inline constexpr float kSplitDetailGap = 6;
inline constexpr float kSplitTextSize = 13;
inline constexpr float kSplitDetailSize = 12;

// The split waiting for the user's confirmation.
struct PendingSplit {
  std::string comic_id;
  std::string comic_name;
  std::uint64_t candidate_count = 0;

  friend bool operator==(const PendingSplit&, const PendingSplit&) = default;
};

struct SplitState {
  SplitState();

  core::services::SplitMessageSender messages_tx;
  platform::runtime::ChannelReceiver<core::services::SplitMessage> messages_rx;
  std::optional<PendingSplit> pending;
  std::optional<std::string> notice;
  std::optional<std::chrono::steady_clock::time_point> notice_since;

 private:
  using Channel = std::pair<core::services::SplitMessageSender,
                            platform::runtime::ChannelReceiver<core::services::SplitMessage>>;
  explicit SplitState(Channel channel);
};

// What the frame gives a split task: the container, the runtime and how to ask for a frame.
// Without a container or a runtime (views drawn in tests) nothing starts.
struct SplitContext {
  const std::shared_ptr<core::state::AppState>& app_state;
  const std::shared_ptr<platform::runtime::Runtime>& runtime;
  const std::function<void()>& repaint;
};

// Starts the preview of the comic's split; its answer arrives through the channel. Returns at
// once.
void spawn_split_preview(SplitState& state, std::string comic_id, std::string comic_name,
                         const SplitContext& context);

// Starts the split of the comic; its one outcome or rejection arrives through the channel.
void spawn_split_apply(SplitState& state, std::string comic_id, const SplitContext& context);

// The notice text of a rejection in the current language.
[[nodiscard]] std::string split_rejection_notice(const core::services::SplitRejection& rejection);
// The notice text of a finished split: the comics its children became, or that there were none.
[[nodiscard]] std::string split_outcome_notice(const core::services::SplitOutcome& outcome);

// Once per frame, early: takes every message that came, in order (a preview becomes the pending
// split, a rejection or an outcome the notice, set at `now`, with one frame asked for just after
// it expires), then drops a notice set more than 5 seconds before `now`. Whether an outcome came:
// each one follows the comic's removal, so the library changed.
bool take_split_outcome(
    SplitState& state, std::chrono::steady_clock::time_point now,
    const std::function<void(std::chrono::steady_clock::duration)>& repaint_after);

// The notice, while there is one: the row with its close button above the window's bottom
// centre, in the layer above the dialogs; while a dialog is open it takes no pointer input.
void show_split_notice(SplitState& state, const theme::ThemePalette& palette);

// The confirmation while a split is pending; the comic id when "Split" was clicked in this frame
// (the pending split is then gone, as it is after "Cancel").
[[nodiscard]] std::optional<std::string> show_split_confirm(SplitState& state,
                                                            const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::split
