/*
 * Carries a password question from a service task to the UI and the answer back. `ask` sends a
 * request holding the reply's sending end and suspends on the receiving end; the UI stores the
 * request in a `PasswordPromptState` and later passes it to `respond`. A request destroyed without
 * an answer also wakes the waiting task, with no password.
 */
#include "ui/passwords/password_prompt.hpp"

#include <utility>

namespace tolvane::ui::passwords {

using platform::runtime::OneshotReceiver;
using platform::runtime::Task;

std::optional<OneshotReceiver<PasswordReply>> request_password(
    PromptSender sender, std::string comic_id, std::string comic_name, std::string context,
    std::optional<std::string> previous_error) {
  // The sending end travels inside the request while the asker keeps the receiving end.
  auto [reply, answer] = platform::runtime::make_oneshot<PasswordReply>();
  if (!sender.send(PasswordPromptRequest{std::move(comic_id), std::move(comic_name),
                                          std::move(context), std::move(previous_error),
                                          std::move(reply)})) {
    return std::nullopt;
  }
  // A structured binding isn't moved implicitly on return, so the move has to be spelled out.
  return std::move(answer);
}

void respond(PasswordPromptRequest request, PasswordReply answer) {
  (void)request.reply.send(std::move(answer));
}

void PasswordPromptState::store(std::optional<PasswordPromptState>& state,
                                PasswordPromptRequest request) {
  if (!state) state.emplace();
  state->password.clear();
  // Replacing the request destroys the earlier one together with its reply sender, which ends the
  // wait of the task that asked it.
  state->request.emplace(std::move(request));
  state->save_to_library = true;
}

Task<PasswordReply> ChannelPasswordPromptHandler::prompt(std::string comic_id,
                                                         std::string comic_name,
                                                         std::string context) {
  co_return co_await ask(std::move(comic_id), std::move(comic_name), std::move(context),
                         std::nullopt);
}

Task<PasswordReply> ChannelPasswordPromptHandler::prompt_with_error(std::string comic_id,
                                                                    std::string comic_name,
                                                                    std::string context,
                                                                    std::string error) {
  co_return co_await ask(std::move(comic_id), std::move(comic_name), std::move(context),
                         std::move(error));
}

// The strings are taken by value so that the coroutine's frame owns them, whatever the caller does
// with its own.
Task<PasswordReply> ChannelPasswordPromptHandler::ask(std::string comic_id, std::string comic_name,
                                                      std::string context,
                                                      std::optional<std::string> error) {
  // Passing `sender_` by value copies it, so calls running at the same time each send through
  // their own copy.
  auto answer = request_password(sender_, std::move(comic_id), std::move(comic_name),
                                 std::move(context), std::move(error));
  if (!answer) co_return std::nullopt;
  // Nothing when the request was dropped unanswered (a newer one replaced it, or the window
  // closed).
  std::optional<PasswordReply> reply = co_await answer->receive();
  // Two layers of optional meet here: the outer is empty when the request was dropped, the inner
  // when the user cancelled. Both come out as no password.
  co_return reply ? std::move(*reply) : std::nullopt;
}

}  // namespace tolvane::ui::passwords
