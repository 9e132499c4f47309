// The PDF provider through a registry, with the real engine library and the PDF fixtures.

#include "infrastructure/vfs/pdf_provider.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/pdf_fixtures.hpp"
#include "infrastructure/testing/pdf_registry.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::SizeHint;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsUri;
using testing::CredentialProvider;
using testing::decode_png;
using testing::jpeg_size;
using testing::pdf_fixture_path;
using testing::PdfRegistry;
using testing::run;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

VfsUri local_pages() {
  return VfsUri::local(pdf_fixture_path("pages.pdf"));
}

// Builds the URI from its parts without parsing, so a test can pass names that are no valid page
// and containers with credentials unchanged.
VfsUri page(const VfsUri& container, std::string_view name) {
  return VfsUri{"pdf", container.to_string() + "!/" + std::string(name)};
}

// The rendered picture's width and height, from the PNG bytes of an opened page.
std::pair<std::uint32_t, std::uint32_t> opened_size(domain::vfs::VfsFile file) {
  // Reading consumes the file, which is why it is taken by value and moved in. Failures throw
  // because gtest's ASSERT macros need a function returning void; the exception still fails the
  // test.
  auto bytes = run(domain::vfs::VfsFile::read_all(std::move(file)));
  if (!bytes) throw std::runtime_error("read_all failed");
  auto picture = decode_png(*bytes);
  if (!picture) throw std::runtime_error("not a PNG");
  return {picture->width, picture->height};
}

// One leading plus, leading zeros and one extension are accepted, while a second dot, a space or a
// minus is not. The largest 64-bit number passes and the next one gives no value, so an
// overflowing name cannot wrap round to another page.
TEST(PdfProvider, ParsePageNumber) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"3", 3},
      {"3.jpg", 3},
      {"03.png", 3},
      {"+3.jpg", 3},
      {"cover.jpg", {}},
      {"3.jpg.bak", {}},
      {".jpg", {}},
      {"-3", {}},
      {"+", {}},
      {"+.jpg", {}},
      {"", {}},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616.jpg", {}},
      {"3 .jpg", {}},
      {"5.", 5},
      {"1.2.jpg", {}},
      {"++1.jpg", {}},
      {"0", 0}};
  for (const auto& [name, number] : cases) EXPECT_EQ(parse_page_number(name), number) << name;
}

// The three containers are a plain file, an entry inside a ZIP and a URI with credentials. Each
// page URI must repeat its container's text in full, or the page could not be opened from it
// later.
TEST(PdfProvider, ListsPagesWithTheContainersFullText) {
  PdfRegistry fixture;
  const VfsUri local = local_pages();
  const VfsUri zipped{"zip",
                      VfsUri::local(pdf_fixture_path("pages.zip")).to_string() + "!/doc.pdf"};
  const VfsUri remote = CredentialProvider::uri_of(pdf_fixture_path("pages.pdf"));
  for (const VfsUri& container : {local, zipped, remote}) {
    auto pages = run(fixture.pdf()->list(VfsUri::pdf_root(container)));
    ASSERT_TRUE(pages) << pages.error().to_string();
    ASSERT_EQ(pages->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*pages)[i], page(container, std::to_string(i + 1) + ".jpg"));
    }
  }
  EXPECT_EQ(run(fixture.pdf()->list(VfsUri::pdf_root(zipped)))->front().to_string(),
            "pdf:zip:local:" + pdf_fixture_path("pages.zip") + "!/doc.pdf!/1.jpg");
  EXPECT_THAT(run(fixture.pdf()->list(VfsUri::pdf_root(remote)))->front().to_string(),
              ::testing::HasSubstr("reader:s3cret@box"));
  // A page inside the ZIP renders like the local one.
  auto opened = run(fixture.pdf()->open(page(zipped, "1.jpg")));
  ASSERT_TRUE(opened);
  // Page 1 measures 600 x 800 points. The long side is scaled to 1400, a factor of 1.75, which
  // makes the short side 600 * 1.75 = 1050.
  EXPECT_EQ(opened_size(std::move(*opened)), std::pair(1050u, 1400u));
  auto empty = run(
      fixture.pdf()->list(VfsUri::pdf_root(VfsUri::local(pdf_fixture_path("no-pages.pdf")))));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The container counts its opens, which shows how far each call gets: names that are no page
// number, and page 0, are refused before the document is touched.
TEST(PdfProvider, PageNamesAndTheirErrors) {
  PdfRegistry fixture;
  const VfsUri remote = CredentialProvider::uri_of(pdf_fixture_path("pages.pdf"));
  // Listing below the root answers from the name alone, without opening the document.
  for (const char* name : {"2.jpg", "0.jpg", "99.jpg"}) {
    auto listed = run(fixture.pdf()->list(page(remote, name)));
    ASSERT_TRUE(listed) << name;
    EXPECT_TRUE(listed->empty()) << name;
  }
  EXPECT_EQ(fixture.cred->opens.load(), 0);
  EXPECT_EQ(run(fixture.pdf()->list(page(remote, "cover.jpg"))).error(),
            VfsError::not_found("Entry not found in PDF: cover.jpg"));
  EXPECT_EQ(run(fixture.pdf()->open(page(remote, "0.jpg"))).error(),
            VfsError::not_found("PDF page 0 does not exist (1-indexed)"));
  EXPECT_EQ(run(fixture.pdf()->open(page(remote, "cover.jpg"))).error(),
            VfsError::not_found("Invalid PDF entry: cover.jpg"));
  EXPECT_EQ(run(fixture.pdf()->metadata(page(remote, "cover.jpg"))).error(),
            VfsError::not_found("Invalid PDF entry: cover.jpg"));
  EXPECT_EQ(fixture.cred->opens.load(), 0);

  // The second page is 800 x 600 points.
  for (const char* name : {"2.jpg", "2.png", "2", "+2.jpg"}) {
    auto opened = run(fixture.pdf()->open(page(remote, name)));
    ASSERT_TRUE(opened) << name;
    // The factor is again 1.75, now on an 800 x 600 page, giving 1400 x 1050. "2.png" and "2" give
    // the same picture, as the extension does not choose the format.
    EXPECT_EQ(opened_size(std::move(*opened)), std::pair(1400u, 1050u)) << name;
  }
  // Metadata does not fail for a page past the last but reports size 0, whereas opening the same
  // page is a PDF error.
  auto beyond = run(fixture.pdf()->metadata(page(remote, "99.jpg")));
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->size, 0u);
  EXPECT_FALSE(beyond->is_dir);
  auto missing = run(fixture.pdf()->open(page(remote, "99.jpg")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VfsErrorKind::Pdf);
  // Names count from 1 and the engine's index from 0, so 99.jpg is reported as page 98.
  EXPECT_THAT(missing.error().text(), StartsWith("PDF page 98: "));
  // An index that does not fit 32 bits is not cut to another page.
  EXPECT_EQ(run(fixture.pdf()->open(page(remote, "4294967297.jpg"))).error(),
            VfsError::pdf("page index 4294967296"));
  EXPECT_EQ(run(fixture.pdf()->metadata(page(remote, "4294967297.jpg")))->size, 0u);
  EXPECT_EQ(jpeg_size(*run(fixture.pdf()->read_header(page(remote, "4294967297.jpg"), 8192))),
            std::pair(1, 1));

  EXPECT_EQ(run(fixture.pdf()->open(VfsUri::pdf_root(remote))).error().kind(),
            VfsErrorKind::NotAFile);
  auto root = run(fixture.pdf()->metadata(VfsUri::pdf_root(remote)));
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_dir);
  EXPECT_EQ(root->size, 0u);
  // The root's metadata depends on the container, so a file that does not exist gives NotFound
  // rather than an empty directory.
  EXPECT_EQ(run(fixture.pdf()->metadata(VfsUri::pdf_root(VfsUri::local("/no/such.pdf"))))
                .error()
                .kind(),
            VfsErrorKind::NotFound);
  EXPECT_EQ(run(fixture.pdf()->list(VfsUri{"pdf", "local:/a.pdf"})).error(),
            VfsError::invalid_uri("Invalid PDF URI: pdf:local:/a.pdf"));
  EXPECT_EQ(run(fixture.pdf()->list(VfsUri{"pdf", "nocolon!/1.jpg"})).error(),
            VfsError::invalid_uri("Invalid source URI: nocolon"));
}

// The larger side of the hint becomes the long side of the picture, held between 1400 and 2600:
// 800 is raised to 1400, 1800 is used as it is, 3000 is lowered to 2600. The page is upright, so
// its height is the side compared. The largest 32-bit hint must also end at 2600 without
// overflowing.
TEST(PdfProvider, RenderSizesFollowTheHint) {
  PdfRegistry fixture;
  const VfsUri first = page(local_pages(), "1.jpg");  // 600 x 800 points
  struct Case {
    std::optional<SizeHint> hint;
    std::uint32_t long_side;
  };
  const Case cases[] = {{std::nullopt, 1400},
                        {SizeHint{800, 600}, 1400},
                        {SizeHint{1000, 1800}, 1800},
                        {SizeHint{3000, 2000}, 2600},
                        {SizeHint{4294967295u, 0}, 2600}};
  for (const Case& c : cases) {
    auto opened = run(fixture.pdf()->open_with_size_hint(first, c.hint));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened_size(std::move(*opened)).second, c.long_side);
  }
  auto opened = run(fixture.pdf()->open(first));
  EXPECT_EQ(opened_size(std::move(*opened)), std::pair(1050u, 1400u));
  // The size is that of the uncompressed picture at the default scale, 1050 * 1400 pixels of 4
  // bytes = 5880000, not the length of the PNG that open returns.
  EXPECT_EQ(run(fixture.pdf()->metadata(first))->size, 5880000u);
}

// The header is enough to learn the page's proportions without a full render. Its long side is
// 256, so a page of 600 x 800 gives 600 * 256 / 800 = 192 by 256.
TEST(PdfProvider, HeaderIsASmallJpegWithThePagesProportions) {
  PdfRegistry fixture;
  struct Case {
    const char* name;
    std::pair<int, int> size;
  };
  // 600 x 800, 800 x 600 and 500 x 500 points; a page past the last gives 1 x 1.
  const Case cases[] = {
      {"1.jpg", {192, 256}}, {"2.jpg", {256, 192}}, {"3.jpg", {256, 256}}, {"4.jpg", {1, 1}}};
  for (const Case& c : cases) {
    auto header = run(fixture.pdf()->read_header(page(local_pages(), c.name), 8192));
    ASSERT_TRUE(header) << c.name;
    EXPECT_EQ(jpeg_size(*header), c.size) << c.name;
    auto head = run(fixture.pdf()->read_header(page(local_pages(), c.name), 10));
    ASSERT_TRUE(head);
    // A short request must give the start of the same JPEG, not a smaller picture made to fit into
    // 10 bytes.
    EXPECT_EQ(*head, Bytes(header->begin(), header->begin() + 10));
  }
}

// Two listings with one open show that the document is kept between calls. Invalidation takes the
// container's own URI, not the pdf: root, and the next listing has to open the file again.
TEST(PdfProvider, InvalidateMakesTheNextListOpenTheDocumentAgain) {
  PdfRegistry fixture;
  const VfsUri remote = CredentialProvider::uri_of(pdf_fixture_path("pages.pdf"));
  ASSERT_TRUE(run(fixture.pdf()->list(VfsUri::pdf_root(remote))));
  ASSERT_TRUE(run(fixture.pdf()->list(VfsUri::pdf_root(remote))));
  EXPECT_EQ(fixture.cred->opens.load(), 1);
  run(fixture.pdf()->invalidate(remote));
  ASSERT_TRUE(run(fixture.pdf()->list(VfsUri::pdf_root(remote))));
  EXPECT_EQ(fixture.cred->opens.load(), 2);
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
