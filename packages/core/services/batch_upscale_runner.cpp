/*
 * Takes a batch job from the start request to its last image. The start task obtains a BatchRun
 * from the service and spawns the run detached; the run resolves and lists the input, keeps the
 * images, records their total, creates the output folder and then handles the images one after
 * another. Progress goes through the service, and the run's stop flag is how a pause or cancel
 * reaches the loop. An image's failure is counted where it happens, while a failure of the whole
 * run is returned upwards and recorded once, in run_batch_job.
 */
#include "core/services/batch_upscale_runner.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/services/image_cache_service.hpp"
#include "domain/entities/upscale_strategy.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "platform/files/atomic_replace.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

using domain::entities::BatchInputKind;
using domain::vfs::VfsUri;
using platform::logging::log_error;
using platform::logging::log_info;
using platform::logging::log_warn;
using platform::runtime::spawn_blocking;
using platform::runtime::Task;

namespace {

constexpr std::string_view kTarget = kBatchUpscaleServiceTarget;

// The run's URI of the job's input: a container file becomes its root, whose listing gives its
// members.
std::expected<VfsUri, BatchUpscaleError> input_uri(const domain::entities::BatchJob& job) {
  std::optional<VfsUri> uri;
  if (job.input_kind == BatchInputKind::Local) {
    uri = VfsUri::local_from_str(job.input);
  } else {
    uri = VfsUri::parse(job.input);
  }
  if (!uri) {
    // This text ends up in the log and in the job's recorded failure, so credentials in the input
    // are redacted first.
    return std::unexpected(BatchUpscaleError::vfs(
        fmt::format("invalid input URI: {}", domain::vfs::redact_uri_credentials(job.input))));
  }
  if (uri->is_container()) return domain::vfs::container_root_uri(*uri);
  return *std::move(uri);
}

// Creates the job's output folder with its missing parents, and reports it when the folder
// itself was made here (a run cancelled meanwhile has it removed again, and stops before its
// first image).
std::expected<void, BatchUpscaleError> create_output_folder(const BatchUpscaleService& service,
                                                            const BatchRun& run) {
  const std::string& folder = run.job.output_dir;
  std::error_code ec;
  // For a folder that already exists this gives false without an error, so the folder is not
  // reported as created by the run.
  const bool created = std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        BatchUpscaleError::output_not_writable(fmt::format("{}: {}", folder, ec.message())));
  }
  if (created) (void)service.record_output_dir_created(run);
  return {};
}

// An output name that stays inside the output folder: one path component.
bool is_single_component(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; without it the view would end at the
  // slash. So "page.jpg" passes, while "", "..", "a/b.jpg" and a name with an embedded NUL are
  // refused.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Writes one image's JPEG whole as `name` in the job's folder and reports it; the text of what
// failed otherwise.
std::expected<void, std::string> write_output(const BatchUpscaleService& service,
                                              const BatchRun& run, const std::string& name,
                                              const domain::vfs::SharedBytes& jpeg) {
  // Must come before the join below: appending an absolute name to a path replaces the folder, and
  // ".." would climb out of it.
  if (!is_single_component(name)) return std::unexpected("not a single file name");
  const std::filesystem::path path = std::filesystem::path(run.job.output_dir) / name;
  const std::string_view contents(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  auto written = platform::files::replace_file_atomically(path, contents,
                                                          platform::files::ReplacedFileMode::Fresh,
                                                          platform::files::ReplacedFileFlush::None);
  if (!written) return std::unexpected(written.error());
  // Reported only once the file is in place. A refusal means the job was cancelled during the
  // write, and it is returned as an error so that the image is not counted as done.
  if (!service.record_output_written(run, name)) {
    return std::unexpected("the job was cancelled, the file removed again");
  }
  return {};
}

// One image: read, enlarged, written, counted.
Task<void> handle_image(const BatchUpscaleService& service, const BatchRun& run,
                        const domain::vfs::VfsRegistry& registry, const VfsUri& image,
                        const infrastructure::upscale::UpscaleSettings& settings) {
  const std::string& id = run.job.id;
  const std::string name(image.file_name().value_or("unknown"));
  service.set_current_file(run, name);

  // Opening and reading can each fail; both leave their text here, so one branch below logs and
  // counts the failure exactly once.
  std::optional<std::string> read_failure;
  domain::vfs::SharedBytes bytes;
  auto opened = co_await registry.open(image);
  if (!opened) {
    read_failure = fmt::format("open failed: {}", opened.error());
  } else {
    auto read = co_await domain::vfs::VfsFile::read_all(std::move(*opened));
    if (!read) {
      read_failure = fmt::format("read failed: {}", read.error());
    } else {
      bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
    }
  }
  if (read_failure) {
    log_warn(kTarget, "Failed to read image {} in job {}: {}", image.redacted(), id, *read_failure);
    service.record_image_failed(run);
    co_return;
  }

  const std::optional<domain::vfs::SharedBytes> jpeg =
      co_await service.upscale_service()->upscale(std::move(bytes), settings, run.stop->token());
  // Paused or cancelled with the image in hand: its run was ended, and it counts for nothing.
  if (run.stop->load()) co_return;
  // The stop check has to come first: a stopped upscale also returns no JPEG, and without that
  // check a paused image would be counted as failed.
  if (!jpeg) {
    log_warn(kTarget, "Upscale failed for {} in job {}, skipping", name, id);
    service.record_image_failed(run);
    co_return;
  }

  const std::string output_name = batch_output_file_name(name);
  // Runs on the blocking pool, so it holds its own copies of the service, run and name, and shares
  // ownership of the JPEG bytes.
  auto job = [service, run, output_name, jpeg = *jpeg] {
    return write_output(service, run, output_name, jpeg);
  };
  auto task = spawn_blocking(std::move(job));
  auto written = co_await std::move(task);
  std::optional<std::string> write_failure;
  // Two layers of result: the outer error means the blocking task itself failed, the inner one
  // that write_output ran and returned a failure text.
  if (!written) {
    write_failure = blocking_task_failure_text(written.error());
  } else if (!*written) {
    write_failure = written->error();
  }
  if (write_failure) {
    log_warn(kTarget, "Failed to write output {} for job {}: {}",
             (std::filesystem::path(run.job.output_dir) / output_name).string(), id,
             *write_failure);
    service.record_image_failed(run);
    co_return;
  }
  service.record_image_done(run);
}

// The run up to its end; the failure of the run as a whole.
Task<std::expected<void, BatchUpscaleError>> run_images(const BatchUpscaleService& service,
                                                        const BatchRun& run,
                                                        const domain::vfs::VfsRegistry& registry) {
  const std::string& id = run.job.id;
  auto uri = input_uri(run.job);
  if (!uri) co_return std::unexpected(uri.error());

  auto listed = co_await registry.list(*uri);
  if (!listed) {
    co_return std::unexpected(BatchUpscaleError::vfs(
        fmt::format("failed to list {}: {}", uri->redacted(), listed.error())));
  }
  std::vector<VfsUri> images;
  // Keeps the listing's order and drops what is no image: 12 entries with 2 other files give a
  // total of 10.
  for (VfsUri& entry : *listed) {
    if (is_batch_image(entry)) images.push_back(std::move(entry));
  }
  // Checked before the folder is made, so an input without images leaves no output folder behind.
  if (images.empty()) {
    co_return std::unexpected(BatchUpscaleError::vfs("no images found in input source"));
  }
  const auto count = static_cast<std::uint32_t>(images.size());
  log_info(kTarget, "Batch upscale job {}: found {} images", id, count);
  if (auto set = service.set_total(run, count); !set) co_return std::unexpected(set.error());

  auto make_folder = [service, run] { return create_output_folder(service, run); };
  auto folder_task = spawn_blocking(std::move(make_folder));
  auto folder = co_await std::move(folder_task);
  if (!folder) {
    co_return std::unexpected(
        BatchUpscaleError::internal(blocking_task_failure_text(folder.error())));
  }
  // The folder's own error passes through unchanged; only a failure of the blocking task is turned
  // into an internal error above.
  if (!*folder) co_return std::unexpected(folder->error());

  const auto strategy = domain::entities::upscale_strategy_from_discriminant(run.job.strategy);
  if (!strategy) {
    co_return std::unexpected(
        BatchUpscaleError::internal(fmt::format("unknown upscale strategy {}", run.job.strategy)));
  }
  const infrastructure::upscale::UpscaleSettings settings{
      .tile_size = 0, .strategy = *strategy, .enabled = true};

  for (std::uint32_t i = 0; i < count; ++i) {
    // A stop ends the run as a success, so run_batch_job does not mark the job failed, and
    // complete_run is skipped. If the stop arrives during image 2 of 10, that image returns
    // uncounted and the loop ends here with i = 3.
    if (run.stop->load()) {
      log_info(kTarget, "Batch upscale job {} cancelled/paused at image {}/{}", id, i, count);
      co_return std::expected<void, BatchUpscaleError>{};
    }
    co_await handle_image(service, run, registry, images[i], settings);
  }

  // The loop does not look at the flag after the last image, so a stop arriving then still leads
  // to this call. It can return no job without an error, and then no completion is logged.
  auto completed = service.complete_run(run);
  if (!completed) co_return std::unexpected(completed.error());
  if (const auto& job = *completed) {
    log_info(kTarget, "Batch upscale job {} completed: {}/{} images processed ({} failed)", id,
             job->processed, job->total, job->failed);
  }
  co_return std::expected<void, BatchUpscaleError>{};
}

}  // namespace

Task<void> start_batch_job_task(BatchUpscaleService service, std::string job_id,
                                std::function<void()> request_repaint,
                                std::shared_ptr<const domain::vfs::VfsRegistry> registry) {
  // Starts out as the refusal and is replaced only when the engine is available. A service without
  // an upscaler is refused the same way, and begin_run is not called in either case.
  std::expected<BatchRun, BatchUpscaleError> run =
      std::unexpected(BatchUpscaleError::internal(std::string(kBatchGpuUnavailableText)));
  if (service.upscale_service() && service.upscale_service()->is_available()) {
    run = service.begin_run(job_id);
  }
  if (run) {
    (void)platform::runtime::Runtime::current()->spawn(
        run_batch_job(service, *std::move(run), std::move(registry)));
  } else {
    log_warn(kTarget, "Failed to start batch upscale: {}", run.error().display());
  }
  // Called after a refusal as well as a launch, and without waiting for the spawned run to finish.
  // An empty function is allowed.
  if (request_repaint) request_repaint();
  co_return;
}

Task<void> run_batch_job(BatchUpscaleService service, BatchRun run,
                         std::shared_ptr<const domain::vfs::VfsRegistry> registry) {
  // The parameters are held by value in this coroutine's frame, so the references given to
  // run_images and on to handle_image stay valid across every suspension. The registry must not be
  // null.
  auto ended = co_await run_images(service, run, *registry);
  if (ended) co_return;
  const std::string error = ended.error().display();
  log_error(kTarget, "Batch upscale job {} failed: {}", run.job.id, error);
  service.fail_run(run, error);
}

}  // namespace tolvane::core::services
