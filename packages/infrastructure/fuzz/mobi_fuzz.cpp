// Fuzzes the MOBI parser over whole files and their prefixes. Beyond not crashing: a file that
// parses whole parses from every prefix that holds its headers with the same items, and every
// shorter prefix fails with the early end only; image records lie inside the file, follow each
// other in record order and never begin with a non-image record's signature.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "infrastructure/vfs/mobi_parser.hpp"

namespace {

using namespace tolvane::infrastructure::vfs;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "mobi_fuzz: %s\n", what);
  std::abort();
}

bool same_items(const MobiHeaders& a, const MobiHeaders& b) {
  return a.record_offsets == b.record_offsets && a.min_version == b.min_version &&
         a.first_image_index == b.first_image_index;
}

constexpr std::array<std::string_view, 12> kNonImage = {
    "FLIS", "FCIS", "SRCS", "BOUN", "FDST", "DATP", "AUDI", "VIDE", "RESC", "FONT", "HUFF", "CDIC"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  auto whole = parse_mobi_file(file);
  auto headers = parse_mobi_headers(file);
  if (whole && !headers) fail("the whole file parses but its headers do not");
  if (headers && !whole && headers->record_offsets.back() <= size) {
    fail("headers inside the file parse, the file does not");
  }
  if (!whole) return 0;

  // Prefixes at a few cut points: the same items once they hold the headers, else an early end.
  for (const std::size_t cut : {std::size_t{0}, size / 4, size / 2, size - size / 8, size}) {
    auto prefix = parse_mobi_headers(file.first(cut));
    if (prefix ? !same_items(*prefix, *whole) : !prefix.error().is_unexpected_end()) {
      fail("a prefix of a good file fails for another reason than its end");
    }
  }

  const std::vector<MobiImageRecord> images = mobi_image_records(*whole, file);
  std::uint64_t previous_end = 0;
  for (const MobiImageRecord& image : images) {
    if (image.offset < previous_end) fail("image records out of order");
    if (image.offset + image.bytes.size() > size) fail("an image record reaches past the file");
    if (image.bytes.data() != data + image.offset) fail("an image record's bytes are elsewhere");
    if (image.bytes.size() < 4) fail("an image record under 4 bytes");
    const std::string_view head(reinterpret_cast<const char*>(image.bytes.data()), 4);
    if (std::find(kNonImage.begin(), kNonImage.end(), head) != kNonImage.end()) {
      fail("a non-image record listed as an image");
    }
    previous_end = image.offset + image.bytes.size();
  }
  return 0;
}
