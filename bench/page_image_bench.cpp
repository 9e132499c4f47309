// The reader's page images (`load_page_image_task`) against the work they wrap, on a 2000 x 3000
// JPEG in a stored CBZ: a cold page read, decoded, fitted into 1024 x 1536 and uploaded, against
// reading the archive's directory and the member straight from the archive's bytes and decoding
// it (aim within 1.25x), and against the same with the fit; and a warm page (a decoded-image
// cache hit) fitted and uploaded, against the fit alone of the decoded page (aim within 1.1x).
// A cold round names the archive by a path of its own ("/./" repeated), so that the page caches
// and the archive index all miss as on a first visit. The upload goes to a texture context
// without a GPU: the figures are CPU work. The CPU column is the whole process's, so that it
// holds the work of the runtime's threads too and, on a loaded machine, none of the waiting.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_archive.hpp"
#include "bench_runtime.hpp"
#include "core/state/app_state.hpp"
#include "domain/vfs/range_source.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "persistence/settings/settings.hpp"
#include "platform/runtime/runtime.hpp"
#include "program_allocator.hpp"
#include "ui/reader/images.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/textures/color_image.hpp"
#include "ui/textures/texture_cache.hpp"

namespace {

using namespace tolvane;
using ui::reader::PageImageAnswer;

const std::filesystem::path kBigCbz =
    std::filesystem::path(TOLVANE_COMIC_FIXTURES_DIR) / "bench" / "big-stored.cbz";

// The page under the archive path `/./` × `round` deep: the same file, a URI of its own.
std::string page_uri(std::size_t round) {
  std::string folder = kBigCbz.parent_path().string();
  for (std::size_t i = 0; i < round; ++i) folder += "/.";
  return "zip:local:" + folder + "/" + kBigCbz.filename().string() + "!/001.jpg";
}
constexpr std::uint32_t kBoxWidth = 1024;
constexpr std::uint32_t kBoxHeight = 1536;

// A service container over a library in a temporary folder, built once.
const std::shared_ptr<core::state::AppState>& app_state() {
  static const std::shared_ptr<core::state::AppState> app = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    auto created = core::state::AppState::create(persistence::settings::Settings::defaults(),
                                                 {bench::registry(), nullptr});
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }();
  return app;
}

// One page through the task, its answer uploaded as the reader does.
void page_through_task(const std::string& uri, ui::textures::TextureCache& textures,
                       ui::testing::FakeTextureContext& context) {
  std::optional<PageImageAnswer> answer;
  auto done = bench::runtime().block_on(ui::reader::load_page_image_task(
      {"page", uri, {}, kBoxWidth, kBoxHeight}, app_state(),
      [&answer](PageImageAnswer given) { answer = std::move(given); }));
  auto* page = answer ? std::get_if<ui::textures::ColorImage>(&answer->result) : nullptr;
  if (!done || page == nullptr) throw std::runtime_error("the page did not load");
  textures.upload(context, answer->key, *page);
}

void BM_ColdPageThroughTask(benchmark::State& state) {
  ui::textures::TextureCache textures;
  ui::testing::FakeTextureContext context;
  // The container and the runtime are made before the clock runs.
  (void)app_state();
  (void)bench::runtime();
  std::size_t round = 0;
  for (auto _ : state) page_through_task(page_uri(++round), textures, context);
}
BENCHMARK(BM_ColdPageThroughTask)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The archive's directory and its member read straight from the archive's bytes, then `decode`
// (which throws when the member does not decode) on the member.
template <class Decode>
void direct_member(benchmark::State& state, const Decode& decode) {
  const auto archive = bench::archive_in_memory(kBigCbz);
  if (!archive) {
    state.SkipWithError("no archive; build the comic fixtures first");
    return;
  }
  const domain::vfs::BytesRangeSource& source = archive->source;
  for (auto _ : state) {
    auto directory = infrastructure::vfs::read_central_directory(source, "bench");
    if (!directory || directory->empty()) throw std::runtime_error("directory did not read");
    auto member = infrastructure::vfs::read_entry_direct(source, directory->front(), std::nullopt,
                                                         std::nullopt);
    if (!member) throw std::runtime_error("member did not read");
    decode(*member);
  }
}

void BM_DirectMemberAndDecode(benchmark::State& state) {
  direct_member(state, [](const std::vector<std::uint8_t>& member) {
    auto image = infrastructure::image::decode_image(member);
    if (!image) throw std::runtime_error("member did not decode");
    benchmark::DoNotOptimize(image);
  });
}
BENCHMARK(BM_DirectMemberAndDecode)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The same with the fit the page needs: what the cold page's own work is, the task's reads,
// hops and caches left out.
void BM_DirectMemberDecodeAndFit(benchmark::State& state) {
  direct_member(state, [](const std::vector<std::uint8_t>& member) {
    auto image = ui::textures::decode_bytes_to_color_image(member, kBoxWidth, kBoxHeight);
    if (!image) throw std::runtime_error("member did not decode");
    benchmark::DoNotOptimize(image->rgba.data());
  });
}
BENCHMARK(BM_DirectMemberDecodeAndFit)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_WarmPageThroughTask(benchmark::State& state) {
  ui::textures::TextureCache textures;
  ui::testing::FakeTextureContext context;
  page_through_task(page_uri(0), textures, context);
  for (auto _ : state) page_through_task(page_uri(0), textures, context);
}
BENCHMARK(BM_WarmPageThroughTask)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_FitAlone(benchmark::State& state) {
  const auto archive = bench::archive_in_memory(kBigCbz);
  if (!archive) {
    state.SkipWithError("no archive; build the comic fixtures first");
    return;
  }
  const domain::vfs::BytesRangeSource& source = archive->source;
  const auto& entries = archive->entries;
  auto member =
      infrastructure::vfs::read_entry_direct(source, entries.front(), std::nullopt, std::nullopt);
  auto image = member ? infrastructure::image::decode_image(*member)
                      : std::unexpected(std::string("the member did not read"));
  if (!image) {
    state.SkipWithError(image.error().c_str());
    return;
  }
  const auto page = std::make_shared<const infrastructure::image::DecodedImage>(std::move(*image));
  for (auto _ : state) {
    auto fitted = ui::textures::decode_fit_color_image(page, kBoxWidth, kBoxHeight);
    benchmark::DoNotOptimize(fitted.rgba.data());
  }
}
BENCHMARK(BM_FitAlone)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
