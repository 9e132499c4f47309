#pragma once

// The batch job dialog's state and what it does besides drawing: the comics it offers, read once
// when it opens; which of them the search lists; what the options step requires; and the
// creation of one pending job per chosen comic. The dialog starts no job: the batch page lists
// the new ones and the user starts them there.
//
// The choices carry each comic's location with its source's credentials in clear (a job reads
// the comic through it); nothing here shows or logs a location.
//
// UI thread: opening reads the library (short repository queries) and creating makes the jobs
// there, as the frame that asks for them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/services/batch_upscale_service.hpp"
#include "core/services/source_service.hpp"
#include "core/state/app_state.hpp"
#include "domain/entities/upscale_strategy.hpp"
#include "platform/dialogs/file_dialogs.hpp"
#include "ui/scrolling/scroll_state.hpp"

namespace tolvane::ui::library::batch {

inline constexpr std::string_view kBatchDialogTarget = "tolvane_ui::library::batch::batch_dialog";

// The failure of every chosen comic when the typed output folder is not an absolute path: a
// relative one would put the copies under the program's working folder.
inline constexpr std::string_view kOutputRootNotAbsolute =
    "output folder must be an absolute path";

// Between a comic's name, its source's and what else a row or card says of it.
inline constexpr std::string_view kBatchNameSeparator = " \u00B7 ";

enum class BatchDialogStep : std::uint8_t { kChooseComics = 1, kOptions = 2 };

// What one frame of the dialog reports to its page.
struct BatchDialogOutcome {
  enum class Kind : std::uint8_t { kOpen, kClosed, kCreated };

  Kind kind = Kind::kOpen;
  // For kCreated: one line per comic whose job was not created, "{name}: {error}".
  std::vector<std::string> failures;

  [[nodiscard]] static BatchDialogOutcome open() { return {}; }
  [[nodiscard]] static BatchDialogOutcome closed() { return {Kind::kClosed, {}}; }
  [[nodiscard]] static BatchDialogOutcome created(std::vector<std::string> failures) {
    return {Kind::kCreated, std::move(failures)};
  }

  friend bool operator==(const BatchDialogOutcome&, const BatchDialogOutcome&) = default;
};

// A choice's comic and source names lowered once, for the search.
struct ChoiceSearchNames {
  std::string comic_name;
  std::string source_name;
};

struct BatchUpscaleDialog {
  // By comic name, as the library lists them; fixed while the dialog is open.
  std::vector<core::services::BatchJobChoice> choices;
  // Index for index with `choices`.
  std::vector<ChoiceSearchNames> search_names;
  std::string search_text;
  std::string custom_output_root;
  // Shown under the content: the failures of a creation that made no job.
  std::optional<std::string> error_text;
  std::unordered_set<std::string> selected_ids;
  BatchDialogStep step = BatchDialogStep::kChooseComics;
  bool use_custom_output = false;
  domain::entities::UpscaleStrategy strategy = domain::entities::UpscaleStrategy::Conservative;
  // The list's scroll, kept between frames.
  scrolling::ScrollState scroll;
  // The positions in `choices` the search lists, for `listed_for`.
  std::vector<std::size_t> listed;
  std::optional<std::string> listed_for;

  // The dialog at step 1 over every comic of the library whose source still exists
  // (`ComicRepository::get_all`, one source lookup per source). Blocking: short queries.
  [[nodiscard]] static BatchUpscaleDialog create(const core::state::AppState& app_state);
  // The same over given choices.
  [[nodiscard]] static BatchUpscaleDialog over(std::vector<core::services::BatchJobChoice> choices);
};

// The positions of the choices the search text lists, in order: all of them for an empty text,
// else those whose lowered comic name, or else source name, contains the lowered text (no
// trimming). Computed again only when the text changed since the last call.
[[nodiscard]] const std::vector<std::size_t>& listed_choices(BatchUpscaleDialog& dialog);

// A choice's row: the comic and source names joined by " · ", and for a remote comic " · " and
// the text of "batch_upscale.remote".
[[nodiscard]] std::string choice_label(const core::services::BatchJobChoice& choice);

// The selected choices in list order, hidden ones included.
[[nodiscard]] std::vector<const core::services::BatchJobChoice*> selected_choices(
    const BatchUpscaleDialog& dialog);
// Whether a selected comic is remote: then an output folder is required.
[[nodiscard]] bool remote_selected(const BatchUpscaleDialog& dialog);
// Whether the output folder row is shown and used: a remote comic is selected or the custom
// output is switched on.
[[nodiscard]] bool custom_folder_in_use(const BatchUpscaleDialog& dialog);
// Whether "create" is offered: not while the folder in use is empty (blanks count as a folder).
[[nodiscard]] bool can_create(const BatchUpscaleDialog& dialog);

// A picked folder becomes the output folder (its path as UTF-8, what cannot be represented
// replaced); a cancelled picker changes nothing; a picker that could not be shown is logged.
void apply_folder_choice(BatchUpscaleDialog& dialog, const platform::dialogs::FolderChoice& choice);

// Creates one job per selected comic in list order, each into `batch_output_name` of its
// location, its name and the output folder (when one is in use and typed), or the numbered name
// the service gives it when that folder is taken. A folder that is not
// absolute fails every comic with kOutputRootNotAbsolute. None created: `error_text` holds the
// failures, one a line, and the dialog stays open. Otherwise kCreated with the failures.
[[nodiscard]] BatchDialogOutcome create_batch_jobs(BatchUpscaleDialog& dialog,
                                                   const core::services::BatchUpscaleService& service);

}  // namespace tolvane::ui::library::batch
