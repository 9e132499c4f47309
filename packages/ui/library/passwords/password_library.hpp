#pragma once

// The password library page's state and what the page does each frame besides drawing: taking in
// the result of its one running operation, starting the list's load, and acting on what its two
// dialogs report. Every storage operation is a task on the runtime's blocking pool over the
// repository handle, with a one-shot of its own whose receiving end the page keeps; the page
// never touches the database or the cipher itself.
//
// UI thread; the tasks run on the runtime and wake the window when they have sent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "domain/entities/archive_password.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "persistence/result.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/passwords/password_dialogs.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/widgets/form_widgets.hpp"

namespace tolvane::ui::library::passwords {

// The reason given for an operation that ended without sending its result.
inline constexpr std::string_view kEndedWithoutResult = "the operation ended without a result";

struct PasswordsLoaded {
  persistence::Result<std::vector<domain::entities::ArchivePassword>> result;
};
struct PasswordSaved {
  persistence::Result<void> result;
};
struct PasswordDeleted {
  persistence::Result<void> result;
};
using PasswordLibraryMessage = std::variant<PasswordsLoaded, PasswordSaved, PasswordDeleted>;

enum class PasswordOperation : std::uint8_t { kList, kAdd, kUpdate, kDelete };

// The failure of `operation` for `reason`, worded as the repository words its own failures
// ("Failed to list archive passwords: {}", ...).
[[nodiscard]] PasswordLibraryMessage operation_failure(PasswordOperation operation,
                                                       std::string_view reason);

// The receiving end of one operation, and the mark its task sets when it ends, having sent or
// not (a task that never ran ends with its frame).
struct RunningOperation {
  platform::runtime::OneshotReceiver<PasswordLibraryMessage> receiver;
  std::shared_ptr<const std::atomic<bool>> ended;
};

struct PasswordLibraryState {
  // The running operation, while one runs; at most one.
  std::optional<RunningOperation> receiver;
  PasswordOperation running = PasswordOperation::kList;
  // In the repository's order, passwords in clear (masked only on screen).
  std::vector<domain::entities::ArchivePassword> entries;
  // The page's error line.
  std::optional<std::string> error;
  // The add or edit dialog, while open.
  std::optional<PasswordEditorState> editor;
  // The id whose delete confirmation is open.
  std::optional<std::string> pending_delete;
  // Shown in clear; never cleared.
  std::unordered_set<std::string> revealed_ids;
  // Loaded, successfully or not, since the last change.
  bool loaded = false;
  // The library revision the list was last asked for at; none before the first load.
  std::optional<std::uint64_t> loaded_revision;
  bool busy = false;
  scrolling::ScrollState scroll;
};

// Where the page's tasks run, over what, and whom they wake when they have sent.
struct PasswordTasks {
  std::shared_ptr<const persistence::repositories::ArchivePasswordRepository> repository;
  std::shared_ptr<platform::runtime::Runtime> runtime;
  std::function<void()> repaint;
};

// The three tasks: each calls the repository on the blocking pool, sends its message on its own
// one-shot (a call that throws sends the operation's failure) and asks for a repaint.
[[nodiscard]] RunningOperation spawn_list_passwords(const PasswordTasks& tasks);
[[nodiscard]] RunningOperation spawn_save_password(const PasswordTasks& tasks,
                                                   PasswordToSave password);
[[nodiscard]] RunningOperation spawn_delete_password(const PasswordTasks& tasks, std::string id);

// Takes the running operation's message without waiting and applies it; an operation that ended
// without one is applied as its failure for `kEndedWithoutResult`. Either way `busy` ends.
void poll_password_library(PasswordLibraryState& state);
// Starts the list's load when nothing runs and it is not loaded, or was loaded before the
// library's `revision` (a password saved from a prompt, a use recorded while reading).
void load_password_library(PasswordLibraryState& state, const PasswordTasks& tasks,
                           std::uint64_t revision);
// Cancel and close drop the editor; save, unless an operation runs, checks the input and starts
// the save.
void apply_editor_outcome(PasswordLibraryState& state, EditorOutcome outcome,
                          const PasswordTasks& tasks);
// Cancel closes the confirmation (a running delete still ends and is applied); confirm, unless an
// operation runs, starts the delete and leaves the confirmation open until its result.
void apply_delete_outcome(PasswordLibraryState& state, widgets::DialogButtonClicks clicks,
                          const PasswordTasks& tasks);

}  // namespace tolvane::ui::library::passwords
