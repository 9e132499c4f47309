// Fuzzes the EPUB page list over book bytes: the central directory, then `build_page_list` with
// its container, package and content documents. Beyond not crashing: every page is an entry of
// the book, no page comes twice, and every visible image of the archive is a page.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "infrastructure/vfs/epub_package.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using tolvane::domain::vfs::BytesRangeSource;
using tolvane::platform::runtime::Runtime;
using namespace tolvane::infrastructure::vfs;

// Bounds the work per input on archives with very many entries.
constexpr std::size_t kMaxEntries = 512;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "epub_fuzz: %s\n", what);
  std::abort();
}

Runtime& runtime() {
  static const std::shared_ptr<Runtime> instance = [] {
    auto created = Runtime::create({.worker_threads = 1});
    if (!created) fail("no runtime");
    return std::move(*created);
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = std::make_shared<BytesRangeSource>(
      std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
  auto read = read_central_directory(*source, "/fuzz.epub");
  if (!read || read->size() > kMaxEntries) return 0;
  const EpubEntries entries(std::move(*read));
  auto pages = runtime().block_on(build_page_list(source, entries));
  if (!pages) fail("the page list task failed");

  std::set<std::string> seen;
  for (const std::string& page : *pages) {
    if (entries.named(page) == nullptr) fail("a page that is no entry");
    if (!seen.insert(page).second) fail("a page listed twice");
  }
  for (const ArchiveEntry& entry : entries.all()) {
    if (is_visible_image_entry(entry.name) && !seen.contains(entry.name)) {
      fail("a visible image left out");
    }
  }
  return 0;
}
