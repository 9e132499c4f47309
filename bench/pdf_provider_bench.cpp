// A page-layout pass over a 500-page PDF through the provider (read_header(8192) of every page,
// as the reading services' layout does), cold (a new document session: every page size asked of
// the worker) and warm (sizes remembered), against one 1400 px render of a page. Neither pass
// renders.

#include <benchmark/benchmark.h>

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

}  // namespace
