// Fuzzes the multistatus reader. The first byte gives the size of the pieces (1 to 64) in which
// the rest, the reply, arrives. Beyond not crashing: read in pieces, the reply gives the members
// or the error (with its offset) that it gives read whole; every member lies on the folder's
// origin or names another origin by a whole URL, and none is the folder itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/vfs/webdav_provider.hpp"

// libcurl 7.88 leaks a few bytes each time it converts a host name that is not ASCII
// (CURLU_PUNYCODE), which an href of the reply can ask for; not the reader's leak.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcurl.so\n";
}

namespace {

using tolvane::infrastructure::vfs::IncludeSelf;
using tolvane::infrastructure::vfs::MultistatusEntry;
using tolvane::infrastructure::vfs::MultistatusReader;
using tolvane::infrastructure::vfs::WebdavUrl;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "webdav_multistatus_fuzz: %s\n", what);
  std::abort();
}

// "dir URL" or "file URL" per member, or the error's text.
std::vector<std::string> described(
    const std::expected<std::vector<MultistatusEntry>, tolvane::domain::vfs::VfsError>& read) {
  if (!read) return {read.error().to_string()};
  std::vector<std::string> lines;
  for (const MultistatusEntry& entry : *read) {
    lines.push_back((entry.is_dir ? "dir " : "file ") + entry.url.request_url());
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0] % 64) + 1;
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  static const WebdavUrl base = *tolvane::infrastructure::vfs::webdav_http_url(
      tolvane::domain::vfs::VfsUri{"webdav", "//nas:8080/dav/comics/"});

  const auto whole = tolvane::infrastructure::vfs::parse_multistatus(reply, base, IncludeSelf::No);
  MultistatusReader reader(base, IncludeSelf::No);
  std::expected<void, tolvane::domain::vfs::VfsError> fed;
  for (std::size_t at = 0; fed && at < reply.size(); at += piece) {
    fed = reader.feed(reply.substr(at, piece));
  }
  const auto in_pieces = fed ? reader.finish() : std::unexpected(fed.error());
  // A token longer than a token may be is refused only while it is still arriving.
  if (reply.size() <= tolvane::infrastructure::vfs::kMaxPropfindTokenBytes &&
      described(whole) != described(in_pieces)) {
    fail("the reply read in pieces differs from the reply read whole");
  }
  if (whole) {
    for (const MultistatusEntry& entry : *whole) {
      if (entry.url.scheme != "http" && entry.url.scheme != "https") fail("a member's scheme");
      if (entry.url.host.empty() || !entry.url.path.starts_with('/')) fail("a member's URL");
      if (entry.url.request_url() == base.request_url()) fail("the folder itself is a member");
    }
  }
  return 0;
}
