#pragma once

// The PDF engine: a library with PDFium's C API (here our own over MuPDF, see pdfium-mupdf/),
// found on disk at run time, loaded once per process and never unloaded.
//
// `bind_pdfium` binds it on first use, from whichever thread comes first (the warm-up thread, a
// document being opened, a document's worker); concurrent callers wait for that first binding
// and every later call returns its outcome at once. A missing or unusable library is logged once
// as a warning and never retried in this process. Every single engine call goes through the
// process-wide engine lock, held for that call only.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pdfium_abi.h"
#include "platform/dynlib/dynamic_library.hpp"

namespace tolvane::infrastructure::pdf {

// The engine library's file name.
inline constexpr std::string_view kPdfiumLibraryFile = "libpdfium.so";
// The environment variable naming the library file itself, tried first.
inline constexpr std::string_view kPdfiumLibraryVariable = "TOLVANE_PDFIUM_LIB";

// Where the library is looked for, in this order: the variable's value; the installed layout
// `<executable folder>/../lib/tolvane/libpdfium.so`; `<executable folder>/libpdfium.so`; the
// source tree's build output (compiled in only for builds from the source tree: a path baked
// into an installed binary would load whatever someone puts there).
struct PdfiumSearch {
  std::optional<std::string> variable;
  std::optional<std::filesystem::path> executable_folder;
  std::optional<std::filesystem::path> build_candidate;

  // The running process's: its environment, its executable's folder, this build's candidate.
  [[nodiscard]] static PdfiumSearch from_process();
};

// The canonical absolute path of the first candidate that names a regular file (links followed;
// a folder, a missing path or an empty value is passed over), or none, also when making that
// candidate canonical fails. No log, no other effect.
[[nodiscard]] std::optional<std::filesystem::path> pdfium_library_path(const PdfiumSearch& search);
[[nodiscard]] std::optional<std::filesystem::path> pdfium_library_path();

// The engine's exports in the order they are resolved; a library lacking any of them does not
// bind.
#define TOLVANE_PDFIUM_FUNCTIONS(X)  \
  X(FPDF_InitLibrary)                \
  X(FPDF_LoadMemDocument64)          \
  X(FPDF_LoadCustomDocument)         \
  X(FPDF_GetLastError)               \
  X(FPDF_GetFormType)                \
  X(FPDFDOC_InitFormFillEnvironment) \
  X(FPDFDOC_ExitFormFillEnvironment) \
  X(FPDF_GetPageCount)               \
  X(FPDF_LoadPage)                   \
  X(FPDF_ClosePage)                  \
  X(FPDF_GetPageWidthF)              \
  X(FPDF_GetPageHeightF)             \
  X(FPDFBitmap_CreateEx)             \
  X(FPDFBitmap_FillRect)             \
  X(FPDF_RenderPageBitmap)           \
  X(FPDF_FFLDraw)                    \
  X(FPDFBitmap_GetWidth)             \
  X(FPDFBitmap_GetHeight)            \
  X(FPDFBitmap_GetBuffer)            \
  X(FPDFBitmap_GetStride)            \
  X(FPDFBitmap_GetFormat)            \
  X(FPDFBitmap_Destroy)              \
  X(FPDF_CloseDocument)

// The bound engine. Every method calls the export of the same name under the engine lock; the
// handles it gives belong to the caller, who releases them through the same engine. Any thread.
class PdfEngine {
 public:
#define TOLVANE_PDFIUM_CALL(name)        \
  template <class... Args>               \
  auto name(Args... args) const {        \
    std::lock_guard lock(engine_lock()); \
    return name##_(args...);             \
  }
  TOLVANE_PDFIUM_FUNCTIONS(TOLVANE_PDFIUM_CALL)
#undef TOLVANE_PDFIUM_CALL

  // The text of a load failure's code from FPDF_GetLastError (any unknown code reads as 1).
  [[nodiscard]] static std::string_view error_text(unsigned long code) noexcept;

 private:
  friend const PdfEngine* bind_pdfium(const PdfiumSearch& search);
  explicit PdfEngine(platform::dynlib::DynamicLibrary library) : library_(std::move(library)) {}

  // The one lock of every engine call in the process.
  static std::mutex& engine_lock();

  platform::dynlib::DynamicLibrary library_;
#define TOLVANE_PDFIUM_POINTER(name) decltype(&::name) name##_ = nullptr;
  TOLVANE_PDFIUM_FUNCTIONS(TOLVANE_PDFIUM_POINTER)
#undef TOLVANE_PDFIUM_POINTER
};

// The process's engine: bound by the first call (with `search`, or the process's own search),
// then the same outcome for every call; null when no library could be bound. Blocks while the
// first call binds.
const PdfEngine* bind_pdfium(const PdfiumSearch& search);
const PdfEngine* bind_pdfium();

}  // namespace tolvane::infrastructure::pdf
