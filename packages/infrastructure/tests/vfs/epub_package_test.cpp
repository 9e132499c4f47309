#include "infrastructure/vfs/epub_package.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/vfs/range_source.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

namespace fs = std::filesystem;
using domain::vfs::BytesRangeSource;
using domain::vfs::RangeSource;
using platform::runtime::Runtime;
using Names = std::vector<std::string>;

using platform::testing::test_runtime;

std::shared_ptr<const RangeSource> fixture_source(std::string_view name) {
  std::ifstream in(fs::path(TOLVANE_EPUB_FIXTURES_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
      std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return std::make_shared<BytesRangeSource>(std::move(bytes));
}

EpubEntries fixture_entries(const RangeSource& source) {
  auto entries = read_central_directory(source, "fixture.epub");
  EXPECT_TRUE(entries) << entries.error().to_string();
  return EpubEntries(entries ? std::move(*entries) : std::vector<ArchiveEntry>{});
}

Names pages_of(std::string_view fixture) {
  const auto source = fixture_source(fixture);
  const EpubEntries entries = fixture_entries(*source);
  auto pages = test_runtime()->block_on(build_page_list(source, entries));
  EXPECT_TRUE(pages) << pages.error().message;
  return pages ? std::move(*pages) : Names{};
}

TEST(EpubPageList, FollowsTheBooksOwnDocumentsAndDegradesWithoutThem) {
  struct Case {
    const char* fixture;
    Names pages;
  };
  const std::vector<Case> cases = {
      // Cover-image item outside the spine first; <img src> and SVG <image xlink:href> in
      // spine order; the image no chapter shows last; hidden and __MACOSX entries never.
      {"book.epub",
       {"OEBPS/Images/cover.jpg", "OEBPS/Images/p1.jpg", "OEBPS/Images/p2.jpg",
        "OEBPS/Images/p3.jpg", "OEBPS/Images/p10.jpg"}},
      // No container document, or one without rootfile: the first .opf entry.
      {"no-container.epub", {"OEBPS/b.jpg", "OEBPS/a.jpg"}},
      {"container-without-rootfile.epub", {"OEBPS/b.jpg", "OEBPS/a.jpg"}},
      // "meta-inf/CONTAINER.XML"; its first rootfile, "/OEBPS/./content.opf".
      {"upper-case-container.epub", {"OEBPS/b.jpg", "OEBPS/a.jpg"}},
      // The named package document is missing: the visible images in natural order.
      {"missing-package.epub", {"cover.JPG", "p2.jpg", "p10.jpg", "scan.BIN", "x.image/page"}},
      // Broken off at a mismatched end tag: the itemrefs before it stand, the one after not.
      {"broken-package.epub", {"p3.jpg", "p1.jpg", "p2.jpg", "p4.jpg"}},
      // Hrefs: "/Images/a.jpg" under the base folder when that exists, else from the root;
      // percent-decoded. Srcs: "#" cut, data:/http:/https: skipped, HTTP: kept and unmatched,
      // "%20" not decoded, a prefixed svg:image ignored, every src/href/xlink:href of an image.
      {"references.epub",
       {"OEBPS/Images/a.jpg", "Images/b.jpg", "OEBPS/Images/p 1.jpg", "OEBPS/Images/c.jpg",
        "OEBPS/Text/a%20b.jpg", "OEBPS/Images/f.jpg", "OEBPS/Images/g.jpg", "Images/a.jpg",
        "OEBPS/Images/e.jpg", "d.jpg"}},
      {"nested-package.epub", {"OEBPS/Images/p 1.jpg", "OEBPS/Images/a.jpg"}},
      // A chapter at the root: the entry named so first, else the first by file name.
      {"root-chapter.epub", {"x/b.jpg", "a.jpg", "deep/a.jpg", "y/b.jpg"}},
      // The reference past the first 64 KiB is not read; that image comes among the rest.
      {"long-chapter.epub", {"b.jpg", "a.jpg", "c.jpg"}},
      // Shown twice: once, at its first place; the cover-image item the spine shows keeps its
      // place and wins over the meta cover.
      {"repeats.epub", {"a.jpg", "b.jpg", "c.jpg", "z.jpg"}},
      {"meta-cover.epub", {"y.jpg", "a.jpg", "b.jpg"}},
      {"meta-cover-without-content.epub", {"a.jpg", "b.jpg", "y.jpg"}},
      // References leaving the book name no entry of it; nothing outside is reached.
      {"escaping.epub", {"OEBPS/Images/p1.jpg"}},
      {"no-images.epub", {}},
      // A page the book cannot read (encrypted) is still a page.
      {"encrypted.epub", {"p1.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(pages_of(c.fixture), c.pages);
  }
}

// calibre's comic book: a title page showing the cover through SVG <image xlink:href>, then one
// chapter per page showing it through <img src>.
TEST(EpubPageList, CalibresComicBookListsItsCoverThenItsPagesInSpineOrder) {
  EXPECT_EQ(pages_of("calibre-comic.epub"),
            (Names{"cover_image.jpg", "0 - 001.jpg", "1 - 002.jpg", "2 - 003.jpg"}));
}

TEST(EpubPackage, RootfileIsTheFirstFullPathNormalized) {
  struct Case {
    const char* xml;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {R"(<container><rootfiles><rootfile full-path="/OEBPS/./content.opf"/>)"
       R"(<rootfile full-path="b.opf"/></rootfiles></container>)",
       "OEBPS/content.opf"},
      {R"(<c><rootfile media-type="x"/><x:rootfile x:full-path="a/../b.opf"/></c>)", "b.opf"},
      {R"(<c><rootfile/></c>)", std::nullopt},
      {R"(<c><rootfile full-path="a&amp;b.opf"/></c>)", "a&b.opf"},
      {R"(<c></d><rootfile full-path="late.opf"/></c>)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(find_rootfile(c.xml), c.found);
  }
}

TEST(EpubPackage, ManifestSpineAndCover) {
  const PackageDocument package = parse_package_document(
      R"(<opf:package xmlns:opf="x"><opf:manifest>
           <opf:item id="a" href="a.jpg" properties="nav&#x3000;cover-image"/>
           <item id="b" href="b.jpg" properties="cover-images"/>
           <item id="a" href="a2.jpg"/><item href="no-id.jpg"/><item id="no-href"/>
           <item id="c" href="c.jpg" opf:href="c2.jpg"/>
         </opf:manifest>
         <meta name="cover" content="b"/>
         <spine><itemref idref="a"/><itemref idref="a"/><itemref/><opf:itemref idref="c"/></spine>
         </opf:package>)",
      "OEBPS/Content/package.opf");
  EXPECT_EQ(package.base_dir, "OEBPS/Content");
  EXPECT_EQ(package.spine, (Names{"a", "a", "c"}));
  EXPECT_EQ(package.manifest.size(), 3U);
  EXPECT_EQ(package.manifest.at("a"), "a2.jpg");
  EXPECT_EQ(package.manifest.at("c"), "c2.jpg");
  // The cover-image item (split at Unicode white space) wins over the meta cover.
  EXPECT_EQ(package.cover_href, "a.jpg");

  EXPECT_EQ(parse_package_document(R"(<p><item id="b" href="b.jpg"/><meta name="cover"
      content="b"/></p>)", "p.opf").cover_href, "b.jpg");
  EXPECT_EQ(parse_package_document(R"(<p><item id="b" href="b.jpg"/><meta name="cover"
      content="b"/><meta name="cover"/></p>)", "p.opf").cover_href, std::nullopt);
  EXPECT_EQ(parse_package_document(R"(<p><meta name="cover" content="gone"/></p>)", "p.opf")
                .cover_href, std::nullopt);
  EXPECT_EQ(parse_package_document("<p/>", "p.opf").base_dir, "");
}

TEST(EpubPackage, PathsAndReferences) {
  const std::vector<std::pair<const char*, const char*>> normalized = {
      {"/OEBPS/./content.opf", "OEBPS/content.opf"}, {"a//b/", "a/b"}, {"../../x", "x"},
      {"a/../../b/./c", "b/c"}, {"", ""}, {"/", ""}, {"..", ""}, {"file:///etc/passwd",
      "file:/etc/passwd"}};
  for (const auto& [path, expected] : normalized) EXPECT_EQ(normalize_path(path), expected) << path;

  const std::vector<std::pair<const char*, Names>> references = {
      {R"(<img src="../Images/a.jpg#x"/>)", {"OEBPS/Images/a.jpg"}},
      {R"(<img src="data:x"/><img src="http://h/a.jpg"/><img src="https://h/a.jpg"/>)", {}},
      {R"(<img src="HTTP://h/a.jpg"/>)", {"HTTP:/h/a.jpg"}},
      {R"(<img src="a%20b.jpg"/>)", {"OEBPS/Text/a%20b.jpg"}},
      {R"(<svg:image xlink:href="a.jpg"/><IMG src="a.jpg"/>)", {}},
      {R"(<image xlink:href="a.jpg" href="b.jpg" xlink:src="c.jpg"/>)",
       {"OEBPS/Text/a.jpg", "OEBPS/Text/b.jpg"}},
      {R"(<img src="/abs/a.jpg"/><img src="#only"/><img src="x:/y.jpg"/>)",
       {"abs/a.jpg", "x:/y.jpg"}},
      {R"(<p><img src="a.jpg"/></q><img src="b.jpg"/>)", {"OEBPS/Text/a.jpg"}},
      // References in the values are resolved, other text stays; in either quoting.
      {R"(<img src="a&amp;b&#x2F;c&#100;.jpg"/><img src="a&nbsp;&x.jpg"/>)",
       {"OEBPS/Text/a&b/cd.jpg", "OEBPS/Text/a&nbsp;&x.jpg"}},
      {R"(<img src='q"&#x26;&quot;.jpg'/>)", {R"(OEBPS/Text/q"&".jpg)"}},
      // A value that the end of the read cuts off stands as far as it goes, resolved.
      {"<img src=\"a.jpg\"/><img src=\"b&amp;c\n", {"OEBPS/Text/a.jpg", "OEBPS/Text/b&c"}},
      // Bytes that are no UTF-8 become U+FFFD, before references are resolved.
      {"<img src=\"\xff&amp;.jpg\"/>", {"OEBPS/Text/\xEF\xBF\xBD&.jpg"}},
  };
  for (const auto& [xml, expected] : references) {
    EXPECT_EQ(extract_image_refs(xml, "OEBPS/Text/c1.xhtml"), expected) << xml;
  }
  EXPECT_EQ(extract_image_refs(R"(<img src="a.jpg"/>)", "c0.xhtml"), Names{"a.jpg"});

  std::vector<ArchiveEntry> listed(2);
  listed[0].name = "OEBPS/Images/a.jpg";
  listed[1].name = "Images/b.jpg";
  const EpubEntries entries(std::move(listed));
  EXPECT_EQ(resolve_href(entries, "OEBPS", "/Images/a.jpg"), "OEBPS/Images/a.jpg");
  EXPECT_EQ(resolve_href(entries, "OEBPS", "//Images/b.jpg"), "Images/b.jpg");
  EXPECT_EQ(resolve_href(entries, "OEBPS", "Images/none.jpg"), "OEBPS/Images/none.jpg");
  EXPECT_EQ(resolve_href(entries, "", "../Images/%62.jpg"), "Images/b.jpg");
  EXPECT_EQ(resolve_href(entries, "OEBPS/Text", "../Images/a%2.jpg"), "OEBPS/Images/a%2.jpg");
}

TEST(EpubPackage, NameTests) {
  struct Case {
    const char* name;
    bool image;
    bool visible;
    bool html;
  };
  const std::vector<Case> cases = {
      {"scan.BIN", true, true, false},     {"cover.JPG", true, true, false},
      {"x.image/page", true, true, false}, {"a/b.WebP", true, true, false},
      {"chapter.xhtml", false, false, true}, {"c.HTM", false, false, true},
      {"notes.txt", false, false, false},  {"mimetype", false, false, false},
      {"__MACOSX/p1.jpg", true, false, false}, {".thumbs/p1.jpg", true, false, false},
      {"a/.p1.jpg", true, false, false},   {"a//p1.jpg", true, true, false},
      {"jpg", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_image_entry(c.name), c.image);
    EXPECT_EQ(is_visible_image_entry(c.name), c.visible);
    EXPECT_EQ(is_html_document(c.name), c.html);
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
