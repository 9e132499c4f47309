// Finding and binding the engine library. Binding happens once per process, so every case that
// binds runs in a child process of its own (death-test style: the child exits with the verdict).

#include "infrastructure/pdf/engine.hpp"

#include <dlfcn.h>

#include <barrier>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/pdf_engine_child.hpp"
#include "infrastructure/testing/pdf_fixtures.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::infrastructure::pdf {
namespace {

namespace fs = std::filesystem;
using platform::logging::LogCapture;
using platform::testing::TempDir;

// The content is no library at all, which is enough here because the search looks for files and
// loads nothing.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  platform::testing::write_file(path, "x");
}

TEST(PdfiumLibraryPath, SearchOrder) {
  TempDir dir;
  const fs::path exe = dir / "bin";
  const fs::path named = dir / "named.so";
  const fs::path installed = dir / "lib/tolvane/libpdfium.so";
  const fs::path beside = exe / "libpdfium.so";
  const fs::path built = dir / "build/pdfium/libpdfium.so";
  fs::create_directories(exe);
  fs::create_directories(dir / "a-folder");
  touch(named);
  touch(built);
  // Resolves links in the expected path too, since the temporary folder may itself be reached
  // through one. The file must exist by then, so this is called only after the case has set up its
  // files.
  const auto canonical = [](const fs::path& p) { return fs::canonical(p); };

  struct Case {
    const char* what;
    // No value means the variable is unset, which is a different case from one set to an empty
    // string.
    std::optional<std::string> variable;
    bool with_installed, with_beside, with_built;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"the variable naming a file wins", named.string(), true, true, true, named},
      {"a folder is passed over", (dir / "a-folder").string(), false, true, true, beside},
      {"a missing file is passed over", (dir / "missing.so").string(), false, false, true, built},
      {"an empty value is passed over", std::string(), false, true, false, beside},
      {"../lib/tolvane beats the executable's folder", std::nullopt, true, true, true, installed},
      {"the build folder comes last", std::nullopt, false, false, true, built},
      {"nothing anywhere", std::nullopt, false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, or an installed file would go on winning over later
    // places. Removing a file that is not there is no error.
    fs::remove(installed);
    fs::remove(beside);
    if (c.with_installed) touch(installed);
    if (c.with_beside) touch(beside);
    // The build folder's file exists throughout; a case without it leaves the path out of the
    // search instead.
    PdfiumSearch search{c.variable, exe,
                        c.with_built ? std::optional<fs::path>(built) : std::nullopt};
    std::optional<fs::path> found = pdfium_library_path(search);
    if (c.found) {
      ASSERT_TRUE(found) << c.what;
      EXPECT_EQ(*found, canonical(*c.found)) << c.what;
    } else {
      EXPECT_FALSE(found) << c.what;
    }
  }
  // A link is followed to its target.
  fs::create_symlink(named, dir / "link.so");
  EXPECT_EQ(pdfium_library_path({(dir / "link.so").string(), std::nullopt, std::nullopt}),
            canonical(named));
}

using PdfEngineBinding = testing::PdfEngineChildTest;
using testing::report;

// Linux lists every file mapped into the process here, so a loaded library shows up by its path
// and disappears once it is unloaded.
bool mapped(const fs::path& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(path.string()) != std::string::npos) return true;
  }
  return false;
}

TEST_F(PdfEngineBinding, NoLibraryWarnsOnceAndStaysUnavailable) {
  EXPECT_IN_CHILD([] {
    TempDir dir;
    // Capturing starts before the first bind, since the warning comes only once.
    LogCapture logs("warn");
    const PdfiumSearch nowhere{(dir / "missing.so").string(), dir.path(), std::nullopt};
    // The third call searches the default places, so a library installed on the machine must not
    // be picked up after the first failure.
    const bool none = bind_pdfium(nowhere) == nullptr && bind_pdfium(nowhere) == nullptr &&
                      bind_pdfium() == nullptr;
    const auto lines = logs.lines();
    return report(none, "bound") &&
           report(lines.size() == 1 &&
                      lines[0] ==
                          " WARN tolvane_infrastructure::pdf::engine: pdfium: shared library not "
                          "found (set TOLVANE_PDFIUM_LIB or run scripts/fetch_pdfium); PDF pages "
                          "cannot be rendered",
                  lines.empty() ? "no warning" : lines[0]);
  }());
}

TEST_F(PdfEngineBinding, LibraryLackingAFunctionIsReleasedAndNeverRetried) {
  EXPECT_IN_CHILD([] {
    const fs::path lacking = testing::pdfium_standin("lacking_ffldraw");
    LogCapture logs("warn");
    const bool none = bind_pdfium({lacking.string(), std::nullopt, std::nullopt}) == nullptr;
    // Looked at before the second attempt, so that the result speaks for the failed bind alone.
    const bool unloaded = !mapped(lacking);
    // Not even a usable library is tried now.
    const bool still_none =
        bind_pdfium({std::string(TOLVANE_PDFIUM_LIBRARY), std::nullopt, std::nullopt}) == nullptr;
    const auto lines = logs.lines();
    const std::string expected =
        " WARN tolvane_infrastructure::pdf::engine: pdfium: could not bind " + lacking.string() +
        ": missing function FPDF_FFLDraw";
    // The single expected line also shows that the second attempt added no warning of its own.
    return report(none && still_none, "bound") && report(unloaded, "still mapped") &&
           report(lines.size() == 1 && lines[0] == expected,
                  lines.empty() ? "no warning" : lines[0]);
  }());
}

TEST_F(PdfEngineBinding, EightThreadsBindingAtOnceInitialiseTheEngineOnce) {
  EXPECT_IN_CHILD([] {
    const fs::path counting = testing::pdfium_standin("counting_init");
    const PdfiumSearch search{counting.string(), std::nullopt, std::nullopt};
    // Sized in advance so that each thread writes only its own element and no lock is needed.
    std::vector<const PdfEngine*> engines(8);
    // Holds the threads until all eight have arrived, so that their calls to bind really compete.
    std::barrier start(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // The index is copied because the loop goes on changing it; the rest is borrowed and
      // outlives the threads, which are joined below.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        engines[i] = bind_pdfium(search);
      });
    }
    for (auto& thread : threads) thread.join();
    // RTLD_NOLOAD yields a handle only if the library is already loaded. A plain open could load
    // it afresh, with a counter that says nothing about the binding above.
    void* handle = ::dlopen(counting.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* calls =
        handle ? reinterpret_cast<int (*)()>(::dlsym(handle, "standin_init_calls")) : nullptr;
    // Starting from a non-null first engine keeps eight null results from passing as equal.
    bool same = engines[0] != nullptr;
    for (const PdfEngine* engine : engines) same = same && engine == engines[0];
    // The order matters: the counter is called only after its pointer has been found to be set.
    return report(same, "engines differ") && report(calls != nullptr, "not loaded") &&
           report(calls() == 1, "FPDF_InitLibrary calls: " + std::to_string(calls()));
  }());
}

TEST_F(PdfEngineBinding, CallsOfFourRenderingWorkersNeverOverlapInTheEngine) {
  EXPECT_IN_CHILD([] {
    const fs::path overlap = testing::pdfium_standin("detecting_overlap");
    ::setenv("TOLVANE_PDFIUM_LIB", overlap.c_str(), 1);
    // Filled completely before any render thread starts, because the threads keep references to
    // the elements and a growing vector would move them. The variable above is set first, as the
    // workers are given only a document and no library path.
    std::vector<testing::StartedWorker> workers;
    for (int i = 0; i < 4; ++i)
      workers.push_back(testing::start_pdf_worker(testing::pdf_fixture_source("pages.pdf")));
    std::vector<std::thread> renders;
    // Atomic because all four render threads add to it.
    std::atomic<int> red{0};
    for (auto& worker : workers) {
      renders.emplace_back([&worker, &red] {
        // Six renders go through pages 0, 1 and 2 twice, so four workers make 4 x 6 = 24.
        for (std::uint32_t page = 0; page < 6; ++page) {
          auto png = worker.render(page % 3, 64);
          auto picture = png ? testing::decode_png(*png) : std::nullopt;
          // A failed render or an undecodable picture simply goes uncounted, and the total then
          // falls short of 24.
          if (picture && picture->pixel(1, 1) == std::vector<std::uint8_t>{255, 0, 0, 255}) ++red;
        }
      });
    }
    for (auto& thread : renders) thread.join();
    void* handle = ::dlopen(overlap.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* overlapping =
        handle ? reinterpret_cast<int (*)()>(::dlsym(handle, "standin_overlapping_calls"))
               : nullptr;
    // The red count proves that every render produced its picture; without it, zero overlaps could
    // just mean that the engine was hardly called. A counter that cannot be found is reported as
    // -1.
    return report(red == 24, "red renders: " + std::to_string(red.load())) &&
           report(overlapping != nullptr && overlapping() == 0,
                  "overlapping calls: " + std::to_string(overlapping ? overlapping() : -1));
  }());
}

}  // namespace
}  // namespace tolvane::infrastructure::pdf
