// The reader in the program itself, under an Xvfb of its own (Mesa's llvmpipe, no GPU), driven
// as a person drives it: held XTest clicks and keys, the screen read back. The comic is a
// 200-page CBZ of 1500 x 2250 JPEG pages (stored), each with a flat square of its own colour in
// the middle that tells which page the screen shows; the library holds it on Continue Reading.
//  - Open: from the release of a held click on the comic's cover to its first page on the screen,
//    in a reader window of its own and embedded in the main window, each round a fresh program
//    (and the same comic opened again in that program), against the services' own open of the
//    same comic in the same run (chapters, layout, page read and decoded, fitted to the reader's
//    box, the caches fresh and the archive's index dropped). Aim: within 1.3x of the services
//    plus two frames (2 x 16.7 ms). Medians of five rounds.
//  - Paging: the process CPU of turning through the 200 pages with the Right key, one page per
//    150 ms, and back with the Left key, against decoding and fitting those 200 pages once each
//    in this process at their full size (aim: within 1.5x; the reader decodes such pages
//    reduced, which `reduced_decode_fit_cpu_s` measures), with the CPU per thread group (the
//    rasteriser threads of software GL apart). And the resident memory: the bare GLFW + ImGui window of
//    first_frame_bench (same size, same run), the program over the library idle, with the comic
//    open (its first page shown, the preloads settled), after the 200 pages forward and after
//    coming back; aims: open within the caches' bounds plus 120 MiB over the bare window, and
//    forward and back within 10 % of open.
// The CPU per thread group names software GL's rasteriser threads (llvmpipe); the program's own
// threads are "tolvane" (the UI thread, which also runs the GL driver's work of its calls),
// "tolvane-worker" and "tolvane-blocker" (the runtime's pools: reading, decoding, fitting).
// TOLVANE_BENCH_ROUNDS runs fewer rounds; TOLVANE_BENCH_LOG passes a log filter to the program
// (with frame profiling on) and prints its output; TOLVANE_SCREENSHOT_DIR keeps the screen of a
// failed round.

#include <X11/keysym.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_clocks.hpp"
#include "bench_program.hpp"
#include "core/services/image_cache_service.hpp"
#include "core/services/reader_service.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/image_size.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/files/whole_file.hpp"
#include "ui/reader/page_placement.hpp"
#include "ui/reader/page_texture_key.hpp"
#include "ui/reader/reader_window.hpp"
#include "ui/textures/color_image.hpp"
#include "ui/testing/x11_probe.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ui::testing::WindowGeometry;
using ui::testing::XProbe;

constexpr int kPages = 200;
constexpr int kPageWidth = 1500;
constexpr int kPageHeight = 2250;
constexpr int kRounds = 5;
// Two frames at the display's 60 Hz.
constexpr double kTwoFramesMs = 2 * 1000.0 / 60.0;
constexpr double kOpenAim = 1.3;
constexpr double kPagingAim = 1.5;
constexpr auto kPageInterval = 150ms;
// What a person's first look at a page leaves running: its preloads start 300 ms after it.
constexpr auto kSettle = 1500ms;
constexpr double kMainWidth = 1280;
constexpr double kMainHeight = 820;
constexpr std::uint64_t kCacheMiB = 64;
constexpr int kRetainedPositions = 7;
constexpr double kMemoryAllowanceMiB = 120;

std::uint32_t page_rgb(int number) { return ui::testing::flat_page_rgb(number); }

// The user and library of the whole run: the comic scanned by the services, covers made.
struct Library {
  bench::ProgramHome home;
  domain::entities::Comic comic;
  std::filesystem::path pages;

  Library() {
    const std::filesystem::path source = bench::marked_comic("pages", kPages, kPageWidth, kPageHeight);
    pages = source.parent_path() / "pages";
    auto comics = home.add_scanned_source(source);
    if (comics.size() != 1) throw std::runtime_error("the library did not take the comic");
    comic = comics.front();
  }
};

Library& library() {
  static Library* const made = new Library();
  return *made;
}

// The box the reader fits its pages into in a window of `width` x `height` points (scale 1).
ui::reader::TargetSize page_box(double width, double height) {
  const ui::reader::TargetSize target{ui::reader::decode_pixels(static_cast<float>(width), 1.0F),
                                      ui::reader::decode_pixels(static_cast<float>(height), 1.0F)};
  return ui::reader::fitted_page_box(static_cast<double>(kPageWidth) / kPageHeight, false, target);
}

ui::reader::TargetSize own_window_box() {
  return page_box(ui::reader::kReaderWindowSize.width, ui::reader::kReaderWindowSize.height);
}

// The services' open of the comic to its first page fitted into `box`, in ms: fresh caches and
// the archive's index dropped, as a program that has just started has them.
double services_open_ms(Library& lib, ui::reader::TargetSize box) {
  const auto state = lib.home.services();
  const core::services::ReaderService& reader = state->reader_service();
  if (const auto root = reader.resolve_uri(lib.comic)) {
    (void)bench::runtime().block_on(
        infrastructure::vfs::invalidate_container_cache(*root, *reader.registry()));
  }
  const Clock::time_point started = Clock::now();
  const auto opened = bench::runtime().block_on([&]() -> platform::runtime::Task<bool> {
    const std::vector<std::string> chapters = co_await reader.get_chapters(lib.comic);
    std::string chapter;
    for (const std::string& name : chapters) {
      if (!name.empty()) {
        chapter = name;
        break;
      }
    }
    const infrastructure::layout::BookLayout layout =
        co_await reader.get_layout(lib.comic, chapter, {});
    if (layout.pages.empty()) co_return false;
    const auto image = co_await reader.get_page_image(layout.pages.front().uri);
    if (!image) co_return false;
    auto fit = [image = *image, box] {
      return ui::textures::decode_fit_color_image(image, box.width, box.height);
    };
    const auto fitted = co_await platform::runtime::spawn_blocking(std::move(fit));
    co_return fitted && fitted->width > 0;
  }());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (!opened || !*opened) throw std::runtime_error("the services did not open the comic");
  return ms;
}

// One run of the program over the library, closed as a person closes its window.
class ProgramRun {
 public:
  explicit ProgramRun(Library& lib) : lib_(lib), run_(TOLVANE_PROGRAM, lib.home.home(), bench::program_log_filter()) {}
  ~ProgramRun() {
    for (Window window : probe_.windows_named("Tolvane")) probe_.send_delete_window(window);
    (void)run_.wait_exit();
    if (std::getenv("TOLVANE_BENCH_LOG") != nullptr) std::fputs(run_.output().c_str(), stderr);
  }

  [[nodiscard]] pid_t pid() const { return run_.pid(); }
  // The screen as `name`.png in TOLVANE_SCREENSHOT_DIR, when that is set: what a failed run
  // showed.
  void save_screen(const std::string& name) const {
    if (const char* folder = std::getenv("TOLVANE_SCREENSHOT_DIR")) {
      (void)probe_.save_png({0, 0, platform::testing::kScreenWidth, platform::testing::kScreenHeight},
                            std::string(folder) + "/" + name + ".png");
    }
  }
  [[nodiscard]] const XProbe& probe() const { return probe_; }

  // Waits for the main window with the comic's cover on it, then lets start-up settle.
  [[nodiscard]] bool wait_for_library() {
    if (!ui::testing::wait_until([&] { return !probe_.windows_named("Tolvane").empty(); }, 30s)) {
      return false;
    }
    main_ = probe_.windows_named("Tolvane").front();
    if (!wait_for_cover()) return false;
    std::this_thread::sleep_for(1s);
    return true;
  }

  // Waits until the cover shows: found on the screen the first time, at the same place after.
  // The pointer leaves it first: a hovered card is lit.
  [[nodiscard]] bool wait_for_cover() {
    const WindowGeometry main = probe_.geometry(main_);
    probe_.move(main.x + main.width - 40, main.y + main.height - 40);
    return ui::testing::wait_until(
        [&] {
          if (cover_) {
            return bench::close_to(probe_.screen_pixel(cover_->first, cover_->second), page_rgb(1));
          }
          cover_ = bench::find_colour(probe_, probe_.geometry(main_), page_rgb(1));
          return cover_.has_value();
        },
        20s);
  }

  // Waits until no reader shows its page any more (the library is back).
  [[nodiscard]] bool wait_for_reader_gone(bool embedded) {
    return ui::testing::wait_until(
        [&] {
          const std::optional<Window> window = reader_window(embedded);
          if (!window) return true;
          const WindowGeometry area = probe_.geometry(*window);
          return !bench::close_to(
              probe_.screen_pixel(area.x + area.width / 2, area.y + area.height / 2), page_rgb(1));
        },
        20s);
  }

  // Clicks the cover; the instant the button came up.
  Clock::time_point click_cover() { return bench::held_click(probe_, cover_->first, cover_->second); }

  // The window the reader is drawn in: its own, or the main window when embedded; none while it
  // has not shown.
  [[nodiscard]] std::optional<Window> reader_window(bool embedded) const {
    if (embedded) return main_;
    return probe_.window_with_net_name(fmt::format("Tolvane — {}", lib_.comic.name));
  }

  // Waits until the reader's window shows page `number` at its centre; the instant it did.
  [[nodiscard]] std::optional<Clock::time_point> wait_for_page(bool embedded, int number,
                                                               std::chrono::milliseconds timeout = 20s) {
    std::optional<Clock::time_point> seen;
    ui::testing::wait_until(
        [&] {
          const std::optional<Window> window = reader_window(embedded);
          if (!window) return false;
          const WindowGeometry area = probe_.geometry(*window);
          if (!bench::close_to(probe_.screen_pixel(area.x + area.width / 2, area.y + area.height / 2),
                               page_rgb(number))) {
            return false;
          }
          seen = Clock::now();
          return true;
        },
        timeout);
    return seen;
  }

  // Closes the reader as a person does: Escape in the main window, the window's close in its own.
  void close_reader(bool embedded) {
    if (embedded) {
      probe_.focus(main_);
      bench::held_key(probe_, XK_Escape);
    } else if (const auto window = reader_window(false)) {
      probe_.send_delete_window(*window);
    }
  }

 private:
  Library& lib_;
  desktop::testing::Program run_;
  XProbe probe_;
  Window main_ = 0;
  std::optional<std::pair<int, int>> cover_;
};

// Five, or TOLVANE_BENCH_ROUNDS when it is set (a quick look at one run).
int rounds() {
  const char* rounds = std::getenv("TOLVANE_BENCH_ROUNDS");
  return rounds != nullptr ? std::max(1, std::atoi(rounds)) : kRounds;
}

void use_window_mode(Library& lib, bool embedded) {
  lib.home.settings().ui.single_window = embedded;
  lib.home.save_settings();
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void open_to_first_page(benchmark::State& state, bool embedded) {
  if (!bench::program_display()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Library& lib = library();
  const ui::reader::TargetSize box =
      embedded ? page_box(kMainWidth, kMainHeight) : own_window_box();
  for (auto _ : state) {
    std::vector<double> opens;
    std::vector<double> reopens;
    std::vector<double> services;
    for (int round = 0; round < rounds(); ++round) {
      services.push_back(services_open_ms(lib, box));
      use_window_mode(lib, embedded);
      ProgramRun program(lib);
      if (!program.wait_for_library()) {
        program.save_screen("open-library");
        state.SkipWithError("the library did not show the cover");
        return;
      }
      const Clock::time_point clicked = program.click_cover();
      const auto shown = program.wait_for_page(embedded, 1);
      if (!shown) {
        program.save_screen("open-first-page");
        state.SkipWithError("the first page did not show");
        return;
      }
      opens.push_back(ms_between(clicked, *shown));
      std::this_thread::sleep_for(kSettle);
      program.close_reader(embedded);
      if (!program.wait_for_reader_gone(embedded) || !program.wait_for_cover()) {
        program.save_screen("open-back-to-library");
        state.SkipWithError("the library did not come back");
        return;
      }
      std::this_thread::sleep_for(500ms);
      const Clock::time_point again = program.click_cover();
      const auto shown_again = program.wait_for_page(embedded, 1);
      if (!shown_again) {
        program.save_screen("open-again");
        state.SkipWithError("the first page did not show the second time");
        return;
      }
      reopens.push_back(ms_between(again, *shown_again));
    }
    const double open = bench::median_of(opens);
    const double service = bench::median_of(services);
    const double aim = kOpenAim * service + kTwoFramesMs;
    state.SetIterationTime(open / 1000.0);
    state.counters["open_ms"] = open;
    state.counters["open_min_ms"] = *std::min_element(opens.begin(), opens.end());
    state.counters["open_max_ms"] = *std::max_element(opens.begin(), opens.end());
    state.counters["reopen_ms"] = bench::median_of(reopens);
    state.counters["services_ms"] = service;
    state.counters["aim_ms"] = aim;
    state.counters["open_vs_aim"] = open / aim;
  }
}

void BM_ClickToFirstPageOwnWindow(benchmark::State& state) { open_to_first_page(state, false); }
void BM_ClickToFirstPageEmbedded(benchmark::State& state) { open_to_first_page(state, true); }
BENCHMARK(BM_ClickToFirstPageOwnWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickToFirstPageEmbedded)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Decoding and fitting the 200 pages into `box` once each, on this thread: CPU seconds. Whole:
// each page decoded at its full size; else reduced while decoded as the reader decodes a page
// shown at half its size or less.
double decode_and_fit_seconds(const Library& lib, ui::reader::TargetSize box, bool whole) {
  double cpu = 0;
  for (int page = 1; page <= kPages; ++page) {
    auto bytes = platform::files::read_whole_file((lib.pages / fmt::format("{:03}.jpg", page)).string());
    if (!bytes) throw std::runtime_error("a page did not read");
    const double started = bench::thread_cpu_seconds();
    const auto fitted_size = ui::textures::fitted_size(
        *infrastructure::image::read_image_size(*bytes), {box.width, box.height});
    auto image = whole ? infrastructure::image::decode_image(*bytes)
                       : infrastructure::image::decode_image_at_least(*bytes, *fitted_size);
    if (!image) throw std::runtime_error("a page did not decode");
    const ui::textures::ColorImage fitted = ui::textures::decode_fit_color_image(
        std::make_shared<const infrastructure::image::DecodedImage>(std::move(*image)), box.width,
        box.height);
    cpu += bench::thread_cpu_seconds() - started;
    benchmark::DoNotOptimize(fitted.rgba.data());
  }
  return cpu;
}

// The bare window's resident memory, settled after its first frame.
double bare_window_mib() {
  platform::testing::TempDir home;
  desktop::testing::Program bare(TOLVANE_MINIMAL_WINDOW, home.path());
  XProbe probe;
  const int x = platform::testing::kScreenWidth / 2;
  const int y = platform::testing::kScreenHeight / 2;
  if (!ui::testing::wait_until([&] { return probe.screen_pixel(x, y) != 0; }, 30s)) return 0;
  std::this_thread::sleep_for(2s);
  const double resident = bench::status_mib(bare.pid(), "VmRSS");
  for (Window window : probe.windows_named("Tolvane")) probe.send_delete_window(window);
  (void)bare.wait_exit();
  ui::testing::wait_until([&] { return probe.screen_pixel(x, y) == 0; }, 5s);
  return resident;
}

// Turns `count` pages with `key`, one per kPageInterval.
void turn_pages(const XProbe& probe, KeySym key, int count) {
  Clock::time_point next = Clock::now();
  for (int turn = 0; turn < count; ++turn) {
    bench::held_key(probe, key);
    next += kPageInterval;
    std::this_thread::sleep_until(next);
  }
}

// The CPU seconds per thread group, as counters "cpu_{group}_s".
void report_threads(benchmark::State& state, const std::map<std::string, double>& spent) {
  for (const auto& [name, seconds] : spent) {
    if (seconds < 0.05) continue;
    std::string label = name;
    for (char& c : label) {
      if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    }
    state.counters["cpu_" + label + "_s"] = seconds;
  }
}

void BM_Paging200PagesForwardAndBack(benchmark::State& state) {
  if (!bench::program_display()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Library& lib = library();
  const ui::reader::TargetSize box = own_window_box();
  for (auto _ : state) {
    const double bare = bare_window_mib();
    const double decode_fit = decode_and_fit_seconds(lib, box, true);
    const double reduced_decode_fit = decode_and_fit_seconds(lib, box, false);
    use_window_mode(lib, false);
    ProgramRun program(lib);
    if (!program.wait_for_library()) {
      state.SkipWithError("the library did not show the cover");
      return;
    }
    const double idle = bench::status_mib(program.pid(), "VmRSS");
    (void)program.click_cover();
    if (!program.wait_for_page(false, 1)) {
      state.SkipWithError("the first page did not show");
      return;
    }
    std::this_thread::sleep_for(2 * kSettle);
    const double open = bench::status_mib(program.pid(), "VmRSS");
    bench::reset_peak(program.pid());
    program.probe().focus(*program.reader_window(false));
    const auto before = bench::cpu_by_thread(program.pid());
    const Clock::time_point started = Clock::now();
    turn_pages(program.probe(), XK_Right, kPages - 1);
    if (!program.wait_for_page(false, kPages, 10s)) {
      state.SkipWithError("the last page did not show");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const auto spent = bench::cpu_spent(before, bench::cpu_by_thread(program.pid()));
    const double paging_s = std::chrono::duration<double>(Clock::now() - started).count();
    const double forward = bench::status_mib(program.pid(), "VmRSS");
    turn_pages(program.probe(), XK_Left, kPages - 1);
    if (!program.wait_for_page(false, 1, 10s)) {
      state.SkipWithError("the first page did not show again");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const double back = bench::status_mib(program.pid(), "VmRSS");
    const double peak = bench::status_mib(program.pid(), "VmHWM");

    const double cpu = bench::total_of(spent);
    state.SetIterationTime(cpu);
    state.counters["paging_cpu_s"] = cpu;
    state.counters["paging_wall_s"] = paging_s;
    state.counters["decode_fit_cpu_s"] = decode_fit;
    state.counters["cpu_vs_decode_fit"] = cpu / decode_fit;
    state.counters["cpu_vs_aim"] = cpu / (kPagingAim * decode_fit);
    state.counters["reduced_decode_fit_cpu_s"] = reduced_decode_fit;
    report_threads(state, spent);
    const double retained =
        kRetainedPositions * double(box.width) * box.height * 4 / (1024.0 * 1024.0);
    const double bound = 2 * kCacheMiB + retained;
    state.counters["bare_mb"] = bare;
    state.counters["idle_mb"] = idle;
    state.counters["open_mb"] = open;
    state.counters["open_aim_mb"] = bare + bound + kMemoryAllowanceMiB;
    state.counters["forward_mb"] = forward;
    state.counters["back_mb"] = back;
    state.counters["peak_mb"] = peak;
    state.counters["forward_vs_open"] = forward / open;
    state.counters["back_vs_open"] = back / open;
  }
}
BENCHMARK(BM_Paging200PagesForwardAndBack)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
