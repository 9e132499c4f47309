/*
 * Splits a comic in two background steps with a question between them. A preview task reports
 * either the number of candidates, which becomes the pending question, or a rejection, which
 * becomes a notice. Confirming the question hands the comic's id back to the caller for the apply
 * task, whose outcome returns over the same channel as the preview's. `take_split_outcome` is the
 * one reader of that channel, and it also removes a notice whose time is up.
 */
#include "ui/library/split/split_flow.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <variant>

#include "platform/logging/log.hpp"
#include "ui/library/import.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"

namespace tolvane::ui::library::split {
namespace {

using core::services::SplitMessage;
using core::services::SplitOutcome;
using core::services::SplitPreview;
using core::services::SplitRejection;
using core::services::SplitRejectionKind;

// A missing comic and a storage error share the general text; the log line in `take_split_outcome`
// still tells them apart by code.
std::string_view rejection_key(SplitRejectionKind kind) {
  switch (kind) {
    case SplitRejectionKind::NotAFolder:
      return "split.reject_not_a_folder";
    case SplitRejectionKind::NotLocal:
      return "split.reject_not_local";
    case SplitRejectionKind::ImageFolder:
      return "split.reject_image_folder";
    case SplitRejectionKind::NoCandidates:
      return "split.reject_no_candidates";
    case SplitRejectionKind::NotFound:
    case SplitRejectionKind::Storage:
      break;
  }
  return "split.reject_failed";
}

// Text and time are set together: a new notice replaces the old one and starts its time afresh.
void set_notice(SplitState& state, std::string text, std::chrono::steady_clock::time_point now) {
  state.notice = std::move(text);
  state.notice_since = now;
}

}  // namespace

SplitState::SplitState() : SplitState(platform::runtime::make_channel<SplitMessage>()) {}

// The public constructor delegates here so that both ends come from a single `make_channel` call.
SplitState::SplitState(Channel channel)
    : messages_tx(std::move(channel.first)), messages_rx(std::move(channel.second)) {}

void spawn_split_preview(SplitState& state, std::string comic_id, std::string comic_name,
                         const SplitContext& context) {
  // Without the app state or the runtime no task starts, so no message and no notice will follow.
  if (!context.app_state || !context.runtime) return;
  (void)context.runtime->spawn(core::services::split_preview_task(
      context.app_state->source_service(), std::move(comic_id), std::move(comic_name),
      state.messages_tx, context.repaint));
}

void spawn_split_apply(SplitState& state, std::string comic_id, const SplitContext& context) {
  if (!context.app_state || !context.runtime) return;
  (void)context.runtime->spawn(core::services::split_apply_task(
      context.app_state->source_service(), std::move(comic_id), state.messages_tx,
      context.repaint));
}

std::string split_rejection_notice(const SplitRejection& rejection) {
  return std::string(texts::ui_text(rejection_key(rejection.kind)).view());
}

std::string split_outcome_notice(const SplitOutcome& outcome) {
  // Sources already present count as done: 2 added and 3 present report 5, and a repeated split
  // that adds nothing still reports those 5. Only 0 and 0 gives the "none" text.
  const std::uint64_t count = outcome.added + outcome.already_present;
  if (count == 0) return std::string(texts::ui_text("split.notice_none").view());
  return texts::ui_text_with("split.notice_done", {"count"}, {std::to_string(count)});
}

// Returns true only when an apply task has reported, even if it added nothing; previews and
// rejections leave it false.
bool take_split_outcome(
    SplitState& state, std::chrono::steady_clock::time_point now,
    const std::function<void(std::chrono::steady_clock::duration)>& repaint_after) {
  bool changed = false;
  bool noticed = false;
  // Empties the queue in one frame. Of several notices the last one stays, and a later preview
  // replaces a question still open.
  while (std::optional<SplitMessage> message = state.messages_rx.try_recv()) {
    if (auto* preview = std::get_if<SplitPreview>(&*message)) {
      state.pending = PendingSplit{std::move(preview->comic_id), std::move(preview->comic_name),
                                   preview->candidate_count};
    } else if (auto* rejection = std::get_if<SplitRejection>(&*message)) {
      platform::logging::log_debug(kSplitLogTarget, "Split rejected: \"{}\"",
                                   core::services::split_rejection_code(rejection->kind));
      set_notice(state, split_rejection_notice(*rejection), now);
      noticed = true;
    } else if (auto* outcome = std::get_if<SplitOutcome>(&*message)) {
      set_notice(state, split_outcome_notice(*outcome), now);
      noticed = true;
      changed = true;
    }
  }
  if (noticed) {
    // An idle window draws no frame by itself: the notice asks for the one that removes it.
    if (repaint_after) repaint_after(kNoticeDuration + kNoticeExpiryMargin);
  } else if (state.notice_since && now - *state.notice_since > kNoticeDuration) {
    // The age must exceed `kNoticeDuration`; at exactly that age the notice stays, which is why
    // the frame requested above comes a margin later.
    state.notice.reset();
    state.notice_since.reset();
  }
  return changed;
}

void show_split_notice(SplitState& state, const theme::ThemePalette& palette) {
  if (!state.notice) return;
  const std::string text = *state.notice;
  if (library_notice(kSplitNoticeId, text, NoticeLayer::kAboveDialogs, palette)) {
    state.notice.reset();
    state.notice_since.reset();
  }
}

std::optional<std::string> show_split_confirm(SplitState& state,
                                              const theme::ThemePalette& palette) {
  if (!state.pending) return std::nullopt;
  // Refers into `state.pending`, so it must not be used once that is reset; the reset waits until
  // the dialog has been drawn.
  const PendingSplit& pending = *state.pending;
  const widgets::DialogButtonClicks clicks = widgets::show_modal_dialog(
      kSplitDialogId, kSplitDialogWidth, widgets::kModalCardMargin, palette, [&] {
        widgets::alert_header("split", texts::ui_text("split.title"), palette);
        widgets::add_space(kSplitNameGap);
        widgets::internal::strong_label(pending.comic_name, kSplitTextSize, palette.text);
        widgets::add_space(kSplitBodyGap);
        widgets::internal::wrapped_label(
            texts::ui_text_with("split.body", {"count"}, {std::to_string(pending.candidate_count)}),
            kSplitTextSize, palette.text_secondary);
        widgets::add_space(kSplitDetailGap);
        widgets::internal::wrapped_label(texts::ui_text("split.detail"), kSplitDetailSize,
                                         palette.text_secondary);
        return widgets::dialog_buttons(texts::ui_text("alert.cancel"),
                                       texts::ui_text("split.confirm"),
                                       widgets::ButtonVariant::kPrimary, true, palette);
      });
  if (clicks.confirm) {
    // The id is moved out before the reset destroys it. Confirm is tested first, so it wins if
    // both clicks are reported.
    std::string comic_id = std::move(state.pending->comic_id);
    state.pending.reset();
    return comic_id;
  }
  if (clicks.cancel) state.pending.reset();
  return std::nullopt;
}

}  // namespace tolvane::ui::library::split
