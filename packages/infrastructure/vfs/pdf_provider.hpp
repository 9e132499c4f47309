#pragma once

// `PdfProvider`: the provider of the scheme "pdf". A PDF document file, wherever the registry can
// open it (a local file, a file on a share, a member of an archive), reads as a folder of its
// pages in reading order: the root is the file's URI text and "!/" (pdf:local:/a.pdf!/), a page
// its 1-based number with ".jpg" (pdf:local:/a.pdf!/3.jpg) although it holds PNG data; a page
// name may also be "3", "03.png" or "+3.jpg". Containers nest: the path splits at its last "!/".
//
// Pages are never stored: a page is rendered on its document's own worker thread when it is
// opened, 1400 px on its long side or as hinted (1400 to 2600). Listing, metadata and the header
// picture of `read_header` (a small black JPEG with the page's proportions, for page layout)
// never render. Documents stay open in the provider's cache (`PdfSession`). Every operation is
// an independent task on the shared runtime; the provider takes no lock of its own.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/vfs_provider.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/pdf/session.hpp"
#include "infrastructure/vfs/page_number.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::infrastructure::vfs {

using platform::runtime::Task;

// The default picture size of a page of w x h points: its long side 1400 px, each side rounded
// and at least 1.
struct PdfPictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PdfPictureSize&, const PdfPictureSize&) = default;
};
[[nodiscard]] PdfPictureSize pdf_default_picture_size(float width, float height) noexcept;

class PdfProvider final : public domain::vfs::VfsProvider {
 public:
  // `cache` holds the open documents; `registry` opens document files and gives the password
  // resolver (it must outlive the provider).
  PdfProvider(std::shared_ptr<pdf::PdfCache> cache, const domain::vfs::VfsRegistry& registry)
      : cache_(std::move(cache)), registry_(registry) {}

  // The container URI and the inner path of a "pdf" URI. InvalidUri "Invalid PDF URI: {}" (the
  // URI redacted) without "pdf" and "!/", "Invalid source URI: {}" (the container text without
  // credentials) when the container does not parse.
  [[nodiscard]] static std::expected<std::pair<domain::vfs::VfsUri, std::string>,
                                     domain::vfs::VfsError>
  parse_uri(const domain::vfs::VfsUri& uri);

  [[nodiscard]] std::string_view scheme() const override { return "pdf"; }
  [[nodiscard]] Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override;
  [[nodiscard]] bool preserves_order() const override { return true; }
  [[nodiscard]] Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override;
  [[nodiscard]] Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override;
  [[nodiscard]] Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open_with_size_hint(
      domain::vfs::VfsUri uri, std::optional<domain::vfs::SizeHint> hint) const override;
  [[nodiscard]] Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      domain::vfs::VfsUri uri, std::size_t max_bytes) const override;
  // Drops the document whose file URI is `uri` (not its "pdf" root) from the cache; its worker
  // ends once nobody uses the session any more.
  [[nodiscard]] Task<void> invalidate(domain::vfs::VfsUri uri) const override;
  [[nodiscard]] bool can_handle(const domain::vfs::VfsUri& uri) const override {
    return uri.scheme == "pdf";
  }

 private:
  struct Page;
  [[nodiscard]] Task<domain::vfs::VfsResult<Page>> open_page(const domain::vfs::VfsUri& uri) const;
  [[nodiscard]] Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> render(
      const domain::vfs::VfsUri& uri, std::uint32_t long_side) const;
  // The header picture of a picture size, encoded once per size and kept: pages of one
  // document mostly share their size.
  [[nodiscard]] std::shared_ptr<const std::vector<std::uint8_t>> header_picture(
      PdfPictureSize size) const;

  std::shared_ptr<pdf::PdfCache> cache_;
  const domain::vfs::VfsRegistry& registry_;
  mutable std::mutex header_pictures_mutex_;
  mutable std::map<std::pair<std::uint32_t, std::uint32_t>,
                   std::shared_ptr<const std::vector<std::uint8_t>>>
      header_pictures_;
};

}  // namespace tolvane::infrastructure::vfs
