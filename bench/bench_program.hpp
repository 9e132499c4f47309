#pragma once

// For the benchmarks that drive the program itself under Xvfb as a person would: a user of its
// own with a library made beforehand by the services (its comics scanned, their covers made),
// the program started over it, what the process spends (CPU time per thread, resident memory),
// and held clicks and keys through XTest. Link the benchmark with X11, Xtst and TurboJPEG.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_pages.hpp"
#include "bench_runtime.hpp"
#include "core/testing/app_state_test_home.hpp"
#include "desktop/testing/program_run.hpp"
#include "domain/entities/source.hpp"
#include "domain/entities/utc_time.hpp"
#include "platform/testing/xvfb_server.hpp"
#include "ui/testing/reader_fixture_colours.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::bench {

using namespace std::chrono_literals;

// The X server of the whole benchmark process; DISPLAY names it.
inline bool program_display() {
  static platform::testing::XvfbServer* const server = new platform::testing::XvfbServer();
  static const bool started = [] {
    auto display = server->start();
    if (!display) return false;
    ::setenv("DISPLAY", display->c_str(), 1);
    return true;
  }();
  return started;
}

// A page of `width` x `height` like a comic's (bench::page_jpeg's gradients and noise) with a
// flat square in the middle in the colour of flat page `number`, which the screen is read for.
inline std::vector<std::uint8_t> marked_page_jpeg(int width, int height, int number) {
  std::vector<std::uint8_t> rgb = page_pixels(width, height, number);
  const ui::theme::Color32 mark = ui::testing::flat_page_colour(number);
  const int side = std::min(width, height) * 2 / 5;
  for (int y = (height - side) / 2; y < (height + side) / 2; ++y) {
    for (int x = (width - side) / 2; x < (width + side) / 2; ++x) {
      std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
      p[0] = mark.r;
      p[1] = mark.g;
      p[2] = mark.b;
    }
  }
  return jpeg_of(rgb, width, height, 90);
}

// The folder of `pages` marked pages "001.jpg" ... and, with `archive`, the same pages stored in
// `archive` (zip -0, as comics are usually packed): made once per machine under `name` in the
// temporary folder. Returns the folder holding the comic (the source's folder).
inline std::filesystem::path marked_comic(const std::string& name, int pages, int width,
                                          int height) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tolvane-program-bench-" + name);
  const fs::path source = root / "source";
  const fs::path done = root / "made";
  if (fs::exists(done)) return source;
  fs::remove_all(root);
  const fs::path folder = root / "pages";
  for (int page = 1; page <= pages; ++page) {
    write_bytes(folder / fmt::format("{:03}.jpg", page), marked_page_jpeg(width, height, page));
  }
  fs::create_directories(source);
  const std::string zip = fmt::format("cd '{}' && zip -0 -q '{}' *.jpg", folder.string(),
                                      (source / (name + ".cbz")).string());
  if (std::system(zip.c_str()) != 0) throw std::runtime_error("zip failed: " + zip);
  std::ofstream(done) << "made\n";
  return source;
}

// The program's user: HOME and the XDG folders of its own, its settings file, and its library
// database and thumbnails under its data folder.
class ProgramHome : public core::testing::AppStateTestHome {
 public:
  ProgramHome() {
    settings_ = default_settings();
    settings_.paths.database = (data_folder() / "tolvane.db").string();
    settings_.paths.thumbnails = (data_folder() / "thumbnails").string();
    settings_.ui.theme = "dark";
  }

  [[nodiscard]] persistence::settings::Settings& settings() { return settings_; }

  // Writes the settings file the program reads at start-up.
  void save_settings() const {
    if (!settings_.save((home() / "config" / "tolvane" / "settings.json").string())) {
      throw std::runtime_error("the settings were not written");
    }
  }

  // Stores `folder` as a source named "Comics", not scanned.
  domain::entities::Source add_source(const std::filesystem::path& folder) const {
    const domain::entities::Source source = domain::entities::Source::create("Comics", folder.string());
    if (!services()->source_service()->source_repo().add(source)) {
      throw std::runtime_error("the source was not stored");
    }
    return source;
  }

  // Adds `folder` as a source and scans it, covers and all, with the services; the comics found.
  std::vector<domain::entities::Comic> add_scanned_source(const std::filesystem::path& folder) {
    const domain::entities::Source source = add_source(folder);
    const auto state = services();
    auto scanned = run(state->source_service()->scan_source(source));
    if (!scanned) throw std::runtime_error("the scan failed: " + scanned.error().message);
    // Shown on the library's first page, Continue Reading.
    for (const domain::entities::Comic& comic : *scanned) {
      (void)state->comic_repo().set_last_read_time(comic.id, domain::entities::utc_now());
    }
    return *scanned;
  }

  // A service container of its own over this user's library (fresh caches).
  [[nodiscard]] std::shared_ptr<core::state::AppState> services() const {
    return app_state(settings_);
  }

 private:
  persistence::settings::Settings settings_;
};

// The program's log filter: TOLVANE_BENCH_LOG's, when it is set, to see what a run did (with
// frame profiling on).
inline std::map<std::string, std::optional<std::string>> program_log_filter() {
  const char* filter = std::getenv("TOLVANE_BENCH_LOG");
  if (filter == nullptr) return {};
  return {{"TOLVANE_LOG", std::string(filter)}, {"TOLVANE_PROFILE", "1"}};
}

// CPU time in seconds of every thread of `pid` by thread name (numbers at the end of a name
// dropped: "image-loader-0" and "image-loader-1" count as one), from the scheduler's own counts.
inline std::map<std::string, double> cpu_by_thread(pid_t pid) {
  std::map<std::string, double> seconds;
  const std::filesystem::path tasks = fmt::format("/proc/{}/task", pid);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm_file(task.path() / "comm");
    std::string name;
    std::getline(comm_file, name);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) != 0 ||
                             name.back() == '-' || name.back() == ':')) {
      name.pop_back();
    }
    std::ifstream schedstat(task.path() / "schedstat");
    double run_ns = 0;
    schedstat >> run_ns;
    seconds[name] += run_ns * 1e-9;
  }
  return seconds;
}

// What `after` adds to `before`, thread name by thread name (threads that ended count no more).
inline std::map<std::string, double> cpu_spent(const std::map<std::string, double>& before,
                                               const std::map<std::string, double>& after) {
  std::map<std::string, double> spent;
  for (const auto& [name, seconds] : after) {
    const auto was = before.find(name);
    spent[name] = seconds - (was == before.end() ? 0.0 : was->second);
  }
  return spent;
}

inline double total_of(const std::map<std::string, double>& seconds) {
  double total = 0;
  for (const auto& [name, value] : seconds) total += value;
  return total;
}

// A line of /proc/{pid}/status in MiB ("VmRSS", "VmHWM", "RssAnon", "RssFile"; given in KiB).
inline double status_mib(pid_t pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
  }
  return 0;
}

// Starts the process's high-water mark afresh at its present resident size.
inline void reset_peak(pid_t pid) { std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5"; }

// Whether two colours differ by at most `tolerance` in every channel (JPEG moves flat colours a
// little).
inline bool close_to(std::uint32_t pixel, std::uint32_t expected, int tolerance = 8) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// The centre of the pixels of `area` close to `colour`, on the screen; none when there are too
// few to be a picture of it.
inline std::optional<std::pair<int, int>> find_colour(const ui::testing::XProbe& probe,
                                                      const ui::testing::WindowGeometry& area,
                                                      std::uint32_t colour) {
  const std::vector<std::uint32_t> pixels = probe.screen_pixels(area);
  long long sum_x = 0;
  long long sum_y = 0;
  long long count = 0;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      if (!close_to(pixels[std::size_t(y) * area.width + x], colour)) continue;
      sum_x += x;
      sum_y += y;
      ++count;
    }
  }
  if (count < 400) return std::nullopt;
  return std::pair{area.x + static_cast<int>(sum_x / count), area.y + static_cast<int>(sum_y / count)};
}

// A primary click as a hand makes it at (x, y) (`XProbe::click`), the pointer coming there in
// steps first, so that the window sees it arrive even where it already was. Returns the instant
// the button came up.
inline std::chrono::steady_clock::time_point held_click(const ui::testing::XProbe& probe, int x,
                                                        int y) {
  for (int step = 4; step >= 1; --step) {
    probe.move(x - 10 * step, y - 10 * step);
    std::this_thread::sleep_for(15ms);
  }
  probe.click(x, y);
  return std::chrono::steady_clock::now();
}

// A key pressed and held for `hold`.
inline void held_key(const ui::testing::XProbe& probe, KeySym key,
                     std::chrono::milliseconds hold = 40ms) {
  probe.key(key, true);
  std::this_thread::sleep_for(hold);
  probe.key(key, false);
}

// The median of `samples` (none: 0).
inline double median_of(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

}  // namespace tolvane::bench
