// A scan of 2,000 comics in the program itself, under an Xvfb of its own (Mesa's llvmpipe, no
// GPU), started as a person starts it: File Sources in the sidebar, then Scan all sources, held
// XTest clicks. The source is a local folder of 2,000 CBZ archives of 5 JPEG pages of 800 x 1200
// each (stored), stored as the library's only source before the program starts and not scanned.
// Measured from the program's process:
//  - before: the resident memory on the sources page, settled, before the click;
//  - peak: the high-water mark from the click to the scan's summary line in the program's log;
//  - after: the resident memory once the scan has ended (its summary line) and its threads have
//    idled out.
// Each also split into anonymous and file-backed memory (mapped archives, libraries).
// Aims: the peak within the scan's bounded buffers plus 150 MiB over before; after within 10 %
// of before. The bounds (each in the counters, MiB): the decoded-image cache (64), the ZIP
// index cache (64) and the thumbnail permits' work in flight (4 covers decoded, fitted and
// encoded at once: 29).
// TOLVANE_BENCH_LOG passes a log filter to the program and prints its output;
// TOLVANE_SCREENSHOT_DIR keeps the screen of each step.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_pages.hpp"
#include "bench_program.hpp"
#include "core/services/image_cache_service.hpp"
#include "ui/library/sidebar.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kComics = 2000;
constexpr int kPagesPerComic = 5;
constexpr int kPageWidth = 800;
constexpr int kPageHeight = 1200;
// Distinct archives; the 2,000 comics are hard links to them.
constexpr int kDistinctComics = 20;
constexpr auto kSettle = 3s;
// After the scan's summary line: the runtime's blocking threads, hundreds during the scan, end
// after 10 s idle.
constexpr auto kAfterScan = 12s;
constexpr double kPeakAllowanceMiB = 150;
constexpr double kMiB = 1024.0 * 1024.0;
// The scan's bounded buffers: the decoded-image cache; the ZIP index cache (its weight bound);
// the four thumbnail tasks at once, each with a decoded cover (w x h x 4), its fitted copy and
// the encoder's buffers (taken as the cover's size again).
constexpr double kImageCacheMiB = double(core::services::kImageCacheMaxWeight) / kMiB;
constexpr double kZipIndexCacheMiB = 64;
constexpr int kThumbnailPermits = 4;
constexpr double kThumbnailWorkMiB =
    kThumbnailPermits * 2.0 * kPageWidth * kPageHeight * 4 / kMiB;

// "Comic 0000.cbz" .. "Comic 1999.cbz" in the source folder, made once per machine.
std::filesystem::path comics_folder() {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / "tolvane-scan-program-bench";
  const fs::path source = root / "source";
  const fs::path done = root / "made";
  if (fs::exists(done)) return source;
  fs::remove_all(root);
  for (int comic = 0; comic < kDistinctComics; ++comic) {
    const fs::path pages = root / fmt::format("pages-{:02}", comic);
    for (int page = 1; page <= kPagesPerComic; ++page) {
      bench::write_bytes(pages / fmt::format("{:03}.jpg", page),
                         bench::page_jpeg(kPageWidth, kPageHeight,
                                          comic * kPagesPerComic + page, 90));
    }
    const std::string zip = fmt::format("cd '{}' && zip -0 -q '{}' *.jpg", pages.string(),
                                        (root / fmt::format("{:02}.cbz", comic)).string());
    if (std::system(zip.c_str()) != 0) throw std::runtime_error("zip failed: " + zip);
  }
  fs::create_directories(source);
  for (int comic = 0; comic < kComics; ++comic) {
    fs::create_hard_link(root / fmt::format("{:02}.cbz", comic % kDistinctComics),
                         source / fmt::format("Comic {:04}.cbz", comic));
  }
  std::ofstream(done) << "made\n";
  return source;
}

// The sidebar entry `index` of the library section (0: Continue Reading) in `main`: the
// section's frame and header below the sidebar's margin, then the entries one under another.
std::pair<int, int> library_entry(const ui::testing::WindowGeometry& main, int index) {
  namespace lib = ui::library;
  const float top = lib::kSidebarMargin + lib::kSectionMargin + lib::kSidebarItemHeight +
                    lib::kSectionItemSpacing +
                    float(index) * (lib::kSidebarItemHeight + lib::kSectionItemSpacing);
  const float left = lib::kSidebarMargin + lib::kSectionMargin;
  return {main.x + int(left + lib::kSidebarItemWidth / 2),
          main.y + int(top + lib::kSidebarItemHeight / 2)};
}

// The centres of the icon buttons at the right end of the title bar of `main`, right to left
// (close, maximise, minimise, then the page's own), found on the screen: runs of columns that
// differ from the band's colour.
std::vector<std::pair<int, int>> title_bar_buttons(const ui::testing::XProbe& probe,
                                                   const ui::testing::WindowGeometry& main) {
  const ui::testing::WindowGeometry band{main.x + main.width - 320, main.y + 12, 312, 30};
  const std::vector<std::uint32_t> pixels = probe.screen_pixels(band);
  if (pixels.empty()) return {};
  const std::uint32_t background = pixels[std::size_t(band.height / 2) * band.width];
  std::vector<std::pair<int, int>> buttons;
  int run_end = -1;
  long long sum_x = 0;
  long long sum_y = 0;
  long long count = 0;
  const auto close_run = [&] {
    if (count > 0) buttons.emplace_back(band.x + int(sum_x / count), band.y + int(sum_y / count));
    sum_x = sum_y = count = 0;
  };
  for (int x = band.width - 1; x >= 0; --x) {
    for (int y = 0; y < band.height; ++y) {
      if (bench::close_to(pixels[std::size_t(y) * band.width + x], background, 24)) continue;
      if (run_end >= 0 && run_end - x > 6) close_run();
      run_end = x;
      sum_x += x;
      sum_y += y;
      ++count;
    }
  }
  close_run();
  return buttons;
}

void save_screen(const ui::testing::XProbe& probe, const std::string& name) {
  if (const char* folder = std::getenv("TOLVANE_SCREENSHOT_DIR")) {
    (void)probe.save_png({0, 0, platform::testing::kScreenWidth, platform::testing::kScreenHeight},
                         std::string(folder) + "/scan-" + name + ".png");
  }
}

// Whether the program's output holds `text`.
bool logged(const desktop::testing::Program& program, std::string_view text) {
  return program.output().find(text) != std::string::npos;
}

// The resident memory of `pid` in MiB: all of it, and its anonymous and file-backed parts.
struct Resident {
  double total = 0;
  double anon = 0;
  double file = 0;

  static Resident of(pid_t pid) {
    return {bench::status_mib(pid, "VmRSS"), bench::status_mib(pid, "RssAnon"),
            bench::status_mib(pid, "RssFile")};
  }
  void report(benchmark::State& state, const std::string& name) const {
    state.counters[name + "_mb"] = total;
    state.counters[name + "_anon_mb"] = anon;
    state.counters[name + "_file_mb"] = file;
  }
};

int thread_count(pid_t pid) { return static_cast<int>(bench::status_mib(pid, "Threads") * 1024); }

void BM_ScanOf2000ComicsFromTheSourcesPage(benchmark::State& state) {
  if (!bench::program_display()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const std::filesystem::path folder = comics_folder();
  for (auto _ : state) {
    bench::ProgramHome home;
    home.save_settings();
    home.add_source(folder);
    ui::testing::XProbe probe;
    desktop::testing::Program program(TOLVANE_PROGRAM, home.home(), bench::program_log_filter());
    const Window main = desktop::testing::wait_for_main_window(probe);
    if (main == 0) {
      state.SkipWithError("the main window did not show");
      return;
    }
    std::this_thread::sleep_for(2s);
    const ui::testing::WindowGeometry area = probe.geometry(main);
    const auto [sources_x, sources_y] = library_entry(area, 3);
    (void)bench::held_click(probe, sources_x, sources_y);
    std::this_thread::sleep_for(kSettle);
    save_screen(probe, "sources");
    const std::vector<std::pair<int, int>> buttons = title_bar_buttons(probe, area);
    if (buttons.size() < 5) {
      state.SkipWithError("the sources page's title bar did not show its buttons");
      return;
    }
    const Resident before = Resident::of(program.pid());
    bench::reset_peak(program.pid());
    // Scan all sources. The pointer stays on it a while after the release: taken in one frame
    // with the release, a move away would leave the click nowhere (the frames come slowly under
    // load).
    const auto [scan_x, scan_y] = buttons[3];
    const Clock::time_point clicked = bench::held_click(probe, scan_x, scan_y);
    std::this_thread::sleep_for(500ms);
    // Away from the button, whose tooltip would stay.
    probe.move(area.x + area.width / 2, area.y + area.height - 40);
    Resident highest = before;
    int most_threads = 0;
    const bool scanned = ui::testing::wait_until(
        [&] {
          const Resident now = Resident::of(program.pid());
          if (now.total > highest.total) highest = now;
          most_threads = std::max(most_threads, thread_count(program.pid()));
          return logged(program, "Scanned source");
        },
        120s);
    const double scan_s = std::chrono::duration<double>(Clock::now() - clicked).count();
    save_screen(probe, "scanned");
    if (!scanned) {
      std::fputs(program.output().c_str(), stderr);
      state.SkipWithError("the scan did not end");
      return;
    }
    const double peak = bench::status_mib(program.pid(), "VmHWM");
    std::this_thread::sleep_for(kAfterScan);
    const Resident after = Resident::of(program.pid());
    save_screen(probe, "after");
    state.counters["threads_after"] = thread_count(program.pid());
    for (Window window : probe.windows_named("Tolvane")) probe.send_delete_window(window);
    (void)program.wait_exit();
    if (std::getenv("TOLVANE_BENCH_LOG") != nullptr) std::fputs(program.output().c_str(), stderr);

    const double peak_aim = before.total + kImageCacheMiB + kZipIndexCacheMiB +
                            kThumbnailWorkMiB + kPeakAllowanceMiB;
    state.SetIterationTime(scan_s);
    state.counters["comics_per_s"] = kComics / scan_s;
    before.report(state, "before");
    highest.report(state, "peak_sampled");
    after.report(state, "after");
    state.counters["peak_mb"] = peak;
    state.counters["threads_most"] = most_threads;
    state.counters["bound_image_cache_mb"] = kImageCacheMiB;
    state.counters["bound_zip_index_mb"] = kZipIndexCacheMiB;
    state.counters["bound_thumbnail_work_mb"] = kThumbnailWorkMiB;
    state.counters["peak_aim_mb"] = peak_aim;
    state.counters["peak_vs_aim"] = peak / peak_aim;
    state.counters["after_vs_before"] = after.total / before.total;
  }
}
BENCHMARK(BM_ScanOf2000ComicsFromTheSourcesPage)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
