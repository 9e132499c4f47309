// Fuzzes the ZIP reader over archive bytes: the central directory, then every entry read whole,
// capped and again warm. Beyond not crashing: names are valid UTF-8, indexes follow the
// directory, a capped read is never longer than its cap and is the head of the whole entry, and
// a warm read gives the bytes of the cold one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/text/utf8.hpp"

namespace {

using tolvane::domain::vfs::BytesRangeSource;
using tolvane::domain::vfs::VfsUri;
using namespace tolvane::infrastructure::vfs;

// Bounds the work per input on archives with very many entries.
constexpr std::size_t kMaxEntriesRead = 256;
constexpr std::uint64_t kCap = 100;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "zip_fuzz: %s\n", what);
  std::abort();
}

bool is_prefix(const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& whole) {
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesRangeSource source(std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
  auto entries = read_central_directory(source);
  if (!entries) return 0;

  for (std::size_t i = 0; i < entries->size(); ++i) {
    const ArchiveEntry& entry = (*entries)[i];
    if (entry.index != i) fail("index differs from the directory position");
    if (!tolvane::platform::text::is_valid_utf8(entry.name)) fail("name is not valid UTF-8");
  }

  const auto container = VfsUri::local_from_str("/fuzz.zip");
  std::set<std::string> children;
  for (const VfsUri& child : list_archive_dir(*entries, container, "", VfsUri::zip_entry)) {
    if (!children.insert(child.path).second) fail("a child is listed twice");
  }

  const std::size_t count = std::min(entries->size(), kMaxEntriesRead);
  for (std::size_t i = 0; i < count; ++i) {
    const ArchiveEntry& entry = (*entries)[i];
    (void)archive_entry_metadata(*entries, entry.name);
    auto whole = read_entry_direct(source, entry, std::nullopt, std::nullopt);
    auto head = read_entry_direct(source, entry, kCap, std::nullopt);
    if (head && head->size() > kCap) fail("a capped read is longer than its cap");
    if (!whole) continue;
    if (head && !is_prefix(*head, *whole)) fail("a capped read is not the head of the entry");
    auto again = read_entry_direct(source, entry, std::nullopt, std::nullopt);
    if (!again || *again != *whole) fail("a warm read differs from the cold one");
  }
  return 0;
}
