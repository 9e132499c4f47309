/*
 * Holds the logic behind the batch upscale dialog, apart from its drawing. The choices are loaded
 * with lower-case copies of their names, the search text narrows them to a list of indices, and
 * the selected ids say which comics become jobs. Whether an output folder is needed follows from
 * the selection as well as from the user's own setting. Creating the jobs either finishes with the
 * failures attached or leaves the dialog open with an error text.
 */
#include "ui/library/batch/batch_dialog.hpp"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "platform/logging/log.hpp"
#include "platform/text/lower_case.hpp"
#include "platform/text/utf8.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::library::batch {
namespace {

using core::services::BatchJobChoice;
using domain::entities::BatchInputKind;
using platform::text::lower_case;

bool contains(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

}  // namespace

BatchUpscaleDialog BatchUpscaleDialog::create(const core::state::AppState& app_state) {
  return over(core::services::batch_job_choices(app_state.comic_repo().get_all(),
                                                app_state.source_service()->source_repo()));
}

BatchUpscaleDialog BatchUpscaleDialog::over(std::vector<BatchJobChoice> choices) {
  BatchUpscaleDialog dialog;
  // Entry i here belongs to choice i, and the search relies on that, so both vectors must keep the
  // same order and length.
  dialog.search_names.reserve(choices.size());
  for (const BatchJobChoice& choice : choices) {
    dialog.search_names.push_back({lower_case(choice.comic_name), lower_case(choice.source_name)});
  }
  // Moved only after the loop, which still reads the names from `choices`.
  dialog.choices = std::move(choices);
  return dialog;
}

// Filters again only when the search text has changed, so calling it every frame is cheap.
// Replacing the choices without resetting `listed_for` would leave old indices in the list. The
// returned reference is to the dialog's own vector, which the next change of text rewrites.
const std::vector<std::size_t>& listed_choices(BatchUpscaleDialog& dialog) {
  if (dialog.listed_for == dialog.search_text) return dialog.listed;
  dialog.listed.clear();
  const std::string fragment = lower_case(dialog.search_text);
  for (std::size_t i = 0; i < dialog.choices.size(); ++i) {
    const ChoiceSearchNames& names = dialog.search_names[i];
    if (fragment.empty() || contains(names.comic_name, fragment) ||
        contains(names.source_name, fragment)) {
      dialog.listed.push_back(i);
    }
  }
  dialog.listed_for = dialog.search_text;
  return dialog.listed;
}

std::string choice_label(const BatchJobChoice& choice) {
  std::string label = choice.comic_name;
  label += kBatchNameSeparator;
  label += choice.source_name;
  if (choice.input_kind == BatchInputKind::Remote) {
    label += kBatchNameSeparator;
    label += texts::ui_text("batch_upscale.remote").view();
  }
  return label;
}

// The result follows the order of the choices, not the order of selection, and ids that match no
// choice are passed over. The pointers refer into `dialog.choices` and last only while that vector
// is unchanged.
std::vector<const BatchJobChoice*> selected_choices(const BatchUpscaleDialog& dialog) {
  std::vector<const BatchJobChoice*> selected;
  if (dialog.selected_ids.empty()) return selected;
  for (const BatchJobChoice& choice : dialog.choices) {
    if (dialog.selected_ids.contains(choice.comic_id)) selected.push_back(&choice);
  }
  return selected;
}

bool remote_selected(const BatchUpscaleDialog& dialog) {
  for (const BatchJobChoice* choice : selected_choices(dialog)) {
    if (choice->input_kind != BatchInputKind::Local) return true;
  }
  return false;
}

// A remote comic forces the custom folder even when the user has not asked for one.
bool custom_folder_in_use(const BatchUpscaleDialog& dialog) {
  return dialog.use_custom_output || remote_selected(dialog);
}

// Looks only at whether a needed folder has been given. A relative path passes here and is turned
// down in create_batch_jobs.
bool can_create(const BatchUpscaleDialog& dialog) {
  return !custom_folder_in_use(dialog) || !dialog.custom_output_root.empty();
}

void apply_folder_choice(BatchUpscaleDialog& dialog, const platform::dialogs::FolderChoice& choice) {
  if (!choice) {
    platform::logging::log_warn(kBatchDialogTarget, "Failed to open the folder picker: {}",
                                choice.error());
    return;
  }
  // The picker worked but returned no folder, so the earlier one stays.
  if (!*choice) return;
  dialog.custom_output_root = platform::text::to_utf8_lossy((*choice)->native());
}

BatchDialogOutcome create_batch_jobs(BatchUpscaleDialog& dialog,
                                     const core::services::BatchUpscaleService& service) {
  // A view into the dialog's own string, which must not change before the loop below is done. It
  // stays empty when no custom folder is in use.
  std::optional<std::string_view> root;
  if (custom_folder_in_use(dialog) && !dialog.custom_output_root.empty()) {
    root = dialog.custom_output_root;
  }
  // Checked once, but reported for each selected comic, so a relative folder creates no job at
  // all.
  const bool root_usable = !root || std::filesystem::path(*root).is_absolute();
  std::vector<std::string> failures;
  std::size_t created = 0;
  for (const BatchJobChoice* choice : selected_choices(dialog)) {
    if (!root_usable) {
      failures.push_back(fmt::format("{}: {}", choice->comic_name, kOutputRootNotAbsolute));
      continue;
    }
    std::string output = core::services::batch_output_name(choice->location, choice->comic_name, root);
    auto job = service.create_job(choice->comic_name, choice->source_name, choice->location,
                                  choice->input_kind, std::move(output),
                                  static_cast<std::uint8_t>(dialog.strategy));
    if (job) {
      ++created;
    } else {
      failures.push_back(fmt::format("{}: {}", choice->comic_name, job.error().display()));
    }
  }
  // One created job is enough to finish. If one of three fails, the outcome is created with one
  // failure; if all three fail, the dialog stays open with three lines of error text.
  if (created == 0) {
    std::string joined;
    for (const std::string& failure : failures) {
      if (!joined.empty()) joined += '\n';
      joined += failure;
    }
    dialog.error_text = std::move(joined);
    return BatchDialogOutcome::open();
  }
  return BatchDialogOutcome::created(std::move(failures));
}

}  // namespace tolvane::ui::library::batch
