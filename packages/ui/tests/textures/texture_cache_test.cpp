/*
 * Tests TextureCache's bookkeeping without loader threads or files. The harness keeps outgoing
 * jobs in a vector, and a test plays the loader by sending a reply through a job's own channel,
 * which the next request or poll takes in. Requests, uploads and gets mark a key as used in the
 * current frame, and advance_frame starts a new one. Withdrawal and eviction judge keys by those
 * marks, so the order of these calls within a test matters.
 */
#include "ui/textures/texture_cache.hpp"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "ui/testing/fake_texture_context.hpp"

namespace tolvane::ui::textures {
namespace {

using namespace std::chrono_literals;
using testing::FakeTextureContext;

// Four bytes per pixel, all 255. The width is widened to size_t first so that the product is not
// computed in 32 bits. Tests use different sizes to tell images apart.
ColorImage image(std::uint32_t width, std::uint32_t height) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
}

// A cache whose jobs are kept instead of sent, on a clock the test moves.
struct CacheUnderTest {
  // The cache's two callbacks capture this struct's address, so it must stay where it was built.
  // The cache is declared last, so the members its callbacks use exist before it and outlive it.
  std::vector<ImageLoadRequest> jobs;
  // What the send callback reports; false plays a loader that takes no jobs.
  bool accept = true;
  // Starts at the clock's epoch and stands still until a test assigns it.
  TextureCache::Clock::time_point now{};
  FakeTextureContext context;
  TextureCache cache{[this] { return now; },
                     [this](ImageLoadRequest request) {
                       // Kept before the answer is given, so refused jobs are counted too.
                       jobs.push_back(std::move(request));
                       return accept;
                     }};

  // Answers the job at that index under its own key; an empty result reports a failed load. The
  // cache sees nothing until its next request or poll.
  void reply(std::size_t job, std::optional<ColorImage> result) {
    ASSERT_TRUE(jobs.at(job).reply_tx.send({jobs.at(job).key, std::move(result)}));
  }
};

TEST(TextureCache, KeysNameTheirPathOnlyByTheExactFilePrefix) {
  struct Case {
    const char* key;
    const char* path;
  };
  const Case cases[] = {
      {"file:///comics/a.png", "/comics/a.png"},
      {"file://", ""},
      {"FILE:///comics/a.png", "FILE:///comics/a.png"},
      {"File://x.png", "File://x.png"},
      {"file:/", "file:/"},
      {"abc", "abc"},
      {"/covers/1.webp", "/covers/1.webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CacheUnderTest t;
    EXPECT_EQ(t.cache.request(t.context, c.key, ImageSize{280, 360}), nullptr);
    ASSERT_EQ(t.jobs.size(), 1u);
    // The key keeps its prefix, so the two spellings of one path are separate entries.
    EXPECT_EQ(t.jobs[0].key, c.key);
    EXPECT_EQ(t.jobs[0].path, c.path);
    EXPECT_EQ(t.jobs[0].max_size, (ImageSize{280, 360}));
  }
}

TEST(TextureCache, OneJobPerKeyAndAFailureStaysUntilClear) {
  CacheUnderTest t;
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  EXPECT_EQ(t.jobs.size(), 1u);
  EXPECT_TRUE(t.cache.is_pending("a.png"));

  t.reply(0, std::nullopt);
  // This request takes in the failed reply; until then the key still counts as pending.
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  EXPECT_TRUE(t.cache.is_failed("a.png"));
  EXPECT_FALSE(t.cache.is_pending("a.png"));
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  EXPECT_EQ(t.jobs.size(), 1u) << "a failed key is not asked for again";

  // Clearing forgets the failure, which lets the next request send a second job.
  t.cache.clear();
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  EXPECT_EQ(t.jobs.size(), 2u);
}

TEST(TextureCache, LoadsNotAskedForInAFrameAreWithdrawnAndAskedAgainLater) {
  CacheUnderTest t;
  t.cache.advance_frame();
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  EXPECT_EQ(t.cache.request(t.context, "b.png", std::nullopt), nullptr);
  // Both keys were asked for since advance_frame, so neither load is withdrawn.
  t.cache.withdraw_unasked_loads();
  ASSERT_EQ(t.jobs.size(), 2u);
  EXPECT_FALSE(t.jobs[0].withdrawn->load()) << "asked for in this frame";

  // Next frame only a.png is still drawn.
  t.cache.advance_frame();
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  t.cache.withdraw_unasked_loads();
  EXPECT_FALSE(t.jobs[0].withdrawn->load());
  // The flag is shared with the job already sent, so setting it reaches the loader. The key also
  // stops being pending, otherwise a later request would send nothing.
  EXPECT_TRUE(t.jobs[1].withdrawn->load());
  EXPECT_TRUE(t.cache.is_pending("a.png"));
  EXPECT_FALSE(t.cache.is_pending("b.png"));
  EXPECT_EQ(t.jobs.size(), 2u) << "a pending key asked again sends nothing";

  // Drawn again: a fresh job; a reply of the withdrawn one that had begun is still taken.
  t.cache.advance_frame();
  EXPECT_EQ(t.cache.request(t.context, "b.png", std::nullopt), nullptr);
  ASSERT_EQ(t.jobs.size(), 3u);
  EXPECT_EQ(t.jobs[2].key, "b.png");
  // The new job has a flag of its own; the old job's flag stays set.
  EXPECT_FALSE(t.jobs[2].withdrawn->load());
  // This answers job 1, the withdrawn one, while job 2 is still open. The reply is matched by key,
  // so it fills "b.png" all the same.
  t.reply(1, image(2, 2));
  EXPECT_NE(t.cache.request(t.context, "b.png", std::nullopt), nullptr);
}

// A refused job is not tried again at each request: the key stays pending and the second request
// sends nothing. Clearing is what frees it.
TEST(TextureCache, AJobThatCannotBeSentStaysPendingUntilClear) {
  CacheUnderTest t;
  t.accept = false;
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), nullptr);
  EXPECT_EQ(t.jobs.size(), 1u);
  EXPECT_TRUE(t.cache.is_pending("a.png"));
  t.cache.clear();
  EXPECT_FALSE(t.cache.is_pending("a.png"));
}

TEST(TextureCache, ALoadedTextureIsReturnedWhateverBoundALaterRequestGives) {
  CacheUnderTest t;
  (void)t.cache.request(t.context, "a.png", ImageSize{280, 360});
  t.reply(0, image(280, 360));
  // The request that polls the reply returns its texture in the same frame.
  const TextureHandle* loaded = t.cache.request(t.context, "a.png", ImageSize{10, 10});
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ((*loaded)->width(), 280u);
  // The pointers are compared, so this is the same stored texture and not a new one. Neither the
  // 10 × 10 bound nor the missing one led to another job or upload.
  EXPECT_EQ(t.cache.request(t.context, "a.png", std::nullopt), loaded);
  EXPECT_EQ(t.jobs.size(), 1u);
  EXPECT_EQ(t.context.created.size(), 1u);
  EXPECT_EQ(t.context.created[0], "a.png");
}

TEST(TextureCache, EvictionKeepsWhatThisFrameUsedAndPrunesStampsBelowTheLimit) {
  {
    CacheUnderTest t;
    for (int i = 0; i < 250; ++i) t.cache.upload(t.context, "k" + std::to_string(i), image(1, 1));
    t.cache.advance_frame();
    // Renews the stamps of k0 to k229; k230 to k249 keep the stamp of the frame before.
    for (int i = 0; i < 230; ++i) t.cache.get("k" + std::to_string(i));
    // 250 textures are 50 over the limit, but just 20 have an older stamp. Those 20 go and 230
    // stay, still above the limit, because textures used in this frame are spared.
    t.cache.evict(200);
    EXPECT_EQ(t.cache.texture_count(), 230u) << "only the 20 unused this frame go";
    EXPECT_TRUE(t.cache.has_stamp("k0"));
    EXPECT_FALSE(t.cache.has_stamp("k249"));
  }
  {
    CacheUnderTest t;
    for (int i = 0; i < 150; ++i) t.cache.upload(t.context, "k" + std::to_string(i), image(1, 1));
    // A get leaves a stamp even where there is no texture.
    t.cache.get("no texture");
    t.cache.advance_frame();
    // 150 is below the limit, so no texture goes, but the stamp without a texture is dropped.
    t.cache.evict(200);
    EXPECT_EQ(t.cache.texture_count(), 150u);
    EXPECT_FALSE(t.cache.has_stamp("no texture"));
    EXPECT_TRUE(t.cache.has_stamp("k0"));
  }
}

TEST(TextureCache, EqualStampsGoInByteOrderAndAKeyInBothMapsCountsTwice) {
  CacheUnderTest t;
  // Uploaded out of order in one frame, so the stamps are equal and the key alone decides who goes
  // first.
  for (const char* key : {"b", "ab", "a", "c"}) t.cache.upload(t.context, key, image(1, 1));
  t.cache.advance_frame();
  // Gives "c" a newer stamp, which takes it out of the choice.
  t.cache.get("c");
  t.cache.evict(2);  // four entries, two to go: "a" then "ab"
  EXPECT_FALSE(t.cache.has_stamp("a"));
  EXPECT_FALSE(t.cache.has_stamp("ab"));
  EXPECT_TRUE(t.cache.has_stamp("b"));
  EXPECT_EQ(t.cache.texture_count(), 2u);

  // "b" holds a texture and an animation: three entries for a limit of two, one goes.
  t.cache.insert_animation(t.context, "b", {{image(1, 1), 50ms}});
  t.cache.advance_frame();
  t.cache.get("c");
  // The key "b" goes as a whole: its texture and its animation both leave, so one entry remains
  // although the limit allows two.
  t.cache.evict(2);
  EXPECT_EQ(t.cache.texture_count(), 1u);
  EXPECT_EQ(t.cache.animation_count(), 0u);
  EXPECT_FALSE(t.cache.has_stamp("b"));
}

TEST(TextureCache, AnimationsPlayShortDelaysAsTwentyMilliseconds) {
  CacheUnderTest t;
  t.cache.insert_animation(t.context, "gif",
                           {{image(1, 1), 0ms}, {image(2, 2), 0ms}, {image(3, 3), 100ms}});
  EXPECT_EQ(t.context.created, (std::vector<std::string>{"gif#0", "gif#1", "gif#2"}));
  const auto start = t.now;
  struct Case {
    std::chrono::milliseconds at;
    std::uint32_t frame_width;
  };
  // The delays 0, 0 and 100 ms play as 20, 20 and 100, so the frames start at 0, 20 and 40 and the
  // loop lasts 140 ms. At 139 the third frame still shows, at 140 the first is back, and 170 is 30
  // ms into the second round, which is the second frame.
  for (const Case& c : {Case{0ms, 1}, Case{19ms, 1}, Case{30ms, 2}, Case{40ms, 3},
                        Case{139ms, 3}, Case{140ms, 1}, Case{170ms, 2}}) {
    t.now = start + c.at;
    const TextureHandle* frame = t.cache.animation_frame("gif");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ((*frame)->width(), c.frame_width) << c.at.count();
  }
  EXPECT_TRUE(t.cache.has_animation("gif"));
  EXPECT_FALSE(t.cache.has_animation("page"));
}

TEST(TextureCache, AnEmptyAnimationHidesTheStillTextureAndAnAnimationComesFirst) {
  CacheUnderTest t;
  t.cache.upload(t.context, "page", image(5, 5));
  // Without an animation under the key, the still texture is returned.
  ASSERT_NE(t.cache.animation_frame("page"), nullptr);
  t.cache.insert_animation(t.context, "page", {{image(7, 7), 30ms}});
  EXPECT_EQ((*t.cache.animation_frame("page"))->width(), 7u);
  // An animation without frames replaces the old one and still counts as present, so the lookup
  // gives null instead of falling back to the 5 × 5 texture.
  t.cache.insert_animation(t.context, "page", {});
  EXPECT_EQ(t.cache.animation_frame("page"), nullptr);
}

TEST(TextureCache, RetainKeysDropsEverythingElse) {
  CacheUnderTest t;
  t.cache.upload(t.context, "keep", image(1, 1));
  t.cache.upload(t.context, "drop", image(1, 1));
  t.cache.insert_animation(t.context, "anim", {{image(1, 1), 30ms}});
  t.cache.get("stamp only");
  // Stamps are filtered by the same list as textures and animations, so a listed key keeps its
  // stamp even without a texture.
  t.cache.retain_keys({"keep", "stamp only"});
  EXPECT_EQ(t.cache.texture_count(), 1u);
  EXPECT_EQ(t.cache.animation_count(), 0u);
  EXPECT_TRUE(t.cache.has_stamp("keep"));
  EXPECT_TRUE(t.cache.has_stamp("stamp only"));
  EXPECT_FALSE(t.cache.has_stamp("drop"));
  EXPECT_FALSE(t.cache.has_stamp("anim"));
}

TEST(TextureCache, AReplyAfterClearIsStillUploaded) {
  CacheUnderTest t;
  (void)t.cache.request(t.context, "a.png", std::nullopt);
  t.cache.clear();
  // The job was sent before the clear, but its channel still works and the reply names its key, so
  // the poll uploads it.
  t.reply(0, image(4, 4));
  t.cache.poll(t.context);
  EXPECT_EQ(t.cache.texture_count(), 1u);
}

}  // namespace
}  // namespace tolvane::ui::textures
