/*
 * Locates the PDF engine's shared library, loads it and fills a table of function pointers that
 * the rest of the process calls through. A search description is gathered from the process, turned
 * into an ordered candidate list and reduced to one path, which the binding step opens and
 * resolves export by export. The outcome, an engine or null, sits in a function-local static
 * behind a once flag, so later calls do not search again. The library is initialised before that
 * pointer is set, so no caller receives an engine that is not ready.
 */
#include "infrastructure/pdf/engine.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::pdf {

using namespace tolvane::platform::logging;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::pdf::engine";

bool names_regular_file(const fs::path& candidate) {
  // The error_code overload turns a failed status query into false instead of an exception, so an
  // unreadable candidate is skipped like a missing one.
  std::error_code ec;
  return !candidate.empty() && fs::is_regular_file(candidate, ec);
}

}  // namespace

PdfiumSearch PdfiumSearch::from_process() {
  PdfiumSearch search;
  if (const char* value = std::getenv(std::string(kPdfiumLibraryVariable).c_str())) {
    search.variable = value;
  }
  std::error_code ec;
  // On Linux this link names the running binary whatever the working directory is. If it cannot be
  // read, the folder stays unset and both candidates based on it drop out.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && executable.has_parent_path()) search.executable_folder = executable.parent_path();
#ifdef TOLVANE_PDFIUM_BUILD_CANDIDATE
  search.build_candidate = fs::path(TOLVANE_PDFIUM_BUILD_CANDIDATE);
#endif
  return search;
}

std::optional<fs::path> pdfium_library_path(const PdfiumSearch& search) {
  std::vector<fs::path> candidates;
  if (search.variable) candidates.emplace_back(*search.variable);
  if (search.executable_folder) {
    candidates.push_back(*search.executable_folder / "../lib/tolvane" / kPdfiumLibraryFile);
    candidates.push_back(*search.executable_folder / kPdfiumLibraryFile);
  }
  if (search.build_candidate) candidates.push_back(*search.build_candidate);
  for (const fs::path& candidate : candidates) {
    if (!names_regular_file(candidate)) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(candidate, ec);
    // A failure here ends the search; later candidates are not tried once one has passed the
    // regular-file test.
    if (ec) return std::nullopt;
    return canonical;
  }
  return std::nullopt;
}

std::optional<fs::path> pdfium_library_path() {
  return pdfium_library_path(PdfiumSearch::from_process());
}

std::string_view PdfEngine::error_text(unsigned long code) noexcept {
  switch (code) {
    case FPDF_ERR_FILE:
      return "the file cannot be read";
    case FPDF_ERR_FORMAT:
      return "not a PDF document, or a damaged one";
    case FPDF_ERR_PASSWORD:
      return "a password is required";
    case FPDF_ERR_SECURITY:
      return "unsupported security scheme";
    case FPDF_ERR_PAGE:
      return "page not found or content error";
    default:
      return "unknown error";
  }
}

// A function-local static is constructed on first use, and the language makes that construction
// thread-safe.
std::mutex& PdfEngine::engine_lock() {
  static std::mutex lock;
  return lock;
}

// Only the first call's `search` has an effect; a later call with a different one still gets the
// first outcome.
const PdfEngine* bind_pdfium(const PdfiumSearch& search) {
  static std::once_flag bound;
  static const PdfEngine* engine = nullptr;
  std::call_once(bound, [&] {
    std::optional<fs::path> path = pdfium_library_path(search);
    if (!path) {
      log_warn(kLogTarget,
               "pdfium: shared library not found (set {} or run scripts/fetch_pdfium); PDF pages "
               "cannot be rendered",
               kPdfiumLibraryVariable);
      return;
    }
    auto library = platform::dynlib::DynamicLibrary::open(*path);
    if (!library) {
      log_warn(kLogTarget, "pdfium: could not bind {}: {}", path->string(), library.error());
      return;
    }
    // Never freed: the engine stays loaded until the process ends.
    auto* bound_engine = new PdfEngine(std::move(*library));
    std::string missing;
#define TOLVANE_PDFIUM_RESOLVE(name)                                       \
  if (missing.empty()) {                                                   \
    auto found = bound_engine->library_.function<decltype(::name)>(#name); \
    if (found) {                                                           \
      bound_engine->name##_ = *found;                                      \
    } else {                                                               \
      missing = #name;                                                     \
    }                                                                      \
  }
    // Expands to one lookup for each listed export. After the first failure the remaining lookups
    // are skipped, so `missing` holds the first absent name and the log names just that one.
    TOLVANE_PDFIUM_FUNCTIONS(TOLVANE_PDFIUM_RESOLVE)
#undef TOLVANE_PDFIUM_RESOLVE
    if (!missing.empty()) {
      // FPDF_InitLibrary has not run yet, so there is no engine state to shut down before the
      // object and its library member are destroyed.
      delete bound_engine;
      log_warn(kLogTarget, "pdfium: could not bind {}: missing function {}", path->string(),
               missing);
      return;
    }
    bound_engine->FPDF_InitLibrary();
    engine = bound_engine;
  });
  return engine;
}

const PdfEngine* bind_pdfium() {
  return bind_pdfium(PdfiumSearch::from_process());
}

}  // namespace tolvane::infrastructure::pdf
