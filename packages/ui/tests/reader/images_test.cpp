// The page-image task and the backdrop worker over real files: pages and a stored CBZ from
// tests/fixtures/pages/make_page_fixtures.py, animations from tests/fixtures/gif, read through a
// real service container whose upscaler is the no-op engine or the stand-in library.

#include "ui/reader/images.hpp"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/thumbnail.hpp"
#include "infrastructure/testing/upscale_tree.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/test_runtime.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/textures/texture_cache.hpp"

namespace tolvane::ui::reader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::entities::UpscaleStrategy;
using infrastructure::image::ImageSize;
using infrastructure::upscale::UpscaleSettings;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path kPages = TOLVANE_PAGES_FIXTURES_DIR;
const fs::path kGifs = TOLVANE_GIF_FIXTURES_DIR;
constexpr UpscaleSettings kUpscaleOff{};
constexpr UpscaleSettings kUpscaleOn{.tile_size = 0, .strategy = UpscaleStrategy::Conservative,
                                     .enabled = true};

std::string local(const fs::path& path) { return domain::vfs::VfsUri::local(path).to_string(); }
// An entry of the archive is addressed by nesting: zip: before the archive's own local URI, then
// !/ and the entry's name.
std::string member(const std::string& name) {
  return "zip:" + local(kPages / "pages.cbz") + "!/" + name;
}

// Decodes a file directly, past the service and its cache, as the reference for the results. A
// failure throws, since the expected picture is then missing.
std::shared_ptr<const infrastructure::image::DecodedImage> decoded_file(const fs::path& path) {
  auto image = infrastructure::image::decode_image(platform::testing::file_bytes(path));
  if (!image) throw std::runtime_error(image.error());
  return std::make_shared<const infrastructure::image::DecodedImage>(std::move(*image));
}

using Result = decltype(PageImageAnswer::result);
using Still = textures::ColorImage;
using Frames = std::vector<textures::AnimationFrame>;
using Failure = std::string;

// The base class supplies the home folder, the environment and the container. load and backdrop
// both go through answer_of, which hands a reply callback to the code under test and returns the
// result it was given.
class PageImages : public ::testing::Test, protected core::testing::AppStateTestHome {
 protected:
  // Runs one task or worker and takes the one answer it gave, checking that it was the only one.
  Result answer_of(const std::function<void(PageImageReply)>& start, const std::string& key) {
    // The callback writes to this local vector by reference, so the work must have finished, and
    // answered, before start returns; a later answer would write to a vector that is gone.
    std::vector<PageImageAnswer> answers;
    start([&answers](PageImageAnswer answer) { answers.push_back(std::move(answer)); });
    EXPECT_EQ(answers.size(), 1u) << key;
    // A failure text is returned when no answer came, so the caller's own checks fail instead of
    // front() being called on an empty vector.
    if (answers.empty()) return Failure("no answer");
    EXPECT_EQ(answers.front().key, key);
    return std::move(answers.front().result);
  }

  Result load(const std::string& uri, std::uint32_t width, std::uint32_t height,
              UpscaleSettings upscale = kUpscaleOff) {
    const std::string key = uri + "|" + upscale.cache_tag();
    return answer_of(
        [&](PageImageReply reply) {
          platform::testing::run(
              load_page_image_task({key, uri, upscale, width, height}, app_, std::move(reply)));
        },
        key);
  }

  Result backdrop(const std::string& path) {
    return answer_of(
        [&](PageImageReply reply) { page_decode_worker(path, "blur:" + path, std::move(reply)); },
        "blur:" + path);
  }

  fs::path copy_to_home(const fs::path& from, const std::string& name) {
    const fs::path to = home() / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
  }

  // Built from the environment as it is when the fixture is made; a test that changes the
  // environment must call app_state() again for the change to take effect.
  std::shared_ptr<core::state::AppState> app_ = app_state();
};

// Upscaling is decided before the name is looked at, so 001.GIF is upscaled and not played.
// Otherwise the last four characters must be .gif in any case: .gIF alone is enough, gif without
// the dot is not, and an inner .gif as in 001.gif.png does not count.
TEST(PageImageWay, UpscalingFirstThenTheGifSuffixInAnyCase) {
  struct Case {
    const char* uri;
    bool upscale;
    PageImageWay way;
  };
  const Case cases[] = {
      {"local:/c/001.GIF", true, PageImageWay::kUpscale},
      {"local:/c/001.png", true, PageImageWay::kUpscale},
      {"local:/c/001.gif", false, PageImageWay::kAnimation},
      {"zip:local:/c.cbz!/001.Gif", false, PageImageWay::kAnimation},
      {".gIF", false, PageImageWay::kAnimation},
      {"local:/c/001xgif", false, PageImageWay::kCached},
      {"gif", false, PageImageWay::kCached},
      {"local:/c/001.gif.png", false, PageImageWay::kCached},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_image_way(c.uri, {.enabled = c.upscale}), c.way) << c.uri;
  }
}

TEST_F(PageImages, EachWayGivesItsKindOfImage) {
  const fs::path gif = kGifs / "zero-delays.gif";
  // Upscaling on (the no-op engine here): a GIF page is a still of its first frame.
  const auto still = load(local(copy_to_home(gif, "page.GIF")), 100, 100, kUpscaleOn);
  ASSERT_TRUE(std::holds_alternative<Still>(still));
  EXPECT_EQ(std::get<Still>(still).width, 8u);
  EXPECT_EQ(std::get<Still>(still).height, 8u);
  // Off: ".gif" and ".Gif" play.
  for (const char* name : {"page.gif", "page.Gif"}) {
    const auto frames = load(local(copy_to_home(gif, name)), 100, 100);
    ASSERT_TRUE(std::holds_alternative<Frames>(frames)) << name;
    EXPECT_EQ(std::get<Frames>(frames).size(), 3u) << name;
  }
  // "xgif" is no GIF suffix: the decoded-image cache, which keeps answering once the file is gone.
  const fs::path named = copy_to_home(kPages / "cover.png", "pagexgif");
  const auto cached = load(local(named), 0, 0);
  ASSERT_TRUE(std::holds_alternative<Still>(cached));
  EXPECT_EQ(std::get<Still>(cached).width, 640u);
  // With the file gone there is nothing left to decode, so a second still must come from the
  // cache.
  fs::remove(named);
  EXPECT_TRUE(std::holds_alternative<Still>(load(local(named), 0, 0)));
}

TEST_F(PageImages, UpscalingDecodesWhatTheEngineGivesBack) {
  // The no-op engine hands the page back unchanged.
  const auto unchanged = load(member("small.png"), 0, 0, kUpscaleOn);
  ASSERT_TRUE(std::holds_alternative<Still>(unchanged));
  EXPECT_EQ(std::get<Still>(unchanged),
            textures::to_color_image(*decoded_file(kPages / "small.png")));
  // The stand-in library in the user's upscaler folder doubles it, and the box still holds.
  infrastructure::testing::UpscaleTree tree;
  tree.library("data/tolvane/realcugan", TOLVANE_UPSCALER_STANDIN);
  tree.all_model_files("data/tolvane/realcugan");
  // The container finds the library below this folder, so the variable has to be set before
  // app_state() builds a new one; the one made with the fixture was built without it.
  env_.set("XDG_DATA_HOME", (tree / "data").string());
  app_ = app_state();
  ASSERT_TRUE(app_->upscale_service()->is_available());
  const auto doubled = load(member("small.png"), 0, 0, kUpscaleOn);
  ASSERT_TRUE(std::holds_alternative<Still>(doubled));
  EXPECT_EQ(std::get<Still>(doubled).width, 1600u);
  EXPECT_EQ(std::get<Still>(doubled).height, 2400u);
  // The doubled 1600 x 2400 page is larger than the box and has its 2 : 3 shape, so it fills 1000
  // x 1500; the 800 x 1200 page itself would fit and stay as it is.
  const auto fitted = load(member("small.png"), 1000, 1500, kUpscaleOn);
  EXPECT_EQ(std::get<Still>(fitted).width, 1000u);
  EXPECT_EQ(std::get<Still>(fitted).height, 1500u);
}

TEST_F(PageImages, PagesAreFittedIntoTheirBox) {
  const auto big = decoded_file(kPages / "big.png");
  const auto area_averaged = [&](ImageSize size) {
    return textures::to_color_image(infrastructure::image::resample_area_average(*big, size));
  };
  struct Case {
    const char* page;
    ImageSize box;
    ImageSize expected;
  };
  const Case cases[] = {
      {"big.png", {1000, 1500}, {1000, 1500}},  // 6000 ≥ 2 × 1500: area averaging
      {"big.png", {3000, 4500}, {3000, 4500}},  // the triangle filter
      {"small.png", {1000, 1500}, {800, 1200}},  // fits: not enlarged
      {"big.png", {0, 0}, {4000, 6000}},         // no box measured yet
  };
  // Filled in the order of the cases; the comparisons after the loop pick the first two by index.
  std::vector<Still> stills;
  for (const Case& c : cases) {
    auto result = load(member(c.page), c.box.width, c.box.height);
    ASSERT_TRUE(std::holds_alternative<Still>(result)) << c.page << " " << c.box.width;
    stills.push_back(std::move(std::get<Still>(result)));
    EXPECT_EQ(stills.back().width, c.expected.width) << c.page << " " << c.box.width;
    EXPECT_EQ(stills.back().height, c.expected.height) << c.page << " " << c.box.width;
  }
  // The two scalers tell themselves apart on the page's fine stripes.
  EXPECT_EQ(stills[0], area_averaged({1000, 1500}));
  EXPECT_EQ(stills[1], textures::decode_fit_color_image(big, 3000, 4500));
  // Shows that the two filters really differ on this page; if they gave the same pixels, the
  // equalities above would not tell which one ran.
  EXPECT_NE(stills[1], area_averaged({3000, 4500}));
}

TEST_F(PageImages, AJpegShownAtHalfItsSizeOrLessIsDecodedReducedToTheSameSizeAndNotCached) {
  const std::string uri = local(kPages / "big.jpg");
  const auto whole = decoded_file(kPages / "big.jpg");
  const auto image_cache = app_->reader_service().image_cache();
  // Compares with the whole picture fitted to the same box. A reduced decode does not give
  // identical pixels, so fewer than 1 % of the channel values may be off by more than 8.
  const auto close_to_whole = [&](const Still& still, ImageSize box) {
    const Still reference = textures::decode_fit_color_image(whole, box.width, box.height);
    if (still.width != reference.width || still.height != reference.height) return false;
    std::size_t far = 0;
    for (std::size_t i = 0; i < still.rgba.size(); ++i) {
      if (std::abs(int{still.rgba[i]} - int{reference.rgba[i]}) > 8) ++far;
    }
    // Only along the edges between the flat quarters.
    return far < still.rgba.size() / 100;
  };

  // 1600 x 2400 into 700 x 1000: fitted 667 x 1000, decoded at half its size.
  const auto reduced = load(uri, 700, 1000);
  ASSERT_TRUE(std::holds_alternative<Still>(reduced));
  // The tighter side decides: 700 / 1600 = 0.4375 and 1000 / 2400 ≈ 0.4167, so the height sets the
  // scale and 1600 × 0.4167 gives 667.
  EXPECT_EQ(std::get<Still>(reduced).width, 667u);
  EXPECT_EQ(std::get<Still>(reduced).height, 1000u);
  EXPECT_TRUE(close_to_whole(std::get<Still>(reduced), {700, 1000}));
  // A reduced picture kept under this URI would later be served to a larger box, which needs the
  // whole page.
  EXPECT_FALSE(image_cache->get(uri).has_value());

  // Shown at more than half its size: decoded whole, through the cache.
  const auto larger = load(uri, 1000, 1500);
  ASSERT_TRUE(std::holds_alternative<Still>(larger));
  EXPECT_EQ(std::get<Still>(larger), textures::decode_fit_color_image(whole, 1000, 1500));
  // 1000 / 1600 = 0.625 is above one half, so the page was decoded whole. This load leaves it in
  // the cache, and the next check depends on that.
  EXPECT_TRUE(image_cache->get(uri).has_value());

  // A page the cache holds whole (a preload's) is fitted from it.
  const auto from_cache = load(uri, 700, 1000);
  ASSERT_TRUE(std::holds_alternative<Still>(from_cache));
  // The same box as in the first load now gives exact equality, because the cached whole page is
  // fitted and no reduced decode takes place.
  EXPECT_EQ(std::get<Still>(from_cache), textures::decode_fit_color_image(whole, 700, 1000));
}

TEST_F(PageImages, FailuresAnswerTheirText) {
  struct Case {
    std::string uri;
    UpscaleSettings upscale;
    std::string error;
  };
  // The text depends on the way taken: a broken JPEG has a prefix before the decoder's message
  // without upscaling and the bare message with it, while a missing entry reads the same on all
  // three ways.
  const Case cases[] = {
      {member("missing.png"), kUpscaleOff, "image not found"},
      {member("missing.gif"), kUpscaleOff, "image not found"},
      {member("missing.png"), kUpscaleOn, "image not found"},
      {member("broken.jpg"), kUpscaleOff,
       "Failed to decode image: JPEG: Premature end of JPEG file"},
      {member("broken.jpg"), kUpscaleOn, "JPEG: Premature end of JPEG file"},
      {local(kGifs / "bad-zero-screen.gif"), kUpscaleOff, "GIF has no pixels"},
      {local(kGifs / "bad-no-frames.gif"), kUpscaleOff, "GIF has no frames"},
  };
  for (const Case& c : cases) {
    const auto result = load(c.uri, 100, 100, c.upscale);
    ASSERT_TRUE(std::holds_alternative<Failure>(result)) << c.uri;
    EXPECT_EQ(std::get<Failure>(result), c.error) << c.uri;
  }
}

// Every operation throws, as a provider with a bug might.
class ThrowingProvider final : public domain::vfs::VfsProvider {
 public:
  using Uri = domain::vfs::VfsUri;
  template <class T>
  using Result = platform::runtime::Task<domain::vfs::VfsResult<T>>;

  [[nodiscard]] std::string_view scheme() const override { return "throws"; }
  // The throwing functions are no coroutines, so the exception leaves at the call itself, before
  // there is a task to await; the caller has to catch that too.
  [[nodiscard]] Result<std::vector<Uri>> list(Uri) const override { throw fire(); }
  [[nodiscard]] bool preserves_order() const override { return false; }
  [[nodiscard]] Result<domain::vfs::VfsMetadata> metadata(Uri) const override { throw fire(); }
  [[nodiscard]] Result<domain::vfs::VfsFile> open(Uri) const override { throw fire(); }
  [[nodiscard]] Result<domain::vfs::VfsFile> open_with_size_hint(
      Uri, std::optional<domain::vfs::SizeHint>) const override {
    throw fire();
  }
  // This answer and scheme() do not throw, so URIs beginning with throws: can be routed here and
  // fail in the file operations.
  [[nodiscard]] bool can_handle(const Uri& uri) const override { return uri.scheme == "throws"; }

 private:
  static std::runtime_error fire() { return std::runtime_error("disk on fire"); }
};

TEST_F(PageImages, AThrowingStepAnswersItsTextOnce) {
  registry_->register_provider(std::make_unique<ThrowingProvider>());
  // Together the combinations cover the three ways: upscaling for both names, and without it the
  // cache for .png and the animation for .gif. answer_of also checks that a throw leads to a
  // single answer.
  for (const UpscaleSettings& upscale : {kUpscaleOff, kUpscaleOn}) {
    for (const char* uri : {"throws:/001.png", "throws:/001.gif"}) {
      const auto result = load(uri, 100, 100, upscale);
      ASSERT_TRUE(std::holds_alternative<Failure>(result)) << uri;
      EXPECT_THAT(std::get<Failure>(result), StartsWith("panic at "));
      EXPECT_THAT(std::get<Failure>(result), HasSubstr("disk on fire"));
    }
  }
}

TEST_F(PageImages, AnimationsPlayFromTheTextureCache) {
  const auto result = load(local(kGifs / "zero-delays.gif"), 100, 100);
  ASSERT_TRUE(std::holds_alternative<Frames>(result));
  const auto& frames = std::get<Frames>(result);
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& frame : frames) EXPECT_EQ(frame.delay, 0ms);
  // All delays 0: the cache plays each frame for its shortest delay, 20 ms.
  auto now = std::make_shared<textures::TextureCache::Clock::time_point>();
  textures::TextureCache cache([now] { return *now; }, [](textures::ImageLoadRequest) {
    return true;
  });
  testing::FakeTextureContext context;
  cache.insert_animation(context, "page", frames);
  // Moves the shared clock to t and asks for the frame due then. The texture ids 1 to 3 follow the
  // order of the frames.
  const auto shown_at = [&](std::chrono::milliseconds t) {
    *now = textures::TextureCache::Clock::time_point(t);
    return (*cache.animation_frame("page"))->native_id();
  };
  // At 20 ms a frame the changes fall at 20, 40 and 60 ms; the later times lie 5 ms past one, and
  // at 65 ms the animation has begun again.
  EXPECT_EQ(shown_at(0ms), 1u);
  EXPECT_EQ(shown_at(25ms), 2u);
  EXPECT_EQ(shown_at(45ms), 3u);
  EXPECT_EQ(shown_at(65ms), 1u);
}

TEST_F(PageImages, BackdropIsTheDarkBlurredCover) {
  const std::string cover = (kPages / "cover.png").string();
  for (const std::string& path : {cover, "file://" + cover}) {
    const auto result = backdrop(path);
    ASSERT_TRUE(std::holds_alternative<Still>(result)) << path;
    const textures::ColorImage& image = std::get<Still>(result);
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 240u);
    // Far from the halves' edge the blur changes nothing: each colour is 90 darker.
    const auto at = [&](std::size_t x, std::size_t y) {
      // Four bytes a pixel, row by row; as ints they compare with the expected values and print as
      // numbers.
      const std::size_t i = (y * image.width + x) * 4;
      return std::vector<int>(image.rgba.begin() + i, image.rgba.begin() + i + 4);
    };
    EXPECT_EQ(at(20, 120), (std::vector<int>{110, 60, 10, 255})) << path;
    // Adding 90 back gives green 120 and blue 250. Red was 90 or less, since a channel stops at 0,
    // and alpha is not darkened.
    EXPECT_EQ(at(300, 120), (std::vector<int>{0, 30, 160, 255})) << path;
  }
  const auto unknown = backdrop((kPages / "cover.dat").string());
  ASSERT_TRUE(std::holds_alternative<Failure>(unknown));
  EXPECT_EQ(std::get<Failure>(unknown), "unsupported image format");
  const auto missing = backdrop((home() / "gone.png").string());
  ASSERT_TRUE(std::holds_alternative<Failure>(missing));
  EXPECT_THAT(std::get<Failure>(missing), HasSubstr("No such file"));
}

}  // namespace
}  // namespace tolvane::ui::reader
