// Rendering a page through the engine library (PDFium's API over MuPDF, loaded by dlopen)
// against MuPDF's own fz_new_pixmap_from_page_number in this binary, at the same 1050 x 1400
// size, for a Ghostscript page of vector quadrants and an img2pdf page holding one JPEG; and
// `mutool draw` of the same page, which adds a process start and the file's parsing.

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <mupdf/fitz.h>

#include "platform/testing/files.hpp"
#include "testing/loaded_pdfium.hpp"

namespace {

using tolvane::pdfium_testing::LoadedPdfium;

// BM_MutoolDraw repeats both sizes as text in its command, so a change here must be made there
// too.
constexpr int kWidth = 1050;
constexpr int kHeight = 1400;

// Indexed by the benchmark's argument; the DenseRange(0, 1) registrations must match the entries.
const char* const kFiles[] = {"pages.pdf", "photo.pdf"};

std::string fixture_path(const benchmark::State& state) {
  return std::string(TOLVANE_PDF_FIXTURES_DIR) + "/" + kFiles[state.range(0)];
}

void BM_EngineLibraryRender(benchmark::State& state) {
  // Static, so the library is loaded once, outside the timed loop, though the benchmark function
  // is entered several times.
  static LoadedPdfium engine(TOLVANE_PDFIUM_LIBRARY);
  // Must stay alive until CloseDocument, as the document is read from this memory.
  const std::string bytes = tolvane::platform::testing::read_file(fixture_path(state));
  fpdf_document_t__* document = engine.LoadMemDocument64(bytes.data(), bytes.size(), "");
  if (document == nullptr) {
    state.SkipWithError("cannot load");
    return;
  }
  for (auto _ : state) {
    // The page is loaded anew in each iteration because the MuPDF call in the other benchmark also
    // loads it by number every time.
    fpdf_page_t__* page = engine.LoadPage(document, 0);
    fpdf_bitmap_t__* bitmap = engine.BitmapCreateEx(kWidth, kHeight, FPDFBitmap_BGRA, nullptr, 0);
    engine.BitmapFillRect(bitmap, 0, 0, kWidth, kHeight, 0xFFFFFFFF);
    engine.RenderPageBitmap(bitmap, page, 0, 0, kWidth, kHeight, 0,
                            FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
    benchmark::DoNotOptimize(engine.BitmapGetBuffer(bitmap));
    engine.BitmapDestroy(bitmap);
    engine.ClosePage(page);
  }
  engine.CloseDocument(document);
  state.SetLabel(kFiles[state.range(0)]);
}
BENCHMARK(BM_EngineLibraryRender)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_MuPdfPixmapFromPageNumber(benchmark::State& state) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  const std::string path = fixture_path(state);
  fz_document* document = fz_open_document(ctx, path.c_str());
  fz_page* page = fz_load_page(ctx, document, 0);
  const fz_rect bounds = fz_bound_page(ctx, page);
  fz_drop_page(ctx, page);
  // Only the height sets the scale, and the width follows from the page's shape: a 600 x 800 point
  // page gives 1400 / 800 = 1.75, hence 1050 x 1400.
  const float scale = kHeight / (bounds.y1 - bounds.y0);
  for (auto _ : state) {
    // The final 1 asks for an alpha channel, so a pixel takes four bytes as in the engine's
    // bitmap.
    fz_pixmap* pixmap = fz_new_pixmap_from_page_number(ctx, document, 0, fz_scale(scale, scale),
                                                       fz_device_rgb(ctx), 1);
    benchmark::DoNotOptimize(pixmap->samples);
    fz_drop_pixmap(ctx, pixmap);
  }
  // Dropping the document needs the context, so the context goes last.
  fz_drop_document(ctx, document);
  fz_drop_context(ctx);
  state.SetLabel(kFiles[state.range(0)]);
}
BENCHMARK(BM_MuPdfPixmapFromPageNumber)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_MutoolDraw(benchmark::State& state) {
  // mutool counts pages from 1, so this is index 0 of the other benchmarks.
  const std::string command = "mutool draw -q -F pam -w 1050 -h 1400 -o /dev/null " +
                              fixture_path(state) + " 1 >/dev/null 2>&1";
  for (auto _ : state) {
    // A non-zero status also covers the shell not finding mutool, which its silenced output would
    // hide.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("mutool draw failed");
      return;
    }
  }
  state.SetLabel(kFiles[state.range(0)]);
}
// The work happens in a child process, so real time is the figure to compare, not the CPU column.
BENCHMARK(BM_MutoolDraw)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
