// One change of a reader's settings against the settings-file write it causes, same run, over a
// real library and the generated reader fixtures:
//  - Change: UI-thread wall and CPU time of the settings sheet's step for one change of the page
//    direction: the copy before, the comparison after and `ReaderView::apply_settings` with its
//    save task started (not waited for).
//  - Write: the save task's work on this thread: the reader section merged into the shared
//    settings and the settings file written.
// Aim: the change under 5 % of the write. Between iterations the save started by the last change
// is waited for, so that its writing never runs beside the timed change.


#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_clocks.hpp"

#include "core/state/app_state.hpp"
#include "core/state/settings_file.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/settings_changes.hpp"
#include "ui/reader/settings_sheet.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace {

using tolvane::bench::thread_cpu_seconds;
using tolvane::bench::wall_seconds;

using namespace tolvane;
using persistence::settings::PageDirection;
using persistence::settings::ReaderSettings;
using ui::reader::ReaderView;

struct Reader {
  ui::testing::ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = [this] {
    auto opened = kit.open(kit.add_comic("flat.cbz", "Flat"));
    if (!kit.step_until_read(*opened)) throw std::runtime_error("the comic did not open");
    return opened;
  }();
};

Reader& reader() {
  static Reader* const instance = new Reader();
  return *instance;
}

PageDirection flipped(PageDirection direction) {
  return direction == PageDirection::LeftToRight ? PageDirection::RightToLeft
                                                 : PageDirection::LeftToRight;
}

// Until the settings file holds `direction`.
void wait_saved(PageDirection direction) {
  const auto path = core::state::settings_path();
  for (;;) {
    if (std::filesystem::exists(path)) {
      auto loaded = persistence::settings::Settings::load(path.native());
      if (loaded && loaded->reader.page_direction == direction) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_SettingsChange(benchmark::State& state) {
  Reader& r = reader();
  double cpu = 0;
  for (auto _ : state) {
    const double wall = wall_seconds();
    const double start_cpu = thread_cpu_seconds();
    const bool applied = ui::reader::edit_settings(*r.view, [&] {
      r.view->settings.page_direction = flipped(r.view->settings.page_direction);
    });
    cpu += thread_cpu_seconds() - start_cpu;
    state.SetIterationTime(wall_seconds() - wall);
    if (!applied) state.SkipWithError("no change applied");
    wait_saved(r.view->settings.page_direction);
  }
  state.counters["ui_cpu_us"] = benchmark::Counter(cpu * 1e6 / static_cast<double>(state.iterations()));
}

void BM_SettingsFileWrite(benchmark::State& state) {
  Reader& r = reader();
  const auto& app_state = r.kit.state();
  for (auto _ : state) {
    const ReaderSettings old = r.view->settings;
    ReaderSettings now = old;
    now.page_direction = flipped(old.page_direction);
    r.view->settings = now;
    const double wall = wall_seconds();
    if (auto shared = app_state->settings().lock()) {
      ui::reader::apply_changed_keys((**shared).reader, old, now);
    }
    const auto saved = core::state::save_settings(*app_state);
    state.SetIterationTime(wall_seconds() - wall);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
}

BENCHMARK(BM_SettingsChange)->UseManualTime()->Iterations(300);
BENCHMARK(BM_SettingsFileWrite)->UseManualTime()->Iterations(300);

}  // namespace
