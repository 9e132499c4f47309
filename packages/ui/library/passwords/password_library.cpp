/*
 * Runs the password library's list, add, update and delete as tasks and folds their results into
 * the page's state. Each action spawns an operation and `start` marks the state busy; the task
 * makes the repository call on the blocking pool and sends one message. `poll_password_library`
 * takes that message, clears busy and applies it by its type. A successful save or delete only
 * marks the list as not loaded, so that the next `load_password_library` reads it again. Tasks
 * never touch the state: they share only the message channel and the end flag with it.
 */
#include "ui/library/passwords/password_library.hpp"

#include <expected>
#include <utility>

#include <fmt/format.h>

namespace tolvane::ui::library::passwords {
namespace {

using domain::entities::ArchivePassword;
using platform::runtime::OneshotSender;
using Message = PasswordLibraryMessage;

// Sets its flag when destroyed with the task's frame, after the task ran to its end or without
// its ever running.
class EndMark {
 public:
  explicit EndMark(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
  // Moving empties the source's pointer, so only the final holder, the one in the task's frame,
  // sets the flag.
  EndMark(EndMark&&) noexcept = default;
  EndMark& operator=(EndMark&&) = delete;
  EndMark(const EndMark&) = delete;
  EndMark& operator=(const EndMark&) = delete;
  ~EndMark() {
    // The release pairs with the acquire load in `poll_password_library`: a poll that sees the
    // flag also sees a message sent before it.
    if (ended_) ended_->store(true, std::memory_order_release);
  }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
};

// `call` on the blocking pool, its message sent (a throw sends the operation's failure), then
// the window woken. Nothing is sent when the task never ran; its end is marked all the same.
template <typename Call>
platform::runtime::Task<void> run_operation(PasswordOperation operation, Call call,
                                            OneshotSender<Message> sender,
                                            std::function<void()> repaint, [[maybe_unused]] EndMark end) {
  auto job = platform::runtime::spawn_blocking(std::move(call));
  std::expected<Message, platform::runtime::TaskError> done = co_await std::move(job);
  (void)sender.send(done ? std::move(*done) : operation_failure(operation, done.error().message));
  // Woken after the send, so that the frame this brings about can find the message.
  if (repaint) repaint();
}

template <typename Call>
RunningOperation spawn_operation(const PasswordTasks& tasks, PasswordOperation operation,
                                 Call call) {
  auto [sender, receiver] = platform::runtime::make_oneshot<Message>();
  // Owned jointly by the task and the returned operation, so either may go first.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  (void)tasks.runtime->spawn(run_operation(operation, std::move(call), std::move(sender),
                                           tasks.repaint, EndMark(ended)));
  return {std::move(receiver), std::move(ended)};
}

PasswordOperation save_operation(const PasswordToSave& password) {
  return password.editing_id ? PasswordOperation::kUpdate : PasswordOperation::kAdd;
}

// Callers check `busy` first: the emplace would drop the receiver of an operation still running,
// and its result with it.
void start(PasswordLibraryState& state, PasswordOperation operation, RunningOperation running) {
  state.busy = true;
  state.running = operation;
  state.receiver.emplace(std::move(running));
}

void apply(PasswordLibraryState& state, PasswordsLoaded& loaded) {
  // Set on failure too, or `load_password_library` would start a new list at each call while
  // listing fails. The old entries stay beside the error.
  state.loaded = true;
  if (loaded.result) {
    state.entries = std::move(*loaded.result);
    state.error.reset();
  } else {
    state.error = std::move(loaded.result.error());
  }
}

void apply(PasswordLibraryState& state, PasswordSaved& saved) {
  if (saved.result) {
    state.editor.reset();
    // Makes the next load read the list again although the revision may be unchanged.
    state.loaded = false;
    state.error.reset();
  } else if (state.editor) {
    // The editor stays open with what was typed. If it was cancelled while the save ran, the error
    // goes to the page instead.
    state.editor->error = std::move(saved.result.error());
  } else {
    state.error = std::move(saved.result.error());
  }
}

void apply(PasswordLibraryState& state, PasswordDeleted& deleted) {
  // The confirmation goes away on failure as well; the error is then kept in the page's state.
  state.pending_delete.reset();
  if (deleted.result) {
    state.loaded = false;
    state.error.reset();
  } else {
    state.error = std::move(deleted.result.error());
  }
}

}  // namespace

// Gives the message type the operation itself would have sent, so a failure takes the same `apply`
// path as a result. A delete with reason "disk full" gives "Failed to delete archive password:
// disk full".
PasswordLibraryMessage operation_failure(PasswordOperation operation, std::string_view reason) {
  switch (operation) {
    case PasswordOperation::kList:
      return PasswordsLoaded{
          std::unexpected(fmt::format("Failed to list archive passwords: {}", reason))};
    case PasswordOperation::kAdd:
      return PasswordSaved{std::unexpected(fmt::format("Failed to add archive password: {}", reason))};
    case PasswordOperation::kUpdate:
      return PasswordSaved{
          std::unexpected(fmt::format("Failed to update archive password: {}", reason))};
    case PasswordOperation::kDelete:
      break;
  }
  return PasswordDeleted{
      std::unexpected(fmt::format("Failed to delete archive password: {}", reason))};
}

RunningOperation spawn_list_passwords(const PasswordTasks& tasks) {
  // The call holds its own copy of the repository handle, since it may run after `tasks` is gone.
  return spawn_operation(tasks, PasswordOperation::kList, [repository = tasks.repository] {
    return Message{PasswordsLoaded{repository->list()}};
  });
}

RunningOperation spawn_save_password(const PasswordTasks& tasks, PasswordToSave password) {
  // Read before `password` is moved into the call below.
  const PasswordOperation operation = save_operation(password);
  return spawn_operation(
      tasks, operation, [repository = tasks.repository, password = std::move(password)] {
        if (!password.editing_id) {
          return Message{
              PasswordSaved{repository->add(ArchivePassword::create(password.label, password.password))}};
        }
        return Message{
            PasswordSaved{repository->update(*password.editing_id, password.label, password.password)}};
      });
}

RunningOperation spawn_delete_password(const PasswordTasks& tasks, std::string id) {
  return spawn_operation(tasks, PasswordOperation::kDelete,
                         [repository = tasks.repository, id = std::move(id)] {
                           return Message{PasswordDeleted{repository->delete_password(id)}};
                         });
}

void poll_password_library(PasswordLibraryState& state) {
  if (!state.receiver) return;
  RunningOperation& running = *state.receiver;
  std::optional<Message> message = running.receiver.try_receive();
  if (!message) {
    // No message and no end mark means the task is still under way, so a later poll tries again.
    // The flag is read after the first receive, and the task may have sent and ended in between,
    // hence the second receive.
    if (!running.ended->load(std::memory_order_acquire)) return;
    // A message sent just before the end is there now.
    message = running.receiver.try_receive();
    // With no message to tell what ended, the kind recorded by `start` picks the failure.
    if (!message) message = operation_failure(state.running, kEndedWithoutResult);
  }
  // `running` refers into the receiver and must not be used past this point; the message is
  // already held apart.
  state.receiver.reset();
  state.busy = false;
  std::visit([&](auto& result) { apply(state, result); }, *message);
}

void load_password_library(PasswordLibraryState& state, const PasswordTasks& tasks,
                           std::uint64_t revision) {
  if (state.busy) return;
  if (state.loaded && state.loaded_revision == revision) return;
  // Recorded at the start, not on arrival: if a list starts at revision 4 and the revision becomes
  // 5 meanwhile, the next call after the result compares 4 with 5 and lists again.
  state.loaded_revision = revision;
  start(state, PasswordOperation::kList, spawn_list_passwords(tasks));
}

void apply_editor_outcome(PasswordLibraryState& state, EditorOutcome outcome,
                          const PasswordTasks& tasks) {
  switch (outcome) {
    case EditorOutcome::kNone:
      return;
    case EditorOutcome::kCancel:
    case EditorOutcome::kClose:
      // This does not stop a save already running; its result still arrives through the poll.
      state.editor.reset();
      return;
    case EditorOutcome::kSave:
      break;
  }
  // A save clicked while another operation runs is ignored, and the editor stays open for another
  // try.
  if (state.busy || !state.editor) return;
  std::optional<PasswordToSave> password = check_password_input(*state.editor);
  if (!password) return;
  // Taken before the move, because the order in which call arguments are evaluated is not fixed.
  const PasswordOperation operation = save_operation(*password);
  start(state, operation, spawn_save_password(tasks, std::move(*password)));
}

void apply_delete_outcome(PasswordLibraryState& state, widgets::DialogButtonClicks clicks,
                          const PasswordTasks& tasks) {
  if (clicks.cancel) {
    // Only the confirmation is withdrawn; a delete already started goes on.
    state.pending_delete.reset();
    return;
  }
  if (!clicks.confirm || state.busy || !state.pending_delete) return;
  // `pending_delete` stays set while the delete runs and is cleared when its result is applied.
  start(state, PasswordOperation::kDelete, spawn_delete_password(tasks, *state.pending_delete));
}

}  // namespace tolvane::ui::library::passwords
