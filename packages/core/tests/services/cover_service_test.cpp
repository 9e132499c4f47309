// Covers set from a page over a real library file and thumbnail folder, pages served by the fake
// provider.

#include "core/services/cover_service.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webp/decode.h>

#include "core/testing/page_picture_fixture.hpp"
#include "platform/testing/files.hpp"

namespace tolvane::core::services {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

class CoverServiceTest : public testing::PagePictureTest {
 protected:
  // Blocks until the task ends and hands back its result, so a test can check the disk and the row
  // straight away.
  std::expected<void, std::string> set_cover(const std::string& id, const std::string& uri) {
    return run(cover_service_.set_cover(id, uri));
  }
};

TEST_F(CoverServiceTest, SettingTwiceReplacesTheOneCoverFile) {
  domain::entities::Comic comic = add_comic(library_, "shelf/comic");
  // Gives the comic a cover of its own, to show that setting one from a page changes
  // thumbnail_path and leaves cover_path alone.
  comic.cover_path = "/covers/original.jpg";
  ASSERT_TRUE(comics_.update(comic).has_value());
  const std::string wide = add_page("/p/wide.png", 600, 300);
  const std::string tall = add_page("/p/tall.png", 600, 1200);
  // The name depends only on the comic's id, so a second cover lands on the same file and does not
  // add another.
  const fs::path expected_path = thumbnails_ / (comic.id + ".webp");

  struct Case {
    std::string page;
    int width, height;
  };
  // The longer side becomes 300 and the shape is kept: 600x300 is halved to 300x150, and 600x1200
  // is quartered to 150x300. The differing sizes also prove that the second call replaced the
  // picture.
  for (const Case& c : {Case{wide, 300, 150}, Case{tall, 150, 300}}) {
    SCOPED_TRACE(c.page);
    auto set = set_cover(comic.id, c.page);
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_THAT(thumbnail_files(), ElementsAre(comic.id + ".webp"));
    const auto webp = platform::testing::file_bytes(expected_path);
    int width = 0;
    int height = 0;
    // Reads the size from the header without decoding the picture, and returns zero if the bytes
    // are not WebP.
    ASSERT_TRUE(WebPGetInfo(webp.data(), webp.size(), &width, &height));
    EXPECT_EQ(std::pair(width, height), std::pair(c.width, c.height));
    const auto stored = comics_.get_by_id(comic.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->thumbnail_path, expected_path.string());
    EXPECT_EQ(stored->cover_path, "/covers/original.jpg");
  }
}

TEST_F(CoverServiceTest, FailuresLeaveTheComicAsItWas) {
  const domain::entities::Comic comic = add_comic(library_, "shelf/comic");
  const std::string page = add_page("/p/001.png");
  struct Case {
    std::string id;
    std::string uri;
    std::string error;
  };
  // One case has a good page but no comic, the other a real comic but no page. Checking the folder
  // and row after both shows that neither left a file or a path behind.
  for (const Case& c : {Case{"5d0c8f53-3f5e-4a77-9d4c-2f8c1b6a7e10", page, "Comic not found"},
                        Case{comic.id, "fake:/p/missing.png", "Failed to load image data"}}) {
    SCOPED_TRACE(c.error);
    auto set = set_cover(c.id, c.uri);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), c.error);
  }
  EXPECT_TRUE(thumbnail_files().empty());
  EXPECT_EQ(comics_.get_by_id(comic.id)->thumbnail_path, std::nullopt);
}

}  // namespace
}  // namespace tolvane::core::services
