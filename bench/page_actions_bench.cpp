// Saving a 10 MiB page from the page menu: `save_image_task` (the scripted save dialog, the
// page's bytes from the page cache, the atomic replace of the chosen file) against a plain
// `write` of the same bytes over a file in the same folder. Both write into the page cache of
// the file system; neither flushes to disk.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_pages.hpp"
#include "bench_runtime.hpp"
#include "core/state/app_state.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "persistence/settings/settings.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/testing/scripted_file_dialogs.hpp"
#include "ui/reader/actions.hpp"

namespace {

using namespace tolvane;
namespace fs = std::filesystem;

constexpr std::size_t kPageBytes = std::size_t{10} << 20;

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "tolvane-page-actions-bench";
  return dir;
}

// Bytes that look like a photo's to nothing in between: the page is written as it is.
const std::vector<std::uint8_t>& page_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> made(kPageBytes);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : made) {
      state = state * 1664525 + 1013904223;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    return made;
  }();
  return bytes;
}

struct Home {
  Home() {
    fs::remove_all(bench_dir());
    ::setenv("XDG_DATA_HOME", (bench_dir() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (bench_dir() / "config").c_str(), 1);
    auto created = core::state::AppState::create(persistence::settings::Settings::defaults(),
                                                 {bench::registry(), dialogs, {}});
    if (!created) throw std::runtime_error(created.error());
    app_state = std::move(*created);
    page = bench_dir() / "page.jpg";
    bench::write_bytes(page, page_bytes());
  }

  std::shared_ptr<platform::testing::ScriptedFileDialogs> dialogs =
      std::make_shared<platform::testing::ScriptedFileDialogs>();
  std::shared_ptr<core::state::AppState> app_state;
  fs::path page;
};

Home& home() {
  static Home made;
  return made;
}

void BM_SaveImageTask10MiB(benchmark::State& state) {
  Home& h = home();
  auto [sender, receiver] = platform::runtime::make_channel<ui::reader::ReaderEvent>();
  ui::reader::ReaderTaskContext context{h.app_state, nullptr, std::move(sender), {}, {}};
  const std::string uri = domain::vfs::VfsUri::local(h.page).to_string();
  const fs::path target = bench_dir() / "saved.jpg";
  for (auto _ : state) {
    h.dialogs->answer_save(target);
    bench::run(ui::reader::save_image_task(context, uri, "page.jpg"));
    auto event = receiver.try_recv();
    auto* notice = event ? std::get_if<ui::reader::Notice>(&*event) : nullptr;
    if (notice == nullptr || notice->text != "Image saved.") {
      state.SkipWithError("the page was not saved");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_SaveImageTask10MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Write10MiB(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = page_bytes();
  home();
  const fs::path target = bench_dir() / "written.jpg";
  for (auto _ : state) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("write failed");
      return;
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_Write10MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
