/*
 * Loads and renders a tiny generated PDF once per process on a detached thread, so that the
 * engine's first-use cost is paid early. start_pdfium_warmup spawns the thread; pdfium_warmup then
 * binds the engine, loads the bytes from build_probe_pdf, draws the page into a small bitmap and
 * discards it. An engine failure just ends the warm-up early. format_elapsed words the duration
 * for the closing log line.
 */
#include "infrastructure/pdf/warmup.hpp"

#include <atomic>
#include <cmath>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "infrastructure/pdf/engine.hpp"
#include "platform/logging/log.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::infrastructure::pdf {

using namespace tolvane::platform::logging;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::pdf";
constexpr int kWarmupWidth = 64;

std::atomic<bool> warmup_started{false};

}  // namespace

std::vector<std::uint8_t> build_probe_pdf() {
  std::string out = "%PDF-1.4\n";
  const char* const objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
  };
  std::size_t offsets[3] = {};
  for (int i = 0; i < 3; ++i) {
    offsets[i] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += "xref\n0 4\n0000000000 65535 f \n";
  // The PDF format fixes each entry at 20 bytes. The first object follows the 9-byte header line,
  // so its offset is written as 0000000009.
  for (std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative count would wrap to a huge unsigned value, so it becomes 0.
  const std::uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  struct Unit {
    std::uint64_t nanoseconds;
    int digits;
    const char* name;
  };
  const Unit units[] = {{1000000000, 9, "s"}, {1000000, 6, "ms"}, {1000, 3, "µs"}, {1, 0, "ns"}};
  for (const Unit& unit : units) {
    // The last unit accepts whatever is left, zero included.
    if (ns < unit.nanoseconds && unit.nanoseconds != 1) continue;
    std::string text = fmt::format("{}", ns / unit.nanoseconds);
    if (unit.digits > 0 && ns % unit.nanoseconds != 0) {
      // Padding keeps the fraction's leading zeros: 1050000 ns is 1 ms with 50000 left, padded to
      // 050000 and trimmed to 05, giving 1.05ms.
      std::string fraction = fmt::format("{:0{}}", ns % unit.nanoseconds, unit.digits);
      while (fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + unit.name;
  }
  return "0ns";
}

void pdfium_warmup() {
  const PdfEngine* engine = bind_pdfium();
  if (engine == nullptr) return;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::uint8_t> probe = build_probe_pdf();
  // The engine reads from this buffer while the document is open, so probe has to outlive
  // FPDF_CloseDocument.
  FPDF_DOCUMENT document = engine->FPDF_LoadMemDocument64(probe.data(), probe.size(), "");
  if (document == nullptr) {
    log_debug(kLogTarget, "pdfium warm-up: could not load the probe document: {}",
              PdfEngine::error_text(engine->FPDF_GetLastError()));
    return;
  }
  FPDF_PAGE page =
      engine->FPDF_GetPageCount(document) > 0 ? engine->FPDF_LoadPage(document, 0) : nullptr;
  if (page != nullptr) {
    const float width = engine->FPDF_GetPageWidthF(page);
    const float height = engine->FPDF_GetPageHeightF(page);
    // Keeps the page's proportions: the 200 x 200 probe gives 64 * 200 / 200 = 64. A zero width
    // gives a square instead of a division by zero.
    const int bitmap_height =
        width > 0 ? static_cast<int>(std::lround(kWarmupWidth * height / width)) : kWarmupWidth;
    FPDF_BITMAP bitmap =
        engine->FPDFBitmap_CreateEx(kWarmupWidth, bitmap_height, FPDFBitmap_BGRA, nullptr, 0);
    if (bitmap != nullptr) {
      (void)engine->FPDFBitmap_FillRect(bitmap, 0, 0, kWarmupWidth, bitmap_height, 0xFFFFFFFF);
      engine->FPDF_RenderPageBitmap(bitmap, page, 0, 0, kWarmupWidth, bitmap_height, 0,
                                    FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
      engine->FPDFBitmap_Destroy(bitmap);
      log_debug(kLogTarget, "pdfium warm-up finished in {}",
                format_elapsed(std::chrono::steady_clock::now() - started));
    }
    engine->FPDF_ClosePage(page);
  }
  engine->FPDF_CloseDocument(document);
}

void start_pdfium_warmup() {
  // exchange tests and sets the flag in one step, so of two simultaneous callers only one goes on.
  // The flag stays set even if the thread cannot start, so there is no retry.
  if (warmup_started.exchange(true)) return;
  try {
    platform::threads::start_thread("tolvane-pdf-warmup", [] { pdfium_warmup(); }).detach();
  } catch (const std::system_error& error) {
    log_debug(kLogTarget, "pdfium warm-up thread: {}", error.what());
  }
}

}  // namespace tolvane::infrastructure::pdf
