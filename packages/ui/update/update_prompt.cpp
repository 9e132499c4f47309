/*
 * Runs the update check on a detached thread and turns its result into the status the prompt
 * shows. The constructor starts the first check; the thread sends its result through a channel,
 * and poll moves it into status_ on the caller's side, so the thread never touches the prompt
 * itself. The status stays at Checking until poll has taken the result, and start_check does
 * nothing during that time.
 */
#include "ui/update/update_prompt.hpp"

#include <system_error>
#include <utility>

#include "platform/logging/log.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::ui::update {
namespace {

constexpr std::string_view kLogTarget = "tolvane_ui::update";

UpdateStatus status_for(UpdateCheckResult result) {
  return std::visit(
      [](auto&& value) -> UpdateStatus {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, UpdateCheckResult::Downloaded>) {
          return {UpdateStatus::Ready{std::move(value.version)}};
        } else if constexpr (std::is_same_v<Value, UpdateCheckResult::NoUpdate>) {
          return {UpdateStatus::UpToDate{}};
        } else if constexpr (std::is_same_v<Value, UpdateCheckResult::NotInstalled>) {
          return {UpdateStatus::NotInstalled{}};
        } else {
          // Takes Failed as the one alternative left; a new alternative in the variant would land
          // here too and compile only if it has an error member.
          return {UpdateStatus::Failed{std::move(value.error)}};
        }
      },
      std::move(result.value));
}

}  // namespace

UpdatePrompt::UpdatePrompt(UpdateHooks hooks, const RepaintRequest& repaint)
    : UpdatePrompt(std::move(hooks), repaint, platform::runtime::make_channel<UpdateCheckResult>()) {}

UpdatePrompt::UpdatePrompt(UpdateHooks hooks, const RepaintRequest& repaint, ResultChannel channel)
    : result_tx_(std::move(channel.first)),
      result_rx_(std::move(channel.second)),
      hooks_(std::move(hooks)) {
  start_check(repaint);
}

void UpdatePrompt::start_check(const RepaintRequest& repaint) {
  if (std::holds_alternative<UpdateStatus::Checking>(status_.value)) return;
  status_ = {UpdateStatus::Checking{}};
  try {
    // The closure owns copies of the sender, the hooks and the repaint and does not capture this,
    // so the thread may outlive the prompt. The repaint follows the send so that the frame it
    // brings can poll the result.
    platform::threads::start_thread(
        "update-check", [sender = result_tx_, hooks = hooks_, repaint]() mutable {
          // A prompt dropped meanwhile has closed the channel: the result goes unseen.
          sender.send((*hooks.check)());
          if (repaint) repaint();
        })
        .detach();
  } catch (const std::system_error& error) {
    platform::logging::log_warn(kLogTarget, "Failed to spawn update check: {}", error.what());
    // Without a thread no result will come; back at Idle, a later start_check can try again.
    status_ = {UpdateStatus::Idle{}};
  }
}

void UpdatePrompt::poll() {
  while (std::optional<UpdateCheckResult> result = result_rx_.try_recv()) {
    status_ = status_for(std::move(*result));
  }
}

void UpdatePrompt::apply_and_restart() {
  // Blocks the calling thread. A successful apply ends the process inside the call, so the line
  // after it is reached only on failure; status_ stays as it was.
  const std::string error = (*hooks_.apply)();
  platform::logging::log_error(kLogTarget, "Failed to apply update: {}", error);
}

}  // namespace tolvane::ui::update
