// The PDF worker: a 1400 px render and PNG encode through the worker thread, against the
// engine's render and the level-1 encode of the same pixels measured apart; and what the first
// page of a 50 MB img2pdf document costs in bytes and requests over a counting source.

#include <atomic>
#include <memory>

#include <benchmark/benchmark.h>

#include "infrastructure/image/png_encoder.hpp"
#include "infrastructure/pdf/engine.hpp"
#include "infrastructure/testing/pdf_fixtures.hpp"

namespace {

using namespace tolvane::infrastructure;
using tolvane::domain::vfs::IoError;
using tolvane::domain::vfs::RangeSource;
using Bytes = std::vector<std::uint8_t>;

// The worker's render and the direct engine render both take this value, so the separate timings
// describe the same amount of work; change it here, not at one call.
constexpr std::uint32_t kLongSide = 1400;
const char* const kPage = "photo.pdf";

void BM_WorkerRenderAndEncode(benchmark::State& state) {
  auto worker = testing::start_pdf_worker(testing::pdf_fixture_source(kPage));
  // The load result has two layers, and the outer one must hold before the inner one may be looked
  // at, hence the order of the tests.
  if (!worker.load || !*worker.load) {
    state.SkipWithError("cannot load");
    return;
  }
  // Start-up and loading are done by now, so an iteration times one request for page index 0. By
  // default the library's CPU column covers the calling thread, so real time is the figure that
  // includes the worker's share.
  for (auto _ : state) benchmark::DoNotOptimize(worker.render(0, kLongSide));
}
BENCHMARK(BM_WorkerRenderAndEncode)->Unit(benchmark::kMillisecond);

// The engine's render of the same page at the same size, on this thread.
Bytes render_pixels(const pdf::PdfEngine& engine, FPDF_DOCUMENT document, int* width, int* height) {
  FPDF_PAGE page = engine.FPDF_LoadPage(document, 0);
  const auto size = pdf::pdf_render_size(engine.FPDF_GetPageWidthF(page),
                                         engine.FPDF_GetPageHeightF(page), kLongSide);
  FPDF_BITMAP bitmap =
      engine.FPDFBitmap_CreateEx(size.width, size.height, FPDFBitmap_BGRA, nullptr, 0);
  // Rendering draws over what the bitmap already holds, so opaque white goes in first; page areas
  // that paint nothing then come out as white paper.
  engine.FPDFBitmap_FillRect(bitmap, 0, 0, size.width, size.height, 0xFFFFFFFF);
  // The reversed byte order turns the BGRA layout into RGBA, which is what encode_png_rgba is
  // given later.
  engine.FPDF_RenderPageBitmap(bitmap, page, 0, 0, size.width, size.height, 0,
                               FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
  const auto* buffer = static_cast<const std::uint8_t*>(engine.FPDFBitmap_GetBuffer(bitmap));
  // The buffer belongs to the bitmap, so the pixels are copied out before the destroy call. A 1050
  // x 1400 bitmap gives 1050 * 1400 * 4 = 5,880,000 bytes; the cast comes first so that the
  // product is computed in size_t.
  Bytes pixels(buffer, buffer + static_cast<std::size_t>(size.width) * size.height * 4);
  engine.FPDFBitmap_Destroy(bitmap);
  engine.FPDF_ClosePage(page);
  *width = size.width;
  *height = size.height;
  return pixels;
}

void BM_EngineRender(benchmark::State& state) {
  const pdf::PdfEngine* engine = pdf::bind_pdfium();
  const Bytes bytes = testing::pdf_fixture(kPage);
  // PDFium reads from the caller's memory for as long as the document is open, so `bytes` must
  // outlive the close below.
  FPDF_DOCUMENT document = engine->FPDF_LoadMemDocument64(bytes.data(), bytes.size(), "");
  int width = 0, height = 0;
  // Page load, bitmap creation and the pixel copy are inside the timing; parsing the document is
  // not.
  for (auto _ : state) benchmark::DoNotOptimize(render_pixels(*engine, document, &width, &height));
  engine->FPDF_CloseDocument(document);
}
BENCHMARK(BM_EngineRender)->Unit(benchmark::kMillisecond);

void BM_PngEncodeLevel1(benchmark::State& state) {
  const pdf::PdfEngine* engine = pdf::bind_pdfium();
  const Bytes bytes = testing::pdf_fixture(kPage);
  FPDF_DOCUMENT document = engine->FPDF_LoadMemDocument64(bytes.data(), bytes.size(), "");
  int width = 0, height = 0;
  const Bytes pixels = render_pixels(*engine, document, &width, &height);
  // The pixels are an owned copy, so the document can go before the timed loop, which then holds
  // nothing but encoding.
  engine->FPDF_CloseDocument(document);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        image::encode_png_rgba(pixels, width, height, {1, image::PngRowFilter::None}));
  }
}
BENCHMARK(BM_PngEncodeLevel1)->Unit(benchmark::kMillisecond);

// Counts what is asked of it.
class CountingSource final : public RangeSource {
 public:
  // Shared by a source and its clones, and atomic because reads may come from a thread other than
  // the benchmark's.
  struct Counts {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> requests{0};
  };
  CountingSource(std::shared_ptr<const Bytes> bytes, std::shared_ptr<Counts> counts)
      : bytes_(std::move(bytes)), counts_(std::move(counts)) {}
  std::expected<std::uint64_t, IoError> len() const override { return bytes_->size(); }
  std::expected<Bytes, IoError> read_range(std::uint64_t start, std::uint64_t end) const override {
    // An end past the file is cut back before counting: for a 100-byte file, 90 to 120 counts 10
    // bytes. `start` must not exceed the clamped end.
    end = std::min<std::uint64_t>(end, bytes_->size());
    counts_->bytes += end - start;
    ++counts_->requests;
    return Bytes(bytes_->begin() + static_cast<std::ptrdiff_t>(start),
                 bytes_->begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::unique_ptr<RangeSource> box_clone() const override {
    // The clone gets the same counter object, so reads through it add to the same totals.
    return std::make_unique<CountingSource>(bytes_, counts_);
  }

 private:
  std::shared_ptr<const Bytes> bytes_;
  std::shared_ptr<Counts> counts_;
};

void BM_FirstPageOfLargeDocument(benchmark::State& state) {
  const std::string bytes_text = tolvane::platform::testing::read_file(
      std::string(TOLVANE_PDF_LARGE_FIXTURES_DIR) + "/large.pdf");
  auto bytes = std::make_shared<const Bytes>(bytes_text.begin(), bytes_text.end());
  std::shared_ptr<CountingSource::Counts> counts;
  for (auto _ : state) {
    // Fresh counters each round keep the totals from adding up; the figures reported after the
    // loop are those of the last round.
    counts = std::make_shared<CountingSource::Counts>();
    auto worker = testing::start_pdf_worker(std::make_unique<CountingSource>(bytes, counts));
    if (!worker.load || !*worker.load || !worker.render(0, kLongSide)) {
      state.SkipWithError("cannot show page 1");
      return;
    }
  }
  state.counters["file_MB"] = static_cast<double>(bytes->size()) / 1e6;
  state.counters["read_MB"] = static_cast<double>(counts->bytes) / 1e6;
  // Reading 2,500,000 bytes of a 50,000,000-byte file reports read_MB 2.5 and read_pct 5.
  state.counters["read_pct"] = 100.0 * static_cast<double>(counts->bytes) / bytes->size();
  state.counters["requests"] = static_cast<double>(counts->requests);
}
BENCHMARK(BM_FirstPageOfLargeDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
