/*
 * Serves the pages of a PDF document as files in a folder. An operation on a page splits the URI
 * into container and inner path, reads the inner name as a page number and opens the document's
 * session through the cache; the session then measures or renders the page. Metadata sizes and
 * header pictures start from one shared size calculation, so they agree with each other without a
 * rendering. The provider's own changing state is the memo of header pictures, whose mutex is held
 * for lookups and insertions but not while encoding.
 */
#include "infrastructure/vfs/pdf_provider.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "infrastructure/image/jpeg_encode.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::vfs {

using namespace tolvane::platform::logging;
using domain::vfs::IoError;
using domain::vfs::SizeHint;
using domain::vfs::VfsError;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using pdf::PdfSession;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::pdf_provider";
// `kDefaultLongSide` goes into render requests and `kDefaultLongSideF` into the size calculation.
// The two must stay equal, or metadata would describe a picture of another size than the one
// requested.
constexpr std::uint32_t kDefaultLongSide = 1400;
constexpr std::uint32_t kLargestLongSide = 2600;
constexpr float kDefaultLongSideF = 1400.0f;
constexpr std::uint32_t kHeaderLargestSide = 256;
constexpr int kHeaderJpegQuality = 50;
// Distinct header sizes kept before the memo starts over.
constexpr std::size_t kHeaderPictureMemo = 256;

bool is_root(std::string_view inner) {
  return inner.empty() || inner == "/";
}

// Rounds a side to whole pixels within 1 to 4294967295: 0.4 gives 1 and 989.3 gives 989.
std::uint32_t picture_side(float side) noexcept {
  float rounded = std::round(side);
  // The negated comparison also catches NaN, which compares false with everything and so becomes
  // 1.
  if (!(rounded >= 1.0f)) rounded = 1.0f;
  // Casting a float beyond the target range is undefined behaviour, so 2^32 and above are answered
  // before the cast.
  if (rounded >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// Takes three bytes per pixel, 196608 for 256 x 256, multiplied as `std::size_t` so that the
// product does not wrap at 32 bits.
std::expected<std::vector<std::uint8_t>, std::string> encode_black_jpeg(PdfPictureSize size) {
  // Zeroed: black.
  auto black = std::make_shared<std::uint8_t[]>(std::size_t{size.width} * size.height * 3);
  return image::encode_jpeg(
      image::DecodedImage{size.width, size.height, image::PixelFormat::kRgb, std::move(black)},
      kHeaderJpegQuality);
}

}  // namespace

// Scales the longer side to 1400: 595 x 842 has the scale 1400 / 842 = 1.6627 and gives 989 x
// 1400. Sides below 1 and NaN count as 1, which keeps the divisor above zero. An infinite side
// makes the scale 0, and both results are then raised to 1.
PdfPictureSize pdf_default_picture_size(float width, float height) noexcept {
  const float w = std::isnan(width) || width < 1.0f ? 1.0f : width;
  const float h = std::isnan(height) || height < 1.0f ? 1.0f : height;
  const float scale = kDefaultLongSideF / std::max(w, h);
  return {picture_side(w * scale), picture_side(h * scale)};
}

// A page number tied to an open document. It does not promise that the document has such a page.
// The shared pointer keeps the session alive for the operation even when the cache drops it
// meanwhile.
struct PdfProvider::Page {
  std::shared_ptr<PdfSession> session;
  std::uint64_t index = 0;  // 0-based

  // None when the index does not fit 32 bits. Page 4294967297 has the index 4294967296, which a
  // plain cast would turn into 0, the first page.
  [[nodiscard]] std::optional<std::uint32_t> request_index() const {
    if (index > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(index);
  }
};

std::expected<std::pair<VfsUri, std::string>, VfsError> PdfProvider::parse_uri(const VfsUri& uri) {
  std::optional<VfsUri::Split> split = uri.split_pdf();
  if (!split) return std::unexpected(VfsError::invalid_uri("Invalid PDF URI: " + uri.redacted()));
  std::optional<VfsUri> container = VfsUri::parse(split->first);
  if (!container) {
    // The container text may carry a user and password, so it is redacted before it enters the
    // error.
    return std::unexpected(VfsError::invalid_uri(
        "Invalid source URI: " + domain::vfs::redact_uri_credentials(split->first)));
  }
  return std::pair(std::move(*container), std::string(split->second));
}

// The name is checked in full before the session is opened, so a bad name costs no document
// access. The page count is not compared here; a number past the end shows when the session is
// asked. `uri` is a reference, so callers must keep their URI alive until the task is done.
Task<VfsResult<PdfProvider::Page>> PdfProvider::open_page(const VfsUri& uri) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::string& inner = parsed->second;
  if (is_root(inner)) co_return std::unexpected(VfsError::not_a_file(uri.redacted()));
  std::optional<std::uint64_t> number = parse_page_number(inner);
  if (!number) co_return std::unexpected(VfsError::not_found("Invalid PDF entry: " + inner));
  // Zero parses as a number but has no 0-based index: the subtraction below would wrap to the
  // largest 64-bit value.
  if (*number == 0) {
    co_return std::unexpected(VfsError::not_found("PDF page 0 does not exist (1-indexed)"));
  }
  auto session = co_await PdfSession::open(*cache_, registry_, std::move(parsed->first));
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return Page{std::move(*session), *number - 1};
}

Task<VfsResult<std::vector<VfsUri>>> PdfProvider::list(VfsUri uri) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const std::string& inner = parsed->second;
  if (!is_root(inner)) {
    // A page is a leaf, whether or not the document has it.
    if (parse_page_number(inner)) co_return std::vector<VfsUri>{};
    co_return std::unexpected(VfsError::not_found("Entry not found in PDF: " + inner));
  }
  // Taken before the next line moves the container away; the page URIs are built from this text.
  const std::string container = parsed->first.to_string();
  auto session = co_await PdfSession::open(*cache_, registry_, std::move(parsed->first));
  if (!session) co_return std::unexpected(std::move(session.error()));
  std::vector<VfsUri> pages;
  pages.reserve((*session)->page_count());
  // With 4294967295 pages `++n` wraps to 0, which is again within the count; `n != 0` ends the
  // loop there.
  for (std::uint32_t n = 1; n <= (*session)->page_count() && n != 0; ++n) {
    pages.push_back(VfsUri::pdf_entry(container, fmt::format("{}.jpg", n)));
  }
  co_return pages;
}

Task<VfsResult<VfsMetadata>> PdfProvider::metadata(VfsUri uri) const {
  auto parsed = parse_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (is_root(parsed->second)) {
    // The root is answered from the document file's own metadata, so a missing file gives its
    // error. The PDF itself is not opened, and a damaged one still appears as a folder.
    auto provider = registry_.get_provider(parsed->first.scheme);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    auto file = co_await (*provider)->metadata(std::move(parsed->first));
    if (!file) co_return std::unexpected(std::move(file.error()));
    co_return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
  }
  auto page = co_await open_page(uri);
  if (!page) co_return std::unexpected(std::move(page.error()));
  VfsMetadata metadata{.size = 0, .modified = std::nullopt, .is_dir = false};
  // A page the document lacks, or one it cannot measure, is answered with size 0.
  if (std::optional<std::uint32_t> index = page->request_index()) {
    if (auto size = co_await page->session->page_size(*index)) {
      const PdfPictureSize picture = pdf_default_picture_size(size->width, size->height);
      // Four bytes per pixel of the default picture, widened to 64 bits first: 989 x 1400 gives
      // 5538400. It is computed from the page's measures, not from encoded data.
      metadata.size = std::uint64_t{picture.width} * picture.height * 4;
    }
  }
  co_return metadata;
}

Task<VfsResult<VfsFile>> PdfProvider::render(const VfsUri& uri, std::uint32_t long_side) const {
  auto page = co_await open_page(uri);
  if (!page) co_return std::unexpected(std::move(page.error()));
  std::optional<std::uint32_t> index = page->request_index();
  // Cut to 32 bits the index would name another page.
  if (!index) co_return std::unexpected(VfsError::pdf(fmt::format("page index {}", page->index)));
  auto picture = co_await page->session->render_page(*index, long_side);
  if (!picture) co_return std::unexpected(std::move(picture.error()));
  co_return VfsFile::from_vec(std::move(*picture));
}

Task<VfsResult<VfsFile>> PdfProvider::open(VfsUri uri) const {
  co_return co_await render(uri, kDefaultLongSide);
}

Task<VfsResult<VfsFile>> PdfProvider::open_with_size_hint(VfsUri uri,
                                                          std::optional<SizeHint> hint) const {
  if (!hint) co_return co_await render(uri, kDefaultLongSide);
  // The larger hinted side counts, whichever way the page lies. 800 x 600 is raised to 1400, 1920
  // x 1080 asks for 1920, and 4000 x 3000 is cut to 2600.
  const std::uint32_t wanted = std::max(hint->width, hint->height);
  co_return co_await render(uri, std::clamp(wanted, kDefaultLongSide, kLargestLongSide));
}

Task<VfsResult<std::vector<std::uint8_t>>> PdfProvider::read_header(VfsUri uri,
                                                                    std::size_t max_bytes) const {
  auto page = co_await open_page(uri);
  if (!page) co_return std::unexpected(std::move(page.error()));
  // Stays 1 x 1 when the index does not fit or the page cannot be measured, so the caller still
  // gets a picture instead of an error.
  PdfPictureSize header{1, 1};
  if (std::optional<std::uint32_t> index = page->request_index()) {
    if (auto size = co_await page->session->page_size(*index)) {
      const PdfPictureSize picture = pdf_default_picture_size(size->width, size->height);
      // Shrinks but does not enlarge, as the scale is capped at 1. For 989 x 1400 it is 256 /
      // 1400, which gives 181 x 256.
      const float scale =
          std::min(1.0f, static_cast<float>(kHeaderLargestSide) /
                             static_cast<float>(std::max(picture.width, picture.height)));
      header = {picture_side(picture.width * scale), picture_side(picture.height * scale)};
    }
  }
  std::shared_ptr<const std::vector<std::uint8_t>> jpeg = header_picture(header);
  if (!jpeg) co_return std::unexpected(VfsError::io(IoError::other("JPEG encode failed")));
  const std::size_t count = std::min(max_bytes, jpeg->size());
  co_return std::vector<std::uint8_t>(jpeg->begin(),
                                      jpeg->begin() + static_cast<std::ptrdiff_t>(count));
}

// Returns null when encoding fails; the failure is not remembered, so the next call tries again.
std::shared_ptr<const std::vector<std::uint8_t>> PdfProvider::header_picture(
    PdfPictureSize size) const {
  const std::pair key(size.width, size.height);
  {
    std::lock_guard lock(header_pictures_mutex_);
    if (auto known = header_pictures_.find(key); known != header_pictures_.end()) {
      return known->second;
    }
  }
  // Encoded outside the lock so that other sizes need not wait. Two callers may therefore encode
  // the same size at once; `emplace` keeps the first picture, and both callers return a valid one.
  auto encoded = encode_black_jpeg(size);
  if (!encoded) {
    log_warn(kLogTarget, "header picture {}x{}: {}", size.width, size.height, encoded.error());
    return nullptr;
  }
  auto picture = std::make_shared<const std::vector<std::uint8_t>>(std::move(*encoded));
  std::lock_guard lock(header_pictures_mutex_);
  // Clearing the map does not disturb callers still copying from a picture, since they hold their
  // own shared pointer.
  if (header_pictures_.size() >= kHeaderPictureMemo) header_pictures_.clear();
  header_pictures_.emplace(key, picture);
  return picture;
}

Task<void> PdfProvider::invalidate(VfsUri uri) const {
  // Header pictures stay in their memo: they depend on the picture size alone, not on the
  // document.
  cache_->remove(uri);
  log_debug(kLogTarget, "Cleared cache for {}", uri.redacted());
  co_return;
}

}  // namespace tolvane::infrastructure::vfs
