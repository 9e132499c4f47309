// Fuzzes the engine library over document bytes: loaded from memory and through the block-read
// callback, then page 0 rendered at 200 px on its long side. Beyond not crashing: both loads
// agree on whether the document opens and on its page count, a failed load names a reason, page
// sizes are finite and not negative, and a render over opaque white leaves every pixel opaque.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "testing/loaded_pdfium.hpp"

namespace {

using tolvane::pdfium_testing::LoadedPdfium;

constexpr int kLongSide = 200;

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
};

int get_block(void* param, unsigned long position, unsigned char* out, unsigned long size) {
  const auto* bytes = static_cast<const Bytes*>(param);
  if (position > bytes->size || size > bytes->size - position) return 0;
  std::memcpy(out, bytes->data + position, size);
  return 1;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void render_first_page(LoadedPdfium& engine, fpdf_document_t__* document) {
  fpdf_page_t__* page = engine.LoadPage(document, 0);
  if (page == nullptr) return;
  const float width = engine.GetPageWidthF(page);
  const float height = engine.GetPageHeightF(page);
  check(std::isfinite(width) && std::isfinite(height) && width >= 0 && height >= 0);
  if (width >= 1 && height >= 1) {
    const float scale = kLongSide / std::fmax(width, height);
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
    fpdf_bitmap_t__* bitmap = engine.BitmapCreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0);
    check(bitmap != nullptr);
    engine.BitmapFillRect(bitmap, 0, 0, w, h, 0xFFFFFFFF);
    engine.RenderPageBitmap(bitmap, page, 0, 0, w, h, 0, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
    const auto* pixels = static_cast<const std::uint8_t*>(engine.BitmapGetBuffer(bitmap));
    const int stride = engine.BitmapGetStride(bitmap);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) check(pixels[y * stride + x * 4 + 3] == 0xFF);
    }
    engine.BitmapDestroy(bitmap);
  }
  engine.ClosePage(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LoadedPdfium engine(TOLVANE_PDFIUM_LIBRARY);
  fpdf_document_t__* from_memory = engine.LoadMemDocument64(data, size, "");
  const unsigned long memory_error = engine.GetLastError();
  Bytes bytes{data, size};
  FPDF_FILEACCESS access{static_cast<unsigned long>(size), &get_block, &bytes};
  fpdf_document_t__* from_callback = engine.LoadCustomDocument(&access, "");
  check((from_memory == nullptr) == (from_callback == nullptr));
  if (from_memory == nullptr) {
    check(memory_error >= FPDF_ERR_UNKNOWN && memory_error <= FPDF_ERR_PAGE);
    return 0;
  }
  const int pages = engine.GetPageCount(from_memory);
  check(pages >= 0 && pages == engine.GetPageCount(from_callback));
  engine.CloseDocument(from_callback);
  render_first_page(engine, from_memory);
  engine.CloseDocument(from_memory);
  return 0;
}
