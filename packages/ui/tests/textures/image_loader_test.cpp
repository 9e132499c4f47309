/*
 * Loads real image files through the cache and checks what comes back. The fixture writes good and
 * damaged images to a temporary folder, and the tests pass their paths to TextureCache::request,
 * which gives null at first. The settled helper then polls until the key is no longer pending, and
 * the test looks at the cache, the captured log and the fake context's textures and repaint count.
 * One test calls run_image_job directly, to see the withdrawn flag at work without a cache.
 */
#include "ui/textures/image_loader.hpp"

#include <stb/stb_image_write.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/textures/texture_cache.hpp"

namespace tolvane::ui::textures {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the highest byte first, the order PNG uses: 100000 is 0x000186A0 and becomes 00 01 86 A0.
// There is no bounds check, so at + 3 must lie inside the vector.
void put_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Image files made by stb's writers, and broken copies of them.
class LoaderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("tolvane-loader-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    std::vector<std::uint8_t> pixels(560 * 720 * 3, 200);
    ASSERT_NE(stbi_write_png(path("good.png").c_str(), 560, 720, 3, pixels.data(), 560 * 3), 0);
    ASSERT_NE(stbi_write_jpg(path("good.jpg").c_str(), 560, 720, 3, pixels.data(), 90), 0);

    std::vector<std::uint8_t> jpeg = read_bytes(path("good.jpg"));
    // The first third keeps the start of the JPEG, so the file begins properly and then runs out
    // of data.
    jpeg.resize(jpeg.size() / 3);
    write_bytes(path("truncated.jpg"), jpeg);

    // The IHDR chunk's CRC (bytes 29 to 32) made wrong.
    std::vector<std::uint8_t> png = read_bytes(path("good.png"));
    // XOR with 0xFF flips all eight bits, so the byte differs from the right one whatever it was.
    png[29] ^= 0xFF;
    write_bytes(path("bad-crc.png"), png);

    // A valid IHDR that claims 100,000 × 100,000 pixels, CRC recomputed.
    png = read_bytes(path("good.png"));
    // In a PNG, IHDR's width is at byte 16 and its height at byte 20. The CRC at 29 covers the
    // four type bytes and the 13 data bytes from byte 12 on, 17 in all, so it must be computed
    // after both sizes are written.
    put_be32(png, 16, 100000);
    put_be32(png, 20, 100000);
    put_be32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    write_bytes(path("oversized.png"), png);

    write_bytes(path("zeros.webp"), std::vector<std::uint8_t>(4096, 0));
    // The content is a good PNG and just the extension differs; the first test expects it to fail
    // all the same.
    fs::copy_file(path("good.png"), path("picture.dat"));
  }
  // Tests in one process share the folder name, and copy_file refuses a target that exists, so a
  // leftover folder would break the next SetUp.
  void TearDown() override { fs::remove_all(folder_); }

  [[nodiscard]] std::string path(const char* name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

// Waits until the cache has no job in flight for `key`.
bool settled(TextureCache& cache, testing::FakeTextureContext& context, const std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Nothing else in this loop takes replies in, so the poll has to come before the check.
    cache.poll(context);
    if (!cache.is_pending(key)) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST_F(LoaderFiles, EachBadFileCostsOneWarningAFailedKeyAndNoRepaint) {
  const char* const names[] = {"truncated.jpg", "bad-crc.png", "zeros.webp",
                               "missing.png",   "picture.dat", "oversized.png"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Made anew for each file, so the counts below belong to this name alone.
    platform::logging::LogCapture log("tolvane_ui::textures=warn");
    testing::FakeTextureContext context;
    TextureCache cache;
    const std::string key = "file://" + path(name);
    EXPECT_EQ(cache.request(context, key, ImageSize{280, 360}), nullptr);
    ASSERT_TRUE(settled(cache, context, key));
    EXPECT_TRUE(cache.is_failed(key));
    // Asking again for a failed key gives null, and the line count below also covers this second
    // request.
    EXPECT_EQ(cache.request(context, key, ImageSize{280, 360}), nullptr);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.count("Failed to load image " + path(name) + ": "), 1u);
    EXPECT_EQ(*context.repaints, 0);
    EXPECT_TRUE(context.created.empty());
  }
}

TEST_F(LoaderFiles, AGoodFileIsFittedOnALoaderThreadAndAsksForARepaint) {
  for (const char* name : {"good.png", "good.jpg"}) {
    SCOPED_TRACE(name);
    testing::FakeTextureContext context;
    TextureCache cache;
    const std::string key = path(name);
    EXPECT_EQ(cache.request(context, key, ImageSize{280, 360}), nullptr);
    ASSERT_TRUE(settled(cache, context, key));
    // No bound is given here, yet the texture has the size fitted for the first request: 560 × 720
    // halved to 280 × 360.
    const TextureHandle* texture = cache.request(context, key, std::nullopt);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ((*texture)->width(), 280u);
    EXPECT_EQ((*texture)->height(), 360u);
    // The loader asks for the repaint after it has sent the reply.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (*context.repaints == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(*context.repaints, 1);
  }
}

TEST_F(LoaderFiles, AWithdrawnJobIsSkippedUnreadAndAWantedOneLoads) {
  auto [tx, rx] = platform::runtime::make_channel<ImageLoadReply>();
  // Builds a request for good.png around the given flag. Jobs made from the same flag are
  // withdrawn together.
  const auto job = [&](std::shared_ptr<const std::atomic<bool>> withdrawn) {
    return ImageLoadRequest{"key", path("good.png"), ImageSize{280, 360}, tx, {},
                            std::move(withdrawn)};
  };
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  // A null flag means that the job cannot be withdrawn, so it runs.
  EXPECT_TRUE(run_image_job(job(nullptr)).has_value());
  ASSERT_TRUE(run_image_job(job(flag)).has_value());
  // The outer optional tells whether the job ran, the inner one whether it produced an image.
  EXPECT_TRUE(run_image_job(job(flag))->image.has_value());

  flag->store(true);
  platform::logging::LogCapture log("tolvane_ui::textures=warn");
  EXPECT_FALSE(run_image_job(job(flag)).has_value());
  // Withdrawn before it began: not even opened, so a missing file says nothing.
  ImageLoadRequest missing = job(flag);
  missing.path = path("missing.png");
  EXPECT_FALSE(run_image_job(missing).has_value());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LoaderFiles, ACacheDroppedWithJobsInFlightLeavesThePoolWorking) {
  testing::FakeTextureContext context;
  {
    TextureCache doomed;
    // Each copy is asked for under two spellings, which are two keys, so ten files make twenty
    // requests. The cache is then destroyed without waiting for them.
    for (int i = 0; i < 10; ++i) {
      const fs::path copy = folder_ / ("copy" + std::to_string(i) + ".jpg");
      fs::copy_file(path("good.jpg"), copy);
      (void)doomed.request(context, copy.string(), std::nullopt);
      (void)doomed.request(context, "file://" + copy.string(), std::nullopt);
    }
  }
  TextureCache cache;
  const std::string key = path("good.png");
  (void)cache.request(context, key, std::nullopt);
  ASSERT_TRUE(settled(cache, context, key));
  // A failed key also counts as settled, so the texture itself has to be checked.
  ASSERT_NE(cache.request(context, key, std::nullopt), nullptr);
}

}  // namespace
}  // namespace tolvane::ui::textures
