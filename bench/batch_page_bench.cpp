// UI-thread cost of a frame of the batch upscale page's list: 200 job cards in every state, each
// taking its space every frame and those in view drawn, in a scroll region of a window's height,
// against 200 ImGui child frames of three labels, a progress bar and two buttons in the same
// region. From NewFrame to Render on an ImGui context without a window.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "bench_list_frames.hpp"
#include "domain/entities/batch_job.hpp"
#include "ui/library/batch/batch_upscale_page.hpp"

namespace {

using tolvane::domain::entities::BatchInputKind;
using tolvane::domain::entities::BatchJob;
using tolvane::domain::entities::BatchJobState;
using tolvane::domain::entities::BatchJobStatus;
using tolvane::ui::theme::kDarkPalette;
namespace batch = tolvane::ui::library::batch;

constexpr int kJobs = 200;

std::vector<BatchJob> make_jobs() {
  std::vector<BatchJob> jobs;
  for (int i = 0; i < kJobs; ++i) {
    BatchJob job = BatchJob::create("Comic " + std::to_string(i), "Shelf",
                                    "/srv/comics/" + std::to_string(i),
                                    BatchInputKind::Local,
                                    "/srv/comics/" + std::to_string(i) + " (2x)",
                                    static_cast<std::uint8_t>(i % 5));
    const auto state = static_cast<BatchJobState>(i % 6);
    job.status = state == BatchJobState::Failed
                     ? BatchJobStatus::failed("VFS error: no images found in input source")
                     : BatchJobStatus::of(state);
    job.total = 40;
    job.processed = static_cast<std::uint32_t>(i % 41);
    if (state == BatchJobState::Running) job.current_file = "page-" + std::to_string(i) + ".png";
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void BM_BatchJobCardsFrame(benchmark::State& state) {
  batch::BatchUpscalePage page;
  page.jobs = make_jobs();
  const batch::BatchJobActions actions;
  tolvane::bench::run_list_frames(state,
                                  [&] { batch::batch_job_list(page, actions, kDarkPalette); });
}
BENCHMARK(BM_BatchJobCardsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_ImGuiJobChildFramesFrame(benchmark::State& state) {
  const std::vector<BatchJob> jobs = make_jobs();
  tolvane::bench::run_list_frames(state, [&] {
    for (const BatchJob& job : jobs) {
      ImGui::PushID(job.id.c_str());
      ImGui::BeginChild("job", {0, 150}, true);
      ImGui::TextUnformatted(job.comic_name.c_str());
      ImGui::TextUnformatted("Conservative");
      ImGui::TextUnformatted(job.output_dir.c_str());
      ImGui::ProgressBar(static_cast<float>(job.processed) / static_cast<float>(job.total));
      ImGui::Button("Start");
      ImGui::SameLine();
      ImGui::Button("Cancel");
      ImGui::EndChild();
      ImGui::PopID();
    }
  });
}
BENCHMARK(BM_ImGuiJobChildFramesFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
