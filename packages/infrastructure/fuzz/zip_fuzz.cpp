// Fuzzes the ZIP reader over archive bytes: the central directory, then every entry read whole,
// capped and again warm, with the encrypted fixtures' passwords among the candidates. Beyond not
// crashing: names are valid UTF-8, indexes follow the directory, a capped read is never longer
// than its cap and is the head of the whole entry, a warm read gives the bytes of the cold one,
// and a password is remembered only by a read that succeeded, and only as a candidate.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/vfs/archive_password_resolver.hpp"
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

// The passwords of tests/fixtures/zip/make_zip_fixtures.py: a wrong one, the one that passes
// the ZipCrypto check byte of zipcrypto-check-byte.zip, and the right one.
const std::vector<std::string> kCandidates{"not-the-password", "wrong-01976", "tolvane-secret"};

class RecordingResolver final : public tolvane::domain::vfs::ArchivePasswordResolver {
 public:
  std::vector<std::string> candidate_passwords(std::string_view) override { return kCandidates; }
  void remember_password(std::string_view, std::string_view password) override {
    if (std::find(kCandidates.begin(), kCandidates.end(), password) == kCandidates.end()) {
      fail("a password that was no candidate is remembered");
    }
    ++remembered;
  }
  std::size_t remembered = 0;
};

bool is_prefix(const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& whole) {
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesRangeSource source(std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
  auto entries = read_central_directory(source, "/fuzz.zip");
  if (!entries) return 0;

  for (std::size_t i = 0; i < entries->size(); ++i) {
    const ArchiveEntry& entry = (*entries)[i];
    if (entry.index != i) fail("index differs from the directory position");
    if (!tolvane::platform::text::is_valid_utf8(entry.name)) fail("name is not valid UTF-8");
  }

  const ZipNameIndex names(*entries);
  const auto container = VfsUri::local_from_str("/fuzz.zip");
  std::set<std::string> children;
  for (const VfsUri& child : list_archive_dir(names, container, "", VfsUri::zip_entry)) {
    if (!children.insert(child.path).second) fail("a child is listed twice");
  }
  // What is listed is found: an entry or a folder under its listed path.
  for (const std::string& child : names.children("")) {
    if (!archive_entry_metadata(names, child)) fail("a listed child has no metadata");
  }

  auto resolver = std::make_shared<RecordingResolver>();
  const std::optional<ArchivePasswordContext> passwords(
      ArchivePasswordContext{"local:/fuzz.zip", resolver, std::make_shared<ConfirmedPasswords>()});
  auto read = [&](const ArchiveEntry& entry, std::optional<std::uint64_t> cap) {
    const std::size_t before = resolver->remembered;
    auto bytes = read_entry_direct(source, entry, cap, passwords);
    if (!bytes && resolver->remembered != before) fail("a failed read remembered a password");
    if (resolver->remembered > before + 1) fail("one read remembered two passwords");
    return bytes;
  };

  const std::size_t count = std::min(entries->size(), kMaxEntriesRead);
  for (std::size_t i = 0; i < count; ++i) {
    const ArchiveEntry& entry = (*entries)[i];
    if (!archive_entry_metadata(names, entry.name)) fail("an entry has no metadata by its name");
    const ArchiveEntry* found = names.find(entry.name);
    if (found == nullptr || found->index > entry.index) fail("an entry is not found by its name");
    auto whole = read(entry, std::nullopt);
    auto head = read(entry, kCap);
    if (head && head->size() > kCap) fail("a capped read is longer than its cap");
    if (!whole) continue;
    if (head && !is_prefix(*head, *whole)) fail("a capped read is not the head of the entry");
    auto again = read(entry, std::nullopt);
    if (!again || *again != *whole) fail("a warm read differs from the cold one");
  }
  return 0;
}
