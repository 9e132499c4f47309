#pragma once

// `BatchUpscaleService`: the batch-upscale jobs of this run of the program, in memory only, with
// the operations the batch page and dialog call (create, list, pause, cancel, remove), the start
// of a run (`begin_run`) and the reports a run makes as it goes (progress, what it wrote, how it
// ended), and the naming rules of output folders and files. The runs themselves are
// batch_upscale_runner.hpp's.
//
// A light handle: copies share one job list and one map of stop flags, each behind its own
// poisoning lock; when both are held the list lock is taken first. Any thread: the page calls it
// on the UI thread, runs report from the runtime's workers and blocking pool. Locks are held only
// for short sections with no waiting inside; only `create_job` (one status of the output path)
// and the removal of a cancelled job's files (after the locks are given back) touch the file
// system. Logs under kBatchUpscaleServiceTarget.
//
// A cancel deletes only what the job wrote: the service keeps, per job, whether one of its runs
// created the output folder and the names of the files its runs put there.

#include <atomic>
#include <stop_token>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/batch_page_upscaler.hpp"
#include "domain/entities/batch_job.hpp"
#include "domain/vfs/vfs_uri.hpp"

namespace tolvane::core::services {

inline constexpr std::string_view kBatchUpscaleServiceTarget =
    "tolvane_core::services::batch_upscale_service";

// The error of a batch operation or run; `display` gives the text the page and the dialog show.
struct BatchUpscaleError {
  enum class Kind : std::uint8_t { JobNotFound, InvalidState, OutputNotWritable, Vfs, Internal };

  Kind kind = Kind::Internal;
  // JobNotFound and InvalidState.
  std::string job_id;
  // The reason of InvalidState, the text of the others.
  std::string text;

  [[nodiscard]] static BatchUpscaleError job_not_found(std::string job_id);
  [[nodiscard]] static BatchUpscaleError invalid_state(std::string job_id, std::string reason);
  [[nodiscard]] static BatchUpscaleError output_not_writable(std::string text);
  [[nodiscard]] static BatchUpscaleError vfs(std::string text);
  [[nodiscard]] static BatchUpscaleError internal(std::string text);

  // "job not found: {}", "invalid state for job {}: {}", "output directory not writable: {}",
  // "VFS error: {}", "internal error: {}".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const BatchUpscaleError&, const BatchUpscaleError&) = default;
};

// Set by pause and cancel: read by the run before each image, and it ends the engine's run of
// the image in hand at once.
class BatchStopSignal {
 public:
  void set() noexcept { (void)source_.request_stop(); }
  [[nodiscard]] bool load() const noexcept { return source_.stop_requested(); }
  [[nodiscard]] std::stop_token token() const noexcept { return source_.get_token(); }

 private:
  std::stop_source source_;
};
using BatchStopFlag = std::shared_ptr<BatchStopSignal>;

// One run of a job, as `begin_run` hands it to the runner.
struct BatchRun {
  // The job as it was when the run started.
  domain::entities::BatchJob job;
  BatchStopFlag stop;
  // Which start of the job made the run: the reports of a run that a later start replaced
  // change nothing but the record of the files it wrote.
  std::uint64_t number = 0;
};

class BatchUpscaleService {
 public:
  // No jobs. `upscale_service` is the shared upscale service, which the runs use.
  explicit BatchUpscaleService(std::shared_ptr<const BatchPageUpscaler> upscale_service);

  [[nodiscard]] const std::shared_ptr<const BatchPageUpscaler>& upscale_service() const;

  // A new Pending job (`BatchJob::create`), appended, logged (INFO "Created batch upscale job:
  // {}"); its id. The job's folder is its own: when `output_dir` is another listed job's or
  // something is on disk there, it takes the first free name of `numbered_batch_output_name`
  // (the source's name, then a number), so that no two jobs write, skip or delete in one folder.
  // OutputNotWritable "{} exists but is not a directory" when `output_dir` names an entry that is
  // no folder (a missing one is accepted: the run creates it); Internal "failed to lock jobs: {}"
  // on a poisoned list lock. Blocks for a status of each name tried.
  [[nodiscard]] std::expected<std::string, BatchUpscaleError> create_job(
      std::string comic_name, std::string source_name, std::string input,
      domain::entities::BatchInputKind input_kind, std::string output_dir,
      std::uint8_t strategy) const;

  // A copy of every job in creation order; empty on a poisoned list lock.
  [[nodiscard]] std::vector<domain::entities::BatchJob> list_jobs() const;

  // A Running job becomes Paused and its run's stop flag is set (INFO "Paused batch upscale job:
  // {}"); the image in hand is still finished. JobNotFound; InvalidState "job is not running".
  [[nodiscard]] std::expected<void, BatchUpscaleError> pause_job(std::string_view job_id) const;

  // A job not yet terminal becomes Cancelled, finished now, its run's stop flag set (INFO
  // "Cancelled batch upscale job: {}"); then, with the locks given back, the files its runs wrote
  // are unlinked (never followed) and the output folder removed when one of its runs created it
  // and it is now empty. A removal that fails is only logged (WARN "Failed to remove output dir
  // {} on cancel: {}"). JobNotFound; InvalidState "job is already in a terminal state".
  [[nodiscard]] std::expected<void, BatchUpscaleError> cancel_job(std::string_view job_id) const;

  // A terminal job leaves the list (the rest keep their order) and the map; its files stay.
  // JobNotFound; InvalidState "cannot remove a non-terminal job".
  [[nodiscard]] std::expected<void, BatchUpscaleError> remove_job(std::string_view job_id) const;

  // Starts a run of a Pending, Paused or Failed job: Running, started now, not finished, its
  // failure text, `processed`, `failed` and `current_file` cleared, a new stop flag in the map in
  // place of the last run's. JobNotFound; InvalidState "job cannot be started (status: {})" with
  // the state's name for Running, Completed and Cancelled; Internal on a poisoned list lock. A
  // poisoned map lock only leaves the new flag out of reach of pause and cancel.
  [[nodiscard]] std::expected<BatchRun, BatchUpscaleError> begin_run(std::string_view job_id) const;

  // The run's reports. Each does nothing for a job no longer listed, for a run that a later
  // start replaced, or on a poisoned list lock, unless it says otherwise.
  void set_current_file(const BatchRun& run, std::string name) const;
  void record_image_done(const BatchRun& run) const;
  // `processed` and `failed` both counted, under one hold of the lock.
  void record_image_failed(const BatchRun& run) const;
  // `total` = `count`. Internal "failed to lock jobs: {}" on a poisoned lock.
  [[nodiscard]] std::expected<void, BatchUpscaleError> set_total(const BatchRun& run,
                                                                 std::uint32_t count) const;
  // The run created the job's output folder. False when the job was cancelled or removed
  // meanwhile: then the folder is removed again if empty (blocking).
  [[nodiscard]] bool record_output_dir_created(const BatchRun& run) const;
  // The run renamed the file `name` into the output folder, whichever run it is. False when the
  // job was cancelled or removed meanwhile: then that file is unlinked again, and the folder
  // removed if one of the job's runs created it and it is now empty (blocking).
  [[nodiscard]] bool record_output_written(const BatchRun& run, const std::string& name) const;
  // After the last image: a job still Running becomes Completed, finished now, no current file;
  // the job as it then is (for the run's log line), or none when it was not Running. Internal on
  // a poisoned lock.
  [[nodiscard]] std::expected<std::optional<domain::entities::BatchJob>, BatchUpscaleError>
  complete_run(const BatchRun& run) const;
  // The run failed as a whole: the job becomes Failed with `error`, finished now, unless it is
  // Cancelled. Nothing on a poisoned lock.
  void fail_run(const BatchRun& run, std::string error) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Whether the URI's file name (empty without one) ends, ASCII letters in any case, in .jpg,
// .jpeg, .png, .gif, .webp, .bmp, .tif or .tiff: the entries a run handles. Pure.
[[nodiscard]] bool is_batch_image(const domain::vfs::VfsUri& uri);

// The output folder of a comic: under `custom_root` the root, "/", the sanitized comic name and
// " (2x)"; without one, beside the input: `input` and " (2x)". Pure.
[[nodiscard]] std::string batch_output_name(std::string_view input, std::string_view comic_name,
                                            std::optional<std::string_view> custom_root);

// The `attempt`th name for a job's folder when `output_dir` is taken, counted from 1: the
// source's name (sanitized) in parentheses before a closing " (2x)" (after the name when it has
// none), then " 2", " 3", ... after that ("/out/One (NAS) (2x)", "/out/One (NAS) (2x) 2"); a
// blank source name goes straight to the numbers. Pure.
[[nodiscard]] std::string numbered_batch_output_name(std::string_view output_dir,
                                                     std::string_view source_name,
                                                     std::uint32_t attempt);

// `name` with Unicode white space trimmed at both ends and each of < > : " / \ | ? * made "_";
// control characters stay; "Untitled" when nothing is left. Pure.
[[nodiscard]] std::string sanitize_batch_name(std::string_view name);

// The output file of an image: its stem and ".jpg". The stem drops the last "." and what follows
// it; a name without a dot, or whose only dot leads, is its own stem, as are "." and "..". Pure.
[[nodiscard]] std::string batch_output_file_name(std::string_view image_name);

}  // namespace tolvane::core::services
