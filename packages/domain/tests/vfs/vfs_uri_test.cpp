#include "domain/vfs/vfs_uri.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <gtest/gtest.h>

namespace tolvane::domain::vfs {
namespace {

VfsUri uri(std::string_view text) {
  auto parsed = VfsUri::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(VfsUri{});
}

TEST(VfsUriParse, SplitsAtTheFirstColonAndRefusesEmptyParts) {
  struct Case {
    std::string_view text;
    std::optional<VfsUri> expected;
  };
  const Case cases[] = {
      {"local:C:\\x", VfsUri{"local", "C:\\x"}},
      {"local:/home/a b/c.cbz", VfsUri{"local", "/home/a b/c.cbz"}},
      {"ZIP:x", VfsUri{"ZIP", "x"}},
      {"smb://user:pw@nas/comics", VfsUri{"smb", "//user:pw@nas/comics"}},
      {" local: x ", VfsUri{" local", " x "}},
      {":x", std::nullopt},
      {"abc:", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {":", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VfsUri::parse(c.text), c.expected) << c.text;
  }
}

TEST(VfsUriParse, TheBorrowedFormIsTheParsedOneOrNone) {
  // Wherever `parse` keeps the text as it is, the borrowed form holds the same two texts.
  for (std::string_view text : {"local:C:\\x", "smb://user:pw@nas/comics", "local:/漫画/第1話.cbz",
                                " local: x ", "mobi:zip:local:/a.zip!/b.mobi!/1.jpg"}) {
    const std::optional<VfsUriView> borrowed = VfsUri::parse_borrowed(text);
    ASSERT_TRUE(borrowed.has_value()) << text;
    EXPECT_EQ(*borrowed, VfsUri::parse(text)->view()) << text;
    EXPECT_EQ(borrowed->path.data(), text.data() + borrowed->scheme.size() + 1) << text;
  }
  // Refused as `parse` refuses, and where `parse` would replace ill-formed bytes.
  for (std::string_view text : {":x", "abc:", "abc", "", "local:/x\xFF", "loc\xC0\xAF:/x"}) {
    EXPECT_FALSE(VfsUri::parse_borrowed(text).has_value()) << text;
  }
}

TEST(VfsUriParse, TextFormRoundTripsNestedMembers) {
  const VfsUri archive = VfsUri::local_from_str("C:\\a.zip");
  const VfsUri inner = VfsUri::zip_entry(archive.to_string(), "inner.cbz");
  const VfsUri page = VfsUri::zip_entry(inner.to_string(), "ch01/001.jpg");
  const VfsUri deeper = VfsUri::zip_entry(page.to_string(), "x!/y.png");
  for (const VfsUri& value : {archive, inner, page, deeper, VfsUri::zip_root(inner)}) {
    EXPECT_EQ(VfsUri::parse(value.to_string()), value) << value.to_string();
  }
  EXPECT_EQ(page.to_string(), "zip:zip:local:C:\\a.zip!/inner.cbz!/ch01/001.jpg");

  // One split gives the innermost member and the outer member's own text, which parses back.
  const auto split = page.split_zip();
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->first, "zip:local:C:\\a.zip!/inner.cbz");
  EXPECT_EQ(split->second, "ch01/001.jpg");
  EXPECT_EQ(VfsUri::parse(split->first), inner);
}

TEST(VfsUriSplit, TakesTheLastSeparatorAndOnlyItsOwnScheme) {
  struct Case {
    std::string_view text;
    std::optional<VfsUri::Split> zip;
    std::optional<VfsUri::Split> epub;
  };
  using S = VfsUri::Split;
  const Case cases[] = {
      {"zip:local:C:\\a.cbz!/", S{"local:C:\\a.cbz", ""}, std::nullopt},
      {"zip:local:C:\\a.cbz!/ch01/001.jpg", S{"local:C:\\a.cbz", "ch01/001.jpg"}, std::nullopt},
      {"zip:zip:local:/a.zip!/b.cbz!/c!/d.jpg", S{"zip:local:/a.zip!/b.cbz!/c", "d.jpg"},
       std::nullopt},
      {"zip:local:/a.cbz", std::nullopt, std::nullopt},
      {"ZIP:local:/a.cbz!/x", std::nullopt, std::nullopt},
      {"epub:local:/b.epub!/OEBPS/i.png", std::nullopt, S{"local:/b.epub", "OEBPS/i.png"}},
  };
  for (const auto& c : cases) {
    const VfsUri value = uri(c.text);
    EXPECT_EQ(value.split_zip(), c.zip) << c.text;
    EXPECT_EQ(value.split_epub(), c.epub) << c.text;
  }
  EXPECT_EQ(uri("mobi:local:/m.mobi!/3.jpg").split_mobi(), (S{"local:/m.mobi", "3.jpg"}));
  EXPECT_EQ(uri("pdf:local:/b.pdf!/3.jpg").split_pdf(), (S{"local:/b.pdf", "3.jpg"}));
  EXPECT_EQ(uri("pdf:local:/b.pdf!/3.jpg").split_mobi(), std::nullopt);
}

TEST(VfsUriBuild, RootsAndEntries) {
  const VfsUri file = VfsUri::local_from_str("C:\\Comics\\a.cbz");
  EXPECT_EQ(VfsUri::zip_root(file), (VfsUri{"zip", "local:C:\\Comics\\a.cbz!/"}));
  EXPECT_EQ(VfsUri::epub_root(file).to_string(), "epub:local:C:\\Comics\\a.cbz!/");
  EXPECT_EQ(VfsUri::mobi_root(file).to_string(), "mobi:local:C:\\Comics\\a.cbz!/");
  EXPECT_EQ(VfsUri::pdf_root(file).to_string(), "pdf:local:C:\\Comics\\a.cbz!/");
  EXPECT_EQ(VfsUri::zip_entry("local:C:\\a.cbz", "//001.jpg").to_string(),
            "zip:local:C:\\a.cbz!/001.jpg");
  EXPECT_EQ(VfsUri::epub_entry("local:/b.epub", "/OEBPS/a.png").to_string(),
            "epub:local:/b.epub!/OEBPS/a.png");
  EXPECT_EQ(VfsUri::mobi_entry("local:/m.mobi", "1.jpg").to_string(), "mobi:local:/m.mobi!/1.jpg");
  EXPECT_EQ(VfsUri::pdf_entry("local:C:\\b.pdf", "3.jpg").to_string(),
            "pdf:local:C:\\b.pdf!/3.jpg");
  // Only leading separators go; a doubled one inside stays.
  EXPECT_EQ(VfsUri::zip_entry("local:/a.cbz", "a//b/").path, "local:/a.cbz!/a//b/");
}

TEST(VfsUriRedact, RemovesTheAuthorityUpToItsLastAt) {
  struct Case {
    std::string_view text;
    std::string_view redacted;
  };
  const Case cases[] = {
      {"smb://user:secret@nas/comics/a.cbz", "smb://nas/comics/a.cbz"},
      {"zip:smb://user:secret@nas/comics/a.cbz!/001.jpg", "zip:smb://nas/comics/a.cbz!/001.jpg"},
      {"ftp://a@b:p@ss@host:21/x", "ftp://host:21/x"},
      {"webdav://user@host", "webdav://host"},
      {"webdavs://host/dir/@file.cbz", "webdavs://host/dir/@file.cbz"},
      {"smb://nas/me@home/a.cbz", "smb://nas/me@home/a.cbz"},
      {"local:C:\\me@home\\a.cbz", "local:C:\\me@home\\a.cbz"},
      {"local:/srv/me@x", "local:/srv/me@x"},
      // Only the first "://" is treated.
      {"zip:zip:ftp://u:p@h/a.zip!/b://u2:p2@h2/c", "zip:zip:ftp://h/a.zip!/b://u2:p2@h2/c"},
      {"ftp://", "ftp://"},
      {"ftp://@", "ftp://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_uri_credentials(c.text), c.redacted) << c.text;
  }
  EXPECT_EQ(uri("smb://u:p@nas/a.cbz").redacted(), "smb://nas/a.cbz");
}

TEST(VfsUriNames, FileNameExtensionImageContainerAndTitle) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> file_name;
    std::optional<std::string_view> extension;
    bool is_image;
    bool is_container;
    std::string_view display_name;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"zip:local:C:\\a.cbz!/ch01/001.jpg", "001.jpg", "jpg", true, false, "001.jpg"},
      // A backslash inside a ZIP entry name is part of the name.
      {"zip:local:C:\\a.cbz!/dir\\p.jpg", "dir\\p.jpg", "jpg", true, false, "dir\\p.jpg"},
      {"zip:local:C:\\a.cbz!/", none, none, false, false, "unknown"},
      {"zip:local:C:\\a.cbz!/sub/", "sub", none, false, false, "sub"},
      {"zip:local:C:\\a.cbz", "a.cbz", "cbz", false, true, "a"},
      // Other container schemes work on the whole path, which still ends in the member's name.
      {"epub:local:C:\\b.epub!/OEBPS\\i.png", "i.png", "png", true, false, "i.png"},
      {"pdf:local:C:\\b.pdf!/3.jpg", "3.jpg", "jpg", true, false, "3.jpg"},
      {"local:C:\\Comics\\One Piece\\", "One Piece", none, false, false, "One Piece"},
      {"local:C:\\", "C:", none, false, false, "C:"},
      {"local:/", none, none, false, false, "unknown"},
      {"local:C:\\a.", "a.", "", false, false, "a."},
      {"local:C:\\README", "README", none, false, false, "README"},
      {"local:/x/.cbz", ".cbz", "cbz", false, true, ""},
      {"local:/x/Vol.1", "Vol.1", "1", false, false, "Vol.1"},
      {"local:/x/B.PDF", "B.PDF", "pdf", false, true, "B"},
      {"local:/x/a.b.EPUB", "a.b.EPUB", "epub", false, true, "a.b"},
      {"local:/x/P001.JPG", "P001.JPG", "jpg", true, false, "P001.JPG"},
      {"local:/x/x.Tiff", "x.Tiff", "tiff", true, false, "x.Tiff"},
      {"local:/x/x.jpe", "x.jpe", "jpe", false, false, "x.jpe"},
      {"local:/x/x.", "x.", "", false, false, "x."},
      {"local:/x/jpg", "jpg", none, false, false, "jpg"},
      {"local:/x/x.jpg.bak", "x.jpg.bak", "bak", false, false, "x.jpg.bak"},
      {"smb://u:p@nas/share/c.mobi", "c.mobi", "mobi", false, true, "c"},
  };
  for (const auto& c : cases) {
    const VfsUri value = uri(c.text);
    EXPECT_EQ(value.file_name(), c.file_name) << c.text;
    EXPECT_EQ(value.extension(), c.extension) << c.text;
    EXPECT_EQ(value.is_image(), c.is_image) << c.text;
    EXPECT_EQ(is_image_uri(value), c.is_image) << c.text;
    EXPECT_EQ(value.is_container(), c.is_container) << c.text;
    EXPECT_EQ(is_container_uri(value), c.is_container) << c.text;
    EXPECT_EQ(value.display_name(), c.display_name) << c.text;
  }
}

TEST(VfsUriNames, FileNameBorrowsFromTheUri) {
  const VfsUri value = uri("zip:local:/a.cbz!/ch01/001.jpg");
  const auto name = value.file_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_GE(name->data(), value.path.data());
  EXPECT_LE(name->data() + name->size(), value.path.data() + value.path.size());
}

TEST(VfsUriContainerRoot, PicksTheRootByExtension) {
  struct Case {
    std::string_view text;
    std::string_view root;
  };
  const Case cases[] = {
      {"local:C:\\a.cbz", "zip:local:C:\\a.cbz!/"},
      {"local:C:\\a.ZIP", "zip:local:C:\\a.ZIP!/"},
      {"local:C:\\a.MOBI", "mobi:local:C:\\a.MOBI!/"},
      {"local:C:\\X\\B.PDF", "pdf:local:C:\\X\\B.PDF!/"},
      {"local:C:\\b.epub", "epub:local:C:\\b.epub!/"},
      {"zip:local:C:\\a.zip!/inner.cbz", "zip:zip:local:C:\\a.zip!/inner.cbz!/"},
      {"local:C:\\Comics\\Vol.1", "local:C:\\Comics\\Vol.1"},
      {"local:C:\\Comics\\", "local:C:\\Comics\\"},
      {"zip:local:C:\\a.cbz!/", "zip:local:C:\\a.cbz!/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(container_root_uri(uri(c.text)).to_string(), c.root) << c.text;
  }
}

TEST(VfsUriParseZip, SplitsOrNamesWhatFailed) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> source;
    std::string_view inner_or_error;
  };
  const Case cases[] = {
      {"zip:local:C:\\a.cbz!/ch01/001.jpg", "local:C:\\a.cbz", "ch01/001.jpg"},
      {"zip:local:C:\\a.cbz!/", "local:C:\\a.cbz", ""},
      {"zip:local:C:\\a.cbz!//x/", "local:C:\\a.cbz", "/x/"},
      {"zip:zip:local:/a.zip!/b.cbz!/001.jpg", "zip:local:/a.zip!/b.cbz", "001.jpg"},
      {"zip:a.cbz!/x.jpg", std::nullopt, "Invalid URI: Invalid source URI: a.cbz"},
      {"zip::x!/y", std::nullopt, "Invalid URI: Invalid source URI: :x"},
      {"epub:local:/b.epub!/x", std::nullopt,
       "Invalid URI: Invalid ZIP URI: epub:local:/b.epub!/x"},
      {"zip:local:C:\\a.cbz", std::nullopt, "Invalid URI: Invalid ZIP URI: zip:local:C:\\a.cbz"},
      {"zip:smb://u:p@nas/a.cbz", std::nullopt,
       "Invalid URI: Invalid ZIP URI: zip:smb://nas/a.cbz"},
  };
  for (const auto& c : cases) {
    const auto parts = parse_zip_uri(uri(c.text));
    if (c.source) {
      ASSERT_TRUE(parts.has_value()) << c.text;
      EXPECT_EQ(parts->source.to_string(), *c.source) << c.text;
      EXPECT_EQ(parts->inner_path, c.inner_or_error) << c.text;
    } else {
      ASSERT_FALSE(parts.has_value()) << c.text;
      EXPECT_EQ(parts.error().kind(), VfsErrorKind::InvalidUri) << c.text;
      EXPECT_EQ(parts.error().to_string(), c.inner_or_error) << c.text;
    }
  }
}

TEST(VfsUriEncoding, OutsideBytesBecomeValidUtf8) {
  // A Latin-1 file name: the lone 0xE9 byte is escaped (U+10FEE9), so that the path names the
  // file again; it shows as U+FFFD. Valid text is kept byte for byte.
  const VfsUri latin = VfsUri::local(std::filesystem::path("/comics/caf\xE9.cbz"));
  EXPECT_EQ(latin.path, "/comics/caf\xF4\x8F\xBB\xA9.cbz");
  EXPECT_EQ(latin.display_name(), "caf\xEF\xBF\xBD");
  EXPECT_EQ(VfsUri::local(std::filesystem::path("/漫画/第1話.cbz")).path, "/漫画/第1話.cbz");
  EXPECT_EQ(VfsUri::local_from_str("/a\xC0\xAF.jpg").path,
            "/a\xF4\x8F\xBB\x80\xF4\x8F\xBA\xAF.jpg");
  // A stored text is taken as it is.
  EXPECT_EQ(VfsUri::local_from_str(latin.path), latin);
  // Elsewhere the bytes are replaced.
  EXPECT_EQ(VfsUri::parse("local:/x\xFF")->path, "/x\xEF\xBF\xBD");
}

TEST(VfsUriIdentity, EqualityAndHashCoverBothFields) {
  std::unordered_set<VfsUri> set;
  set.insert(uri("local:/a.cbz"));
  set.insert(uri("local:/a.cbz"));
  set.insert(uri("local:/A.cbz"));
  set.insert(uri("local://a.cbz"));
  set.insert(VfsUri{"zip", "local:/a.cbz"});
  EXPECT_EQ(set.size(), 4u);
  EXPECT_NE((VfsUri{"a:b", "c"}), (VfsUri{"a", "b:c"}));
}

TEST(VfsUriIdentity, AUriAndItsViewHashAndCompareAlike) {
  const VfsUri a = uri("local:/a.cbz");
  const VfsUriView same{"local", "/a.cbz"};
  EXPECT_EQ(VfsUriHash{}(a), VfsUriHash{}(same));
  EXPECT_EQ(VfsUriHash{}(a), std::hash<VfsUri>{}(a));
  EXPECT_TRUE(VfsUriEqual{}(a, same));
  EXPECT_TRUE(VfsUriEqual{}(same, a));
  EXPECT_FALSE(VfsUriEqual{}(a, VfsUriView{"zip", "/a.cbz"}));
  EXPECT_FALSE(VfsUriEqual{}(VfsUriView{"local:/a", ".cbz"}, a));
  // Found in a map keyed by URIs without a URI made for the lookup.
  std::unordered_set<VfsUri, VfsUriHash, VfsUriEqual> set{a, uri("smb://nas/a.cbz")};
  EXPECT_TRUE(set.contains(same));
  EXPECT_FALSE(set.contains(VfsUriView{"local", "/b.cbz"}));
}

}  // namespace
}  // namespace tolvane::domain::vfs
