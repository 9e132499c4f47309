// A page-layout pass over a 500-page PDF through the provider (read_header(8192) of every page,
// as the reading services' layout does), cold (a new document session: every page size asked of
// the worker) and warm (sizes remembered), against one 1400 px render of a page. Neither pass
// renders.
//
// A scan and an open of documents of 1,000, 10,000 and 50,000 blank pages in one flat page
// tree, as a tool that writes a page list makes them: the time per page must not grow with the
// document (the "per_page" counter, in seconds).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/services/source_scanner.hpp"
#include "infrastructure/testing/pdf_fixtures.hpp"
#include "infrastructure/testing/pdf_registry.hpp"

namespace {

using namespace tolvane::infrastructure;
using tolvane::domain::vfs::VfsUri;

VfsUri many_pages() {
  return VfsUri::local(testing::pdf_fixture_path("500-pages.pdf"));
}

// The pass as the layout runs it: one task reading every page's header in turn.
tolvane::platform::runtime::Task<bool> headers_of_every_page(const testing::PdfRegistry* fixture) {
  auto pages = co_await fixture->pdf()->list(VfsUri::pdf_root(many_pages()));
  if (!pages || pages->size() != 500) co_return false;
  for (const VfsUri& page : *pages) {
    auto header = co_await fixture->pdf()->read_header(page, 8192);
    if (!header) co_return false;
  }
  co_return true;
}

void layout_pass(const testing::PdfRegistry& fixture, benchmark::State& state) {
  if (!testing::run(headers_of_every_page(&fixture))) state.SkipWithError("layout failed");
}

void BM_LayoutPassCold(benchmark::State& state) {
  for (auto _ : state) {
    testing::PdfRegistry fixture;
    layout_pass(fixture, state);
  }
}
BENCHMARK(BM_LayoutPassCold)->Unit(benchmark::kMillisecond);

void BM_LayoutPassWarm(benchmark::State& state) {
  testing::PdfRegistry fixture;
  layout_pass(fixture, state);
  for (auto _ : state) layout_pass(fixture, state);
}
BENCHMARK(BM_LayoutPassWarm)->Unit(benchmark::kMillisecond);

void BM_OneRender(benchmark::State& state) {
  testing::PdfRegistry fixture;
  const VfsUri page = VfsUri::pdf_entry(many_pages().to_string(), "1.jpg");
  for (auto _ : state) {
    auto opened = testing::run(fixture.pdf()->open(page));
    if (!opened) state.SkipWithError("cannot render");
  }
}
BENCHMARK(BM_OneRender)->Unit(benchmark::kMillisecond);

// A PDF of `pages` blank pages, all of them kids of the one page tree node, written once per
// run of the benchmark under the temporary folder.
std::filesystem::path blank_pages_pdf(std::int64_t pages) {
  static std::map<std::int64_t, std::filesystem::path> made;
  if (auto known = made.find(pages); known != made.end()) return known->second;
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     fmt::format("tolvane-bench-{}-{}-pages.pdf", ::getpid(), pages);
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::int64_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", i + 3);
  object(fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", pages, kids));
  for (std::int64_t i = 0; i < pages; ++i) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (const std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     offsets.size() + 1, xref);
  std::ofstream(path, std::ios::binary) << out;
  made.emplace(pages, path);
  return path;
}

// The scan's part: the check that the document holds an image, and its cover, the first page.
tolvane::platform::runtime::Task<bool> scan_document(const testing::PdfRegistry* fixture,
                                                     VfsUri document) {
  const std::shared_ptr<const tolvane::domain::vfs::VfsRegistry> registry(
      std::shared_ptr<void>(), &fixture->registry);
  auto valid = co_await tolvane::core::services::is_valid_comic_container(
      VfsUri::pdf_root(document), registry);
  if (!valid || !*valid) co_return false;
  auto cover = co_await fixture->pdf()->open(VfsUri::pdf_entry(document.to_string(), "1.jpg"));
  co_return cover.has_value();
}

// The reader's open: the listing, and the header of every page for the layout.
tolvane::platform::runtime::Task<bool> open_document(const testing::PdfRegistry* fixture,
                                                     VfsUri document, std::size_t pages) {
  auto listed = co_await fixture->pdf()->list(VfsUri::pdf_root(document));
  if (!listed || listed->size() != pages) co_return false;
  for (const VfsUri& page : *listed) {
    if (!co_await fixture->pdf()->read_header(page, 8192)) co_return false;
  }
  co_return true;
}

void per_page(benchmark::State& state) {
  state.counters["per_page"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScanBlankPages(benchmark::State& state) {
  const VfsUri document = VfsUri::local(blank_pages_pdf(state.range(0)).string());
  for (auto _ : state) {
    testing::PdfRegistry fixture;
    if (!testing::run(scan_document(&fixture, document))) state.SkipWithError("scan failed");
  }
  per_page(state);
}
BENCHMARK(BM_ScanBlankPages)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_OpenBlankPages(benchmark::State& state) {
  const VfsUri document = VfsUri::local(blank_pages_pdf(state.range(0)).string());
  for (auto _ : state) {
    testing::PdfRegistry fixture;
    if (!testing::run(open_document(&fixture, document, static_cast<std::size_t>(state.range(0))))) {
      state.SkipWithError("open failed");
    }
  }
  per_page(state);
}
BENCHMARK(BM_OpenBlankPages)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
