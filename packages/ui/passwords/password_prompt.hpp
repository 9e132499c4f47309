#pragma once

// How the password service's questions reach the window that asked: each question becomes a
// `PasswordPromptRequest` on one unbounded channel that the frame loop drains, and its answer
// travels back on the request's own one-shot channel.

#include <memory>
#include <optional>
#include <string>

#include "core/services/password_prompt_handler.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::ui::passwords {

// What the prompt answers: the typed password with the save-to-library choice, or none (cancel).
using PasswordReply = std::optional<core::services::PasswordAnswer>;

// A question for an archive password. Move-only; dropping it unanswered closes its reply, which
// the asking side takes as no password.
struct PasswordPromptRequest {
  // The comic whose archive is locked: a "reader" request goes to that comic's reader.
  std::string comic_id;
  // Shown in the prompt.
  std::string comic_name;
  // The window that asked: "library" or "reader".
  std::string context;
  // The failure of the previous attempt, shown with the prompt.
  std::optional<std::string> previous_error;
  platform::runtime::OneshotSender<PasswordReply> reply;
};

using PromptSender = platform::runtime::ChannelSender<PasswordPromptRequest>;
using PromptReceiver = platform::runtime::ChannelReceiver<PasswordPromptRequest>;

// Sends one request through `sender` (a copy of the sending side); the receiver of its reply, or
// none when the frame loop is gone. Any thread.
[[nodiscard]] std::optional<platform::runtime::OneshotReceiver<PasswordReply>> request_password(
    PromptSender sender, std::string comic_id, std::string comic_name, std::string context,
    std::optional<std::string> previous_error);

// Answers `request` with `answer` and drops it; an answer nobody waits for any more is dropped.
void respond(PasswordPromptRequest request, PasswordReply answer);

// The prompt pending in one window. UI thread only.
struct PasswordPromptState {
  // What the user has typed so far.
  std::string password;
  // The request being answered; taken out when the dialog answers it.
  std::optional<PasswordPromptRequest> request;
  // The dialog's save-to-library switch.
  bool save_to_library = true;

  // Makes `request` the pending one, creating the state when absent: a request pending before is
  // dropped unanswered, the typed text cleared and the switch on.
  static void store(std::optional<PasswordPromptState>& state, PasswordPromptRequest request);
};

// The handler the UI registers with the password service for the contexts "library" and
// "reader": every question becomes a request on the prompt channel, and the task waits for its
// reply. Shared by the service's tasks; safe for concurrent use.
class ChannelPasswordPromptHandler final : public core::services::PasswordPromptHandler {
 public:
  explicit ChannelPasswordPromptHandler(PromptSender sender) : sender_(std::move(sender)) {}

  [[nodiscard]] platform::runtime::Task<PasswordReply> prompt(std::string comic_id,
                                                              std::string comic_name,
                                                              std::string context) override;
  [[nodiscard]] platform::runtime::Task<PasswordReply> prompt_with_error(
      std::string comic_id, std::string comic_name, std::string context,
      std::string error) override;

 private:
  [[nodiscard]] platform::runtime::Task<PasswordReply> ask(std::string comic_id,
                                                           std::string comic_name,
                                                           std::string context,
                                                           std::optional<std::string> error);

  const PromptSender sender_;
};

}  // namespace tolvane::ui::passwords
