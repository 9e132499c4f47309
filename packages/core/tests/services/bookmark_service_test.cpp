// Bookmarks over a real library file and thumbnail folder, pages served by the fake provider.

#include "core/services/bookmark_service.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webp/decode.h>

#include "core/testing/page_picture_fixture.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/thumbnail.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::ReaderBookmark;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::string_view kComic = "0b7e5c1e-8a51-4e0f-9a27-5a5e1d4c9b01";

struct Webp {
  int width = 0;
  int height = 0;
  Bytes rgba;
};

// Copies the pixels into the vector and frees libwebp's buffer, so callers own nothing special.
// Data that cannot be decoded gives an empty `rgba`.
Webp decode_webp(const Bytes& webp) {
  Webp out;
  std::uint8_t* pixels = WebPDecodeRGBA(webp.data(), webp.size(), &out.width, &out.height);
  if (pixels == nullptr) return out;
  // Four bytes per pixel: a picture of 200 x 100 gives 80,000 bytes. The cast comes first so that
  // the product is computed in `std::size_t` and not in `int`.
  out.rgba.assign(pixels, pixels + std::size_t(out.width) * out.height * 4);
  WebPFree(pixels);
  return out;
}

// Wraps the service's calls so that tests get plain results; `run` waits for the outcome. The
// comic is the same throughout, which leaves the chapter and the page as the things that tell
// bookmarks apart.
class BookmarkServiceTest : public testing::PagePictureTest {
 protected:
  std::expected<ReaderBookmark, std::string> add(const std::string& chapter,
                                                 const std::string& uri) {
    return run(bookmark_service_.add_bookmark(std::string(kComic), chapter, uri));
  }
  std::expected<bool, std::string> remove(const std::string& id) {
    return run(bookmark_service_.delete_bookmark(id));
  }
  // Counts the table directly and across all chapters, so a stray row shows up even where the
  // repository's own queries would not return it.
  [[nodiscard]] std::size_t rows() const {
    return persistence::testing::query(db_, "SELECT id FROM reader_bookmarks").size();
  }
};

TEST_F(BookmarkServiceTest, APageBookmarkedTwiceKeepsOneRowAndOnePicture) {
  const std::string page = add_page("/p/001.png");
  auto first = add("ch1", page);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = add("ch1", page);
  ASSERT_TRUE(second.has_value()) << second.error();

  // The second add hands back the stored bookmark, id included, and does not report an error.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(first->comic_id, kComic);
  EXPECT_EQ(first->chapter, "ch1");
  EXPECT_EQ(first->image_path, page);
  // The picture is named after the bookmark's id, so a second picture for the same page would show
  // up as a second file in the folder.
  EXPECT_EQ(first->thumbnail_path, (thumbnails_ / ("bookmark_" + first->id + ".webp")).string());
  EXPECT_THAT(thumbnail_files(), ElementsAre("bookmark_" + first->id + ".webp"));
  // Masking with `perms::all` leaves the nine access bits, which have to be exactly read and write
  // for the owner.
  EXPECT_EQ(fs::status(first->thumbnail_path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(bookmarks_.get_by_chapter(std::string(kComic), "ch1"), ElementsAre(*first));
}

TEST_F(BookmarkServiceTest, OneImageInTwoChaptersGivesTwoBookmarks) {
  const std::string page = add_page("/p/001.png");
  auto in_first = add("ch1", page);
  auto in_second = add("ch2", page);
  ASSERT_TRUE(in_first.has_value()) << in_first.error();
  ASSERT_TRUE(in_second.has_value()) << in_second.error();
  // The same image is a duplicate only within one chapter. The two bookmarks also get a picture
  // each, so deleting one cannot take the other's.
  EXPECT_NE(in_first->id, in_second->id);
  EXPECT_EQ(rows(), 2U);
  EXPECT_EQ(thumbnail_files().size(), 2U);
}

TEST_F(BookmarkServiceTest, TwoAddsOfOnePageAtOnceLeaveOneRowAndOnePicture) {
  const std::string page = add_page("/p/001.png");
  // Both reads are in flight before either has stored its row.
  fake_.set_latency("/p/001.png", std::chrono::milliseconds(100));
  // `spawn` starts each add without waiting for it, unlike the `add` helper, which would finish
  // the first before the second began and so never let them overlap.
  auto one = runtime_->spawn(bookmark_service_.add_bookmark(std::string(kComic), "", page));
  auto other = runtime_->spawn(bookmark_service_.add_bookmark(std::string(kComic), "", page));
  auto first = one.wait();
  auto second = other.wait();
  ASSERT_TRUE(first.has_value() && first->has_value());
  ASSERT_TRUE(second.has_value() && second->has_value());

  // Whichever add comes second has to return the row that won and drop its own picture. If it kept
  // the file, the folder would hold two pictures for one row.
  EXPECT_EQ(**first, **second);
  EXPECT_EQ(rows(), 1U);
  EXPECT_THAT(thumbnail_files(), ElementsAre("bookmark_" + (*first)->id + ".webp"));
}

TEST_F(BookmarkServiceTest, AFailedInsertRemovesThePicture) {
  const std::string page = add_page("/p/001.png");
  (void)persistence::testing::query(
      db_,
      "CREATE TRIGGER refuse BEFORE INSERT ON reader_bookmarks "
      "BEGIN SELECT RAISE(ABORT, 'bookmarks are frozen'); END");
  // The trigger aborts the insert but leaves reads alone, so the add gets as far as storing its
  // row. The picture has to be gone afterwards, since no row would point to it.
  auto added = add("", page);
  ASSERT_FALSE(added.has_value());
  EXPECT_THAT(added.error(), StartsWith("Failed to add reader bookmark: "));
  EXPECT_THAT(added.error(), HasSubstr("bookmarks are frozen"));
  EXPECT_TRUE(thumbnail_files().empty());
  EXPECT_EQ(rows(), 0U);
}

// The picture is the page fitted within 200 x 200, encoded losslessly from what `make_thumbnail`
// makes of the decoded page.
TEST_F(BookmarkServiceTest, ThePictureIsThePageFittedLosslessly) {
  struct Case {
    std::uint32_t width, height;
    int fitted_width, fitted_height;
  };
  // The scale is the smaller of 200/width and 200/height. A page of 1000 x 500 shrinks by 0.2 to
  // 200 x 100, and one of 50 x 40 grows by 4 to 200 x 160, so small pages are enlarged too.
  for (const Case& c : {Case{1000, 500, 200, 100}, Case{50, 40, 200, 160}}) {
    SCOPED_TRACE(::testing::PrintToString(std::pair{c.width, c.height}));
    const std::string path = "/p/" + std::to_string(c.width) + ".png";
    const std::string page = add_page(path, c.width, c.height);
    auto added = add("", page);
    ASSERT_TRUE(added.has_value()) << added.error();

    const Webp written = decode_webp(platform::testing::file_bytes(added->thumbnail_path));
    EXPECT_EQ(written.width, c.fitted_width);
    EXPECT_EQ(written.height, c.fitted_height);
    // Repeats the path from page to picture outside the service, starting from the same generated
    // PNG, to get the pixels to compare with.
    auto decoded = infrastructure::image::decode_image(testing::patterned_png(c.width, c.height));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    auto expected = infrastructure::image::make_thumbnail(*decoded, 200, 200);
    ASSERT_TRUE(expected.has_value()) << expected.error();
    // Exact equality is possible only because the encoding is lossless. Comparing inside
    // `EXPECT_TRUE` keeps a failure from printing the pixel bytes.
    EXPECT_TRUE(written.rgba == decode_webp(*expected).rgba) << "pixels differ";
  }
}

TEST_F(BookmarkServiceTest, PagesThatGiveNoPictureStoreNothing) {
  fake_.add_file("/p/empty.png", {});
  fake_.add_file("/p/text.png", testing::bytes_of("not an image"));
  const std::string page = add_page("/p/001.png");
  struct Case {
    std::string uri;
    std::string error;
  };
  // Three stages fail in turn: reading the page, finding any bytes in it and decoding them. Only
  // the start of each message is compared because the last one goes on with the decoder's detail.
  for (const Case& c : {Case{"fake:/p/missing.png", "Failed to load image data"},
                        Case{"fake:/p/empty.png", "Image data is empty"},
                        Case{"fake:/p/text.png", "Failed to load image: "}}) {
    SCOPED_TRACE(c.uri);
    auto added = add("", c.uri);
    ASSERT_FALSE(added.has_value());
    EXPECT_THAT(added.error(), StartsWith(c.error));
  }
  EXPECT_EQ(rows(), 0U);
  EXPECT_TRUE(thumbnail_files().empty());

  // A file where the folder should be: the picture cannot be written.
  fs::remove_all(thumbnails_);
  // The temporary stream closes at the end of this statement, so the plain file is in place before
  // the add. The page itself is a good one, which leaves the write as the only step that can fail.
  std::ofstream(thumbnails_) << "in the way";
  auto blocked = add("", page);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_THAT(blocked.error(), StartsWith("Failed to write thumbnail: "));
  EXPECT_EQ(rows(), 0U);
}

TEST_F(BookmarkServiceTest, DeletingRemovesTheRowAndThePictureOnce) {
  const std::string page = add_page("/p/001.png");
  auto added = add("", page);
  ASSERT_TRUE(added.has_value()) << added.error();
  ASSERT_TRUE(fs::exists(added->thumbnail_path));

  // The value inside the result says whether a row was deleted. A second delete or an unknown id
  // gives false and not an error, so callers may repeat a delete.
  EXPECT_EQ(remove(added->id), true);
  EXPECT_EQ(rows(), 0U);
  EXPECT_TRUE(thumbnail_files().empty());
  EXPECT_EQ(remove(added->id), false);
  EXPECT_EQ(remove("no-such-bookmark"), false);
}

TEST_F(BookmarkServiceTest, APictureThatCannotBeRemovedStillLetsTheBookmarkGo) {
  const std::string page = add_page("/p/001.png");
  auto gone = add("a", page);
  auto folder = add("b", page);
  ASSERT_TRUE(gone.has_value() && folder.has_value());
  // Removes the file behind the service's back, so the row points to a picture that no longer
  // exists.
  fs::remove(gone->thumbnail_path);
  // A folder with something in it at the picture's path.
  fs::remove(folder->thumbnail_path);
  // A folder that is not empty cannot be removed as a single entry, which forces a real failure
  // and not just a missing file.
  fs::create_directories(fs::path(folder->thumbnail_path) / "inside");

  platform::logging::LogCapture capture("warn");
  EXPECT_EQ(remove(gone->id), true);
  EXPECT_TRUE(capture.lines().empty()) << "a picture already gone is no failure";

  EXPECT_EQ(remove(folder->id), true);
  EXPECT_EQ(rows(), 0U);
  // The row is gone although the picture's path is still occupied: a failed clean-up is logged and
  // does not hold the bookmark back. Nor is the folder's content deleted to get it out of the way.
  EXPECT_TRUE(fs::is_directory(folder->thumbnail_path));
  ASSERT_EQ(capture.lines().size(), 1U);
  EXPECT_THAT(capture.lines().front(),
              StartsWith(" WARN tolvane_core::services::bookmark_service: [BookmarkService] "
                         "failed to remove thumbnail " +
                         folder->thumbnail_path + ": "));
}

TEST(FindReaderBookmarkTest, FindsTheFirstExactMatchInListOrder) {
  auto make = [](std::string id, std::string image) {
    ReaderBookmark bookmark;
    bookmark.id = std::move(id);
    bookmark.image_path = std::move(image);
    return bookmark;
  };
  // The first entry differs only in case and the last two are equal, so finding "2" shows both
  // that case matters and that the earlier of two matches wins.
  const std::vector<ReaderBookmark> list = {make("1", "fake:/p/A.png"), make("2", "fake:/p/a.png"),
                                            make("3", "fake:/p/a.png")};
  // The result points into `list`, so it is valid only as long as the list is unchanged. No match,
  // which includes an empty list, gives null.
  const ReaderBookmark* found = find_reader_bookmark(list, "fake:/p/a.png");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "2");
  EXPECT_EQ(find_reader_bookmark(list, "fake:/p/a.png "), nullptr);
  EXPECT_EQ(find_reader_bookmark({}, "fake:/p/a.png"), nullptr);
}

}  // namespace
}  // namespace tolvane::core::services
