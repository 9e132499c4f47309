#pragma once

// The tasks that carry out batch-upscale jobs: `start_batch_job_task`, which the batch page's
// start button launches, and `run_batch_job`, one run of one job. A run lists the job's input
// through the VFS (a container file by its members), and for each image, in the provider's
// order, reads it, has the upscale service enlarge it and writes the JPEG into the output folder,
// counting as it goes, until every image is handled or pause or cancel stops it before the next.
//
// Each output is written whole: a unique temporary file in the output folder, renamed over the
// output's name (a link planted there is replaced, never followed), so neither a cancel, a
// failure nor two runs of one job ever leave a partial file. The run tells the service the
// folder it created and each file it renamed into place, which is all a cancel deletes.
//
// Both are tasks of a runtime, taking copies of what they use; folder creation and writes run on
// its blocking pool. They report nothing to the caller: the page re-reads the job list. Logs
// under kBatchUpscaleServiceTarget; inputs only in their credential-free form.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/services/batch_upscale_service.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

// The refusal of a start while the upscale engine is unavailable.
inline constexpr std::string_view kBatchGpuUnavailableText =
    "GPU is not available. AI super-resolution requires a GPU backend."
    "                  Please ensure the RealCUGAN model and library files are installed.";

// Starts the job: refused (WARN "Failed to start batch upscale: {}", the job unchanged) while the
// engine is unavailable (Internal with kBatchGpuUnavailableText) or when `begin_run` refuses;
// otherwise launches `run_batch_job` detached on the current runtime. Always ends by calling
// `request_repaint`. `registry` is where the run reads.
[[nodiscard]] platform::runtime::Task<void> start_batch_job_task(
    BatchUpscaleService service, std::string job_id, std::function<void()> request_repaint,
    std::shared_ptr<const domain::vfs::VfsRegistry> registry);

// One run, as `begin_run` made it. Failures of the whole run (a bad input, a failed listing, no
// image, an output folder that cannot be made, a poisoned lock) are logged (ERROR "Batch upscale
// job {} failed: {}") and turn the job Failed unless it was cancelled; failures of one image are
// logged, counted failed, and the run goes on.
[[nodiscard]] platform::runtime::Task<void> run_batch_job(
    BatchUpscaleService service, BatchRun run,
    std::shared_ptr<const domain::vfs::VfsRegistry> registry);

}  // namespace tolvane::core::services
