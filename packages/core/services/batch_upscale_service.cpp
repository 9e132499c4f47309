/*
 * Moves batch jobs through their states and keeps track of what each job wrote, so that a cancel
 * can take it back. A job is added by `create_job`; `begin_run` marks it Running and hands out a
 * `BatchRun`, whose reports come back through `State::update_current` or the two `record_output_*`
 * methods. The visible records and the written names share one lock, so a cancel and a report of a
 * written file are strictly ordered: whichever comes second does the unlinking. Where both locks
 * are needed, `jobs` is taken before `running`.
 */
#include "core/services/batch_upscale_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/logging/log.hpp"
#include "platform/text/white_space.hpp"
#include "platform/threads/poisoning_mutex.hpp"

namespace tolvane::core::services {

using domain::entities::BatchInputKind;
using domain::entities::BatchJob;
using domain::entities::BatchJobState;
using domain::entities::BatchJobStatus;
using platform::logging::log_info;
using platform::logging::log_warn;
using platform::threads::PoisoningMutex;

namespace {

// What the service keeps of a job beyond the record the page sees.
struct JobOutputs {
  // The `BatchRun::number` of the latest start.
  std::uint64_t run = 0;
  // Outlives a pause and restart, since `begin_run` changes only `run`: a folder made by run 1 can
  // still be removed by a cancel during run 2.
  bool created_folder = false;
  // A set, so a name written again by a later run is held once.
  std::set<std::string> written;
};

// Both members sit behind one mutex and must change together. Entries of `outputs` are keyed by
// job id, appear on first access through `operator[]` and go with the job in `remove_job`.
struct Jobs {
  std::vector<BatchJob> list;
  std::unordered_map<std::string, JobOutputs> outputs;
};

// For the operations that report a poisoned lock; `list_jobs` and the reports without an error
// result swallow it instead.
BatchUpscaleError lock_error() {
  return BatchUpscaleError::internal(
      fmt::format("failed to lock jobs: {}", platform::threads::kPoisonedLockText));
}

// The pointer goes into the vector itself, so it holds only while the list lock is held and
// nothing is added to or erased from the list.
BatchJob* find_job(std::vector<BatchJob>& list, std::string_view job_id) {
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const BatchJob& job) { return job.id == job_id; });
  return found == list.end() ? nullptr : &*found;
}

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// Removal failures end here as a warning: the job is already Cancelled by then, and the caller's
// result does not change.
void warn_removal(const std::string& folder, std::string_view cause) {
  log_warn(kBatchUpscaleServiceTarget, "Failed to remove output dir {} on cancel: {}", folder,
           cause);
}

// Unlinks `names` in `folder` (a link goes, never what it names) and then removes the folder
// itself when `remove_folder` and nothing else is left in it. Names already gone are no failure;
// a folder still holding other entries stays without a word, as they are not the job's.
void remove_written(const std::string& folder, const std::set<std::string>& names,
                    bool remove_folder) {
  // A job that never wrote a file or made its folder costs no file system call.
  if (names.empty() && !remove_folder) return;
  // The folder is opened once and the names are unlinked relative to that descriptor, so all of
  // them are resolved in the same directory even if its path is renamed meanwhile.
  if (!names.empty()) {
    // The folder itself is not followed either, should a link have taken its place.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Returning here also skips the `rmdir` below: either the folder is gone already, or what
    // stands at its path could not be opened as a real directory and is left alone.
    if (dir < 0) {
      if (errno != ENOENT) warn_removal(folder, errno_text(errno));
      return;
    }
    for (const std::string& name : names) {
      // With flags 0 `unlinkat` refuses a directory, so a folder that bears a written file's name
      // stays and is logged.
      if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        warn_removal(folder, fmt::format("{}: {}", name, errno_text(errno)));
      }
    }
    ::close(dir);
  }
  // `rmdir` removes only an empty directory, so it is itself the test for emptiness. POSIX allows
  // either ENOTEMPTY or EEXIST for a folder that still holds something, hence both are let pass.
  if (remove_folder && ::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY &&
      errno != EEXIST) {
    warn_removal(folder, errno_text(errno));
  }
}

// Names tried for a job's folder before the creation gives up.
constexpr std::uint32_t kMaxOutputNameAttempts = 1000;

// The folder as a path compared with others: "a//b/" and "a/b" are one folder.
std::filesystem::path folder_key(std::string_view folder) {
  // Joining with an empty path adds a closing separator where there is none: "a/b" becomes "a/b/",
  // and "a//b/" is normalized to the same. The comparison is by text alone; links are not
  // resolved.
  return std::filesystem::path(folder).lexically_normal() / "";
}

// Whether another job writes into `folder` or anything (a dangling link included) is there.
bool output_taken(const std::vector<BatchJob>& list, const std::string& folder) {
  const std::filesystem::path key = folder_key(folder);
  for (const BatchJob& job : list) {
    // Jobs that have ended count too, for as long as they are listed.
    if (folder_key(job.output_dir) == key) return true;
  }
  // The `error_code` form does not throw. A status that cannot be determined does not count as
  // existing, so such a name is treated as free.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(folder, ec));
}

// `output_dir` when it is free, else the first free `numbered_batch_output_name`.
std::expected<std::string, BatchUpscaleError> free_output_dir(const std::vector<BatchJob>& list,
                                                              const std::string& output_dir,
                                                              std::string_view source_name) {
  if (!output_taken(list, output_dir)) return output_dir;
  for (std::uint32_t attempt = 1; attempt <= kMaxOutputNameAttempts; ++attempt) {
    // Each candidate is built from the original `output_dir`, not from the previous candidate, so
    // the additions do not pile up.
    std::string candidate = numbered_batch_output_name(output_dir, source_name, attempt);
    if (!output_taken(list, candidate)) return candidate;
  }
  return std::unexpected(BatchUpscaleError::output_not_writable(
      fmt::format("{}: no free folder name after {} tries", output_dir, kMaxOutputNameAttempts)));
}

}  // namespace

// Held through a shared pointer by the service, so copies of the handle work on the same jobs and
// flags.
struct BatchUpscaleService::State {
  explicit State(std::shared_ptr<const BatchPageUpscaler> upscale)
      : upscale_service(std::move(upscale)) {}

  std::shared_ptr<const BatchPageUpscaler> upscale_service;
  PoisoningMutex<Jobs> jobs;
  // Keyed by job id. `begin_run` replaces an entry and `remove_job` erases it, so the flag of an
  // ended run stays until then.
  PoisoningMutex<std::unordered_map<std::string, BatchStopFlag>> running;

  // Sets the job's stop flag; a poisoned map sets none.
  void stop(const std::string& job_id) {
    // Called by pause and cancel while they hold `jobs`; taking `jobs` in here would turn the lock
    // order round.
    auto flags = running.lock();
    if (!flags) return;
    if (const auto found = (*flags)->find(job_id); found != (*flags)->end()) {
      found->second->set();
    }
  }

  // Runs `update` on the job of a run that is still its job's latest; nothing otherwise.
  template <class Update>
  void update_current(const BatchRun& run, Update update) {
    // The check and the change happen under one hold of the lock, so a restart cannot slip between
    // them. For example, a job paused in run 1 and started again has number 2, and a late report
    // carrying 1 is dropped.
    auto held = jobs.lock();
    if (!held) return;
    BatchJob* job = find_job((*held)->list, run.job.id);
    // The null test has to come first, as the lookup reads the id through `job`.
    if (job == nullptr || (*held)->outputs[job->id].run != run.number) return;
    update(*job);
  }
};

BatchUpscaleError BatchUpscaleError::job_not_found(std::string job_id) {
  return {Kind::JobNotFound, std::move(job_id), {}};
}
BatchUpscaleError BatchUpscaleError::invalid_state(std::string job_id, std::string reason) {
  return {Kind::InvalidState, std::move(job_id), std::move(reason)};
}
BatchUpscaleError BatchUpscaleError::output_not_writable(std::string text) {
  return {Kind::OutputNotWritable, {}, std::move(text)};
}
BatchUpscaleError BatchUpscaleError::vfs(std::string text) {
  return {Kind::Vfs, {}, std::move(text)};
}
BatchUpscaleError BatchUpscaleError::internal(std::string text) {
  return {Kind::Internal, {}, std::move(text)};
}

// There is no default case, so a compiler can warn when a new kind is added without its text.
std::string BatchUpscaleError::display() const {
  switch (kind) {
    case Kind::JobNotFound:
      return fmt::format("job not found: {}", job_id);
    case Kind::InvalidState:
      return fmt::format("invalid state for job {}: {}", job_id, text);
    case Kind::OutputNotWritable:
      return fmt::format("output directory not writable: {}", text);
    case Kind::Vfs:
      return fmt::format("VFS error: {}", text);
    case Kind::Internal:
      return fmt::format("internal error: {}", text);
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return text;
}

BatchUpscaleService::BatchUpscaleService(std::shared_ptr<const BatchPageUpscaler> upscale_service)
    : state_(std::make_shared<State>(std::move(upscale_service))) {}

// The reference points into the shared state and is good only while some handle keeps that alive.
// No lock is needed, as the pointer is set once at construction.
const std::shared_ptr<const BatchPageUpscaler>& BatchUpscaleService::upscale_service() const {
  return state_->upscale_service;
}

std::expected<std::string, BatchUpscaleError> BatchUpscaleService::create_job(
    std::string comic_name, std::string source_name, std::string input, BatchInputKind input_kind,
    std::string output_dir, std::uint8_t strategy) const {
  std::error_code ec;
  // `status` follows links, unlike the check in `output_taken`. A link to a directory passes here
  // and then counts as taken; a dangling link looks missing here and is likewise found taken
  // later.
  const auto status = std::filesystem::status(output_dir, ec);
  // An existing directory is no error at this point: it only makes `free_output_dir` pick another
  // name.
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    return std::unexpected(BatchUpscaleError::output_not_writable(
        fmt::format("{} exists but is not a directory", output_dir)));
  }
  std::string id;
  {
    // The name is chosen under the list lock, so that two creations cannot both take it.
    auto held = state_->jobs.lock();
    if (!held) return std::unexpected(lock_error());
    auto folder = free_output_dir((*held)->list, output_dir, source_name);
    if (!folder) return std::unexpected(folder.error());
    // `source_name` is moved from here, so the folder name has to be chosen before this.
    BatchJob job = BatchJob::create(std::move(comic_name), std::move(source_name), std::move(input),
                                    input_kind, *std::move(folder), strategy);
    // Copied before the job is moved into the list, as the id is still needed for the log line and
    // the result.
    id = job.id;
    (*held)->list.push_back(std::move(job));
  }
  log_info(kBatchUpscaleServiceTarget, "Created batch upscale job: {}", id);
  return id;
}

std::vector<BatchJob> BatchUpscaleService::list_jobs() const {
  auto held = state_->jobs.lock();
  if (!held) return {};
  return (*held)->list;
}

std::expected<void, BatchUpscaleError> BatchUpscaleService::pause_job(
    std::string_view job_id) const {
  {
    auto held = state_->jobs.lock();
    if (!held) return std::unexpected(lock_error());
    BatchJob* job = find_job((*held)->list, job_id);
    if (job == nullptr)
      return std::unexpected(BatchUpscaleError::job_not_found(std::string(job_id)));
    // Pausing twice is therefore an error, as is pausing a job that has not started.
    if (job->status.state != BatchJobState::Running) {
      return std::unexpected(BatchUpscaleError::invalid_state(job->id, "job is not running"));
    }
    state_->stop(job->id);
    // The status changes at once although the run may still be working. Its number is still the
    // latest, so its progress is still counted, while `complete_run` finds the job not Running and
    // leaves it Paused.
    job->status = BatchJobStatus::of(BatchJobState::Paused);
  }
  log_info(kBatchUpscaleServiceTarget, "Paused batch upscale job: {}", job_id);
  return {};
}

std::expected<void, BatchUpscaleError> BatchUpscaleService::cancel_job(
    std::string_view job_id) const {
  std::string folder;
  std::set<std::string> written;
  bool created_folder = false;
  {
    auto held = state_->jobs.lock();
    if (!held) return std::unexpected(lock_error());
    BatchJob* job = find_job((*held)->list, job_id);
    if (job == nullptr)
      return std::unexpected(BatchUpscaleError::job_not_found(std::string(job_id)));
    if (job->status.is_terminal()) {
      return std::unexpected(
          BatchUpscaleError::invalid_state(job->id, "job is already in a terminal state"));
    }
    state_->stop(job->id);
    job->status = BatchJobStatus::of(BatchJobState::Cancelled);
    job->finished_at = domain::entities::utc_now();
    // Copied out because `job` must not be used once the lock is given back.
    folder = job->output_dir;
    // A write the run completes from now on is removed by `record_output_written` instead.
    JobOutputs& outputs = (*held)->outputs[job->id];
    // Takes the names and leaves an empty set. It stays empty, since nothing is inserted for a
    // Cancelled job.
    written = std::exchange(outputs.written, {});
    // Copied, not cleared: a file reported after the cancel may have kept the folder from being
    // empty, and `record_output_written` needs this to try the removal again.
    created_folder = outputs.created_folder;
  }
  log_info(kBatchUpscaleServiceTarget, "Cancelled batch upscale job: {}", job_id);
  // Runs after the lock is released, so a slow disk does not hold up other callers.
  remove_written(folder, written, created_folder);
  return {};
}

std::expected<void, BatchUpscaleError> BatchUpscaleService::remove_job(
    std::string_view job_id) const {
  auto held = state_->jobs.lock();
  if (!held) return std::unexpected(lock_error());
  auto& list = (*held)->list;
  // Searched here and not with `find_job`, because `erase` needs the iterator.
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const BatchJob& job) { return job.id == job_id; });
  if (found == list.end()) {
    return std::unexpected(BatchUpscaleError::job_not_found(std::string(job_id)));
  }
  if (!found->status.is_terminal()) {
    return std::unexpected(
        BatchUpscaleError::invalid_state(found->id, "cannot remove a non-terminal job"));
  }
  // Both map erasures read the id through `found`, so the list entry has to go last. A poisoned
  // flag map does not stop the removal.
  if (auto flags = state_->running.lock()) (*flags)->erase(found->id);
  (*held)->outputs.erase(found->id);
  list.erase(found);
  return {};
}

std::expected<BatchRun, BatchUpscaleError> BatchUpscaleService::begin_run(
    std::string_view job_id) const {
  auto held = state_->jobs.lock();
  if (!held) return std::unexpected(lock_error());
  BatchJob* job = find_job((*held)->list, job_id);
  if (job == nullptr) return std::unexpected(BatchUpscaleError::job_not_found(std::string(job_id)));
  const BatchJobState state = job->status.state;
  // The refused states are named, so Pending, Paused and Failed jobs pass.
  if (state == BatchJobState::Running || state == BatchJobState::Completed ||
      state == BatchJobState::Cancelled) {
    return std::unexpected(BatchUpscaleError::invalid_state(
        job->id, fmt::format("job cannot be started (status: {})", job->status.debug_text())));
  }
  // The reset leaves `total` alone; it keeps its earlier value until the run calls `set_total`.
  job->status = BatchJobStatus::of(BatchJobState::Running);
  job->started_at = domain::entities::utc_now();
  job->finished_at.reset();
  // Each run counts from 0, so that progress never passes its total.
  job->processed = 0;
  job->failed = 0;
  job->current_file.reset();

  // The job is copied after the reset, so the run's snapshot already shows Running with zero
  // counts. A missing `outputs` entry starts at 0, which makes the first run number 1.
  BatchRun run{.job = *job,
               .stop = std::make_shared<BatchStopSignal>(),
               .number = ++(*held)->outputs[job->id].run};
  // The replaced flag lives on in the earlier `BatchRun`. If a pause set it, it stays set, so that
  // run still stops although the job is Running again.
  if (auto flags = state_->running.lock()) (**flags)[job->id] = run.stop;
  return run;
}

void BatchUpscaleService::set_current_file(const BatchRun& run, std::string name) const {
  // The name is moved only if the callback runs, that is, for the latest run.
  state_->update_current(run, [&](BatchJob& job) { job.current_file = std::move(name); });
}

void BatchUpscaleService::record_image_done(const BatchRun& run) const {
  state_->update_current(run, [](BatchJob& job) { ++job.processed; });
}

// A failed image also counts as processed: ten images with two failures end at `processed` 10 and
// `failed` 2.
void BatchUpscaleService::record_image_failed(const BatchRun& run) const {
  state_->update_current(run, [](BatchJob& job) {
    ++job.processed;
    ++job.failed;
  });
}

std::expected<void, BatchUpscaleError> BatchUpscaleService::set_total(const BatchRun& run,
                                                                      std::uint32_t count) const {
  // Asked beforehand because `update_current` returns silently on a poisoned lock. A replaced run
  // or a removed job still gives success, with nothing changed.
  if (state_->jobs.is_poisoned()) return std::unexpected(lock_error());
  state_->update_current(run, [&](BatchJob& job) { job.total = count; });
  return {};
}

bool BatchUpscaleService::record_output_dir_created(const BatchRun& run) const {
  {
    auto held = state_->jobs.lock();
    // Without the record there is no telling whether the job was cancelled, so the run goes on and
    // nothing is deleted.
    if (!held) return true;
    const BatchJob* job = find_job((*held)->list, run.job.id);
    // The run number is not compared: the folder belongs to the job, whichever of its runs made
    // it.
    if (job != nullptr && job->status.state != BatchJobState::Cancelled) {
      (*held)->outputs[job->id].created_folder = true;
      return true;
    }
  }
  // No file names are passed, so this comes down to one `rmdir`, made with the lock already
  // released.
  remove_written(run.job.output_dir, {}, /*remove_folder=*/true);
  return false;
}

bool BatchUpscaleService::record_output_written(const BatchRun& run,
                                                const std::string& name) const {
  bool created_folder = false;
  {
    auto held = state_->jobs.lock();
    if (!held) return true;
    const BatchJob* job = find_job((*held)->list, run.job.id);
    if (job != nullptr) {
      JobOutputs& outputs = (*held)->outputs[job->id];
      // Only a cancel turns the file away. Files from a paused, failed or replaced run are still
      // recorded, so that a later cancel finds them.
      if (job->status.state != BatchJobState::Cancelled) {
        outputs.written.insert(name);
        return true;
      }
      created_folder = outputs.created_folder;
    }
  }
  // Only this one file is named, since the cancel took the names recorded before it.
  remove_written(run.job.output_dir, {name}, created_folder);
  return false;
}

// An empty result is no error: the job was removed, restarted or is no longer Running. A pause
// during the last image, for instance, leaves the job Paused, and it can be started again.
std::expected<std::optional<BatchJob>, BatchUpscaleError> BatchUpscaleService::complete_run(
    const BatchRun& run) const {
  if (state_->jobs.is_poisoned()) return std::unexpected(lock_error());
  std::optional<BatchJob> completed;
  state_->update_current(run, [&](BatchJob& job) {
    if (job.status.state != BatchJobState::Running) return;
    job.status = BatchJobStatus::of(BatchJobState::Completed);
    job.finished_at = domain::entities::utc_now();
    job.current_file.reset();
    // Copied under the lock after the last field is set, so the caller gets the finished record.
    completed = job;
  });
  return completed;
}

void BatchUpscaleService::fail_run(const BatchRun& run, std::string error) const {
  state_->update_current(run, [&](BatchJob& job) {
    // Only Cancelled is kept, so a job that was paused while its run was failing ends as Failed.
    if (job.status.state == BatchJobState::Cancelled) return;
    job.status = BatchJobStatus::failed(std::move(error));
    job.finished_at = domain::entities::utc_now();
  });
}

bool is_batch_image(const domain::vfs::VfsUri& uri) {
  // The same extensions as every other page image.
  return uri.is_image();
}

// Only the comic name is sanitized, as the root and the input are paths whose slashes must stay.
// With root "/out" and the name "One: Two" the result is "/out/One_ Two (2x)".
std::string batch_output_name(std::string_view input, std::string_view comic_name,
                              std::optional<std::string_view> custom_root) {
  if (custom_root) return fmt::format("{}/{} (2x)", *custom_root, sanitize_batch_name(comic_name));
  return fmt::format("{} (2x)", input);
}

std::string numbered_batch_output_name(std::string_view output_dir, std::string_view source_name,
                                       std::uint32_t attempt) {
  constexpr std::string_view kEnlarged = " (2x)";
  // Closing slashes go first, or " (2x)" would not be found at the end of "/out/One (2x)/". The
  // size test keeps a lone "/" whole.
  std::string_view stem = output_dir;
  while (stem.size() > 1 && stem.ends_with('/')) stem.remove_suffix(1);
  std::string_view suffix;
  // The mark is taken off and put back after the source name. For "/out/One (2x)" with a blank
  // source, attempt 1 gives "/out/One (2x) 2".
  if (stem.ends_with(kEnlarged)) {
    suffix = kEnlarged;
    stem.remove_suffix(kEnlarged.size());
  }
  // Tested before sanitizing, which would turn a blank name into "Untitled".
  const bool has_source = !platform::text::trim_white_space(source_name).empty();
  std::string name(stem);
  if (has_source) name += fmt::format(" ({})", sanitize_batch_name(source_name));
  name += suffix;
  // With a source the first attempt is the source's name alone; without one the numbers start
  // at 2, as the unnumbered name was the first.
  const std::uint32_t number = has_source ? attempt : attempt + 1;
  if (number >= 2) name += fmt::format(" {}", number);
  return name;
}

std::string sanitize_batch_name(std::string_view name) {
  constexpr std::string_view kReplaced = "<>:\"/\\|?*";
  std::string sanitized(platform::text::trim_white_space(name));
  // Works byte by byte without splitting a UTF-8 character, since the replaced characters are
  // ASCII and the bytes of longer sequences never are.
  std::replace_if(
      sanitized.begin(), sanitized.end(),
      [&](char c) { return kReplaced.find(c) != std::string_view::npos; }, '_');
  if (sanitized.empty()) return "Untitled";
  return sanitized;
}

std::string batch_output_file_name(std::string_view image_name) {
  std::string_view stem = image_name;
  const std::size_t dot = image_name.rfind('.');
  // Only the last dot counts: "page.01.png" gives "page.01.jpg", while ".hidden" gives
  // ".hidden.jpg". The name ".." needs its own test because its last dot is not at position 0.
  if (image_name != "." && image_name != ".." && dot != std::string_view::npos && dot != 0) {
    stem = image_name.substr(0, dot);
  }
  return fmt::format("{}.jpg", stem);
}

}  // namespace tolvane::core::services
