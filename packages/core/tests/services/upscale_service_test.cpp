/*
 * Exercises the upscale service against a counting engine whose gate can hold its steps in flight,
 * and once against an engine binding that loads a library and model files. A request is looked up
 * by page hash and settings; on a miss the page is decoded, enlarged by the engine, encoded as
 * JPEG and cached. The engine's call count therefore tells hits from misses. Tests that close the
 * gate wait until two steps are in flight, then open it again before they wait for results. Expiry
 * runs on a clock that the fixture moves by hand.
 */
#include "core/services/upscale_service.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/testing/counting_upscaler.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/png_encoder.hpp"
#include "infrastructure/testing/upscale_tree.hpp"
#include "infrastructure/upscale/model_store.hpp"
#include "infrastructure/upscale/noop_upscaler.hpp"
#include "infrastructure/upscale/realcugan.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::core::services {
namespace {

using core::testing::CountingUpscaler;
using domain::entities::UpscaleStrategy;
using infrastructure::image::DecodedImage;
using infrastructure::upscale::UpscaleError;
using infrastructure::upscale::UpscaleSettings;
using platform::logging::LogCapture;
using platform::testing::eventually;
using platform::testing::run;
using platform::testing::test_runtime;
using namespace std::chrono_literals;

// The seed shifts the byte pattern, so pages of one size with different seeds are distinct pages
// to the cache. Byte 0 is 0 for seed 0 and 7 for seed 1; byte 1 is 13 and 20.
std::vector<std::uint8_t> png_page(std::uint32_t width, std::uint32_t height, int seed = 0) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = static_cast<std::uint8_t>((i * 13 + seed * 7) % 251);
  }
  // Index 3 is the first pixel's alpha, and steps of 4 reach the alpha of the pixels after it. The
  // JPEG result has no such channel, so these pages also exercise its removal.
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 128;  // half transparent
  return *infrastructure::image::encode_png_rgba(rgba, width, height, {});
}

// Strategy and tile size both belong to the cache key, so requests that share these settings are
// told apart by their page alone.
const UpscaleSettings kOn{
    .tile_size = 0, .strategy = UpscaleStrategy::Conservative, .enabled = true};

// The gate opens at the end whatever the test did, so no step is left waiting in the engine.
struct Fixture {
  // The body runs before the members are destroyed, so a step blocked at the gate is released
  // while the service and the engine still exist.
  ~Fixture() { engine->open_gate(); }

  // The engine and the clock's counter must stay above the service: members are built in order of
  // declaration, and the service's initializer uses both.
  std::shared_ptr<CountingUpscaler> engine = std::make_shared<CountingUpscaler>();
  std::shared_ptr<std::atomic<std::int64_t>> seconds =
      std::make_shared<std::atomic<std::int64_t>>(0);
  // The clock lambda holds its own shared pointer to the counter, which keeps the counter valid as
  // long as the service keeps the lambda. Time stands at 0 s until a test stores another value.
  UpscaleService service{
      engine, 0x8000000, [seconds = seconds] {
        return UpscaleService::Clock::time_point(std::chrono::seconds(seconds->load()));
      }};
};

// Pins the exact hash for an empty input, three bytes and one mebibyte. A changed algorithm or
// seed shows here first, since the other tests compute the hash they expect with the same
// function.
TEST(HashImageBytes, MatchesTheKnownValues) {
  std::vector<std::uint8_t> mebibyte(1 << 20);
  for (std::size_t i = 0; i < mebibyte.size(); ++i) {
    // As 31 is odd, 256 steps run through all the byte values before the pattern repeats: 7, 38,
    // 69 and so on.
    mebibyte[i] = static_cast<std::uint8_t>((i * 31 + 7) % 256);
  }
  const std::string abc = "abc";
  EXPECT_EQ(fmt::format("{:016x}", hash_image_bytes({})), "bd60acb658c79e45");
  EXPECT_EQ(fmt::format("{:016x}", hash_image_bytes(std::span(
                                       reinterpret_cast<const std::uint8_t*>(abc.data()), 3))),
            "4aa3e4b34416e6c9");
  EXPECT_EQ(fmt::format("{:016x}", hash_image_bytes(mebibyte)), "c5216cc43869b615");
}

TEST(UpscaleService, OffAndUnavailableGiveTheBytesBackUntouched) {
  Fixture f;
  // Capturing from trace level up makes the empty log below mean that the service wrote nothing at
  // all, not just no warning.
  LogCapture log("tolvane_core::services::upscale_service=trace");
  const std::vector<std::uint8_t> page = png_page(4, 3);
  // Off: not even an available engine is asked, and nothing is logged.
  const UpscaleOutcome off = run(f.service.upscale(page, UpscaleSettings{}));
  EXPECT_EQ(off.kind, UpscaleOutcome::Kind::kUnchanged);
  EXPECT_EQ(*off.bytes, page);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(f.engine->calls.load(), 0);

  const UpscaleService noop(std::make_shared<infrastructure::upscale::NoopUpscaler>(), 0x8000000);
  for (int i = 0; i < 2; ++i) {
    const UpscaleOutcome outcome = run(noop.upscale(page, kOn));
    EXPECT_EQ(outcome.kind, UpscaleOutcome::Kind::kUnchanged);
    EXPECT_EQ(*outcome.bytes, page);
  }
  // The warning comes once per request, not once per service, so two requests must leave two
  // lines.
  EXPECT_EQ(log.count("WARN tolvane_core::services::upscale_service: Upscale requested but GPU is "
                      "not available"),
            2u);
  EXPECT_FALSE(noop.is_available());
  EXPECT_TRUE(f.service.is_available());
}

// The batch runs' side: the enlarged page's bytes, or none for a page that came back unchanged.
TEST(UpscaleService, ABatchPageIsItsJpegOrNone) {
  Fixture f;
  // The call goes through the batch interface, which takes the page as a shared pointer and
  // answers with an optional instead of an outcome with a kind.
  const BatchPageUpscaler& batch = f.service;
  const auto good = std::make_shared<const std::vector<std::uint8_t>>(png_page(5, 4));
  const auto enlarged = run(batch.upscale(good, kOn, {}));
  ASSERT_TRUE(enlarged.has_value());
  EXPECT_EQ(infrastructure::image::decode_image(**enlarged)->width, 10u);
  // Nine equal bytes are no image, so decoding fails and the batch caller gets no value rather
  // than the original page.
  const auto corrupt = std::make_shared<const std::vector<std::uint8_t>>(9, std::uint8_t{7});
  EXPECT_FALSE(run(batch.upscale(corrupt, kOn, {})).has_value());
}

// The engine's call count through the steps is 1 after two equal requests, 3 after two other keys,
// still 3 at 599 s, 4 after expiry, 5 after clearing and 6 after the release. The order matters,
// because every step builds on the entries left by the one before.
TEST(UpscaleService, HitsMissesAndExpiry) {
  Fixture f;
  LogCapture log("tolvane_core::services::upscale_service=trace");
  const std::vector<std::uint8_t> page = png_page(6, 5);
  // Formatted as the service logs it, with leading zeros, so that the log lines can be matched by
  // this page's hash.
  const std::string hash = fmt::format("{:016x}", hash_image_bytes(page));

  const UpscaleOutcome first = run(f.service.upscale(page, kOn));
  ASSERT_EQ(first.kind, UpscaleOutcome::Kind::kUpscaled);
  // An RGBA PNG comes back as a 3-channel JPEG of twice its sides.
  const auto decoded = infrastructure::image::decode_image(*first.bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 12u);
  EXPECT_EQ(decoded->height, 10u);
  EXPECT_EQ(infrastructure::image::channel_count(decoded->format), 3u);
  EXPECT_TRUE(log.contains("Upscale cache miss for hash=" + hash + ", processing..."));
  EXPECT_TRUE(log.contains("Upscale: 6x5 \u2192 12x10, 0KB"));

  const UpscaleOutcome hit = run(f.service.upscale(page, kOn));
  EXPECT_EQ(hit.kind, UpscaleOutcome::Kind::kUpscaled);
  EXPECT_EQ(hit.bytes.get(), first.bytes.get());  // the cached buffer itself
  EXPECT_TRUE(log.contains("Upscale cache hit for hash=" + hash));
  EXPECT_EQ(f.engine->calls.load(), 1);

  // Another strategy or tile size is another key.
  UpscaleSettings other = kOn;
  other.strategy = UpscaleStrategy::Denoise2x;
  EXPECT_EQ(run(f.service.upscale(page, other)).kind, UpscaleOutcome::Kind::kUpscaled);
  // Starting again from the common settings leaves the tile size as the one difference, so the
  // third call cannot be due to the strategy.
  other = kOn;
  other.tile_size = 128;
  EXPECT_EQ(run(f.service.upscale(page, other)).kind, UpscaleOutcome::Kind::kUpscaled);
  EXPECT_EQ(f.engine->calls.load(), 3);

  // 599 s without use keeps the entry (and the read renews it); 601 s drops it.
  f.seconds->store(599);
  (void)run(f.service.upscale(page, kOn));
  EXPECT_EQ(f.engine->calls.load(), 3);
  // The clock now reads 1200 s. The entry was last used at 599 s and has thus been idle for 601 s.
  f.seconds->store(599 + 601);
  (void)run(f.service.upscale(page, kOn));
  EXPECT_EQ(f.engine->calls.load(), 4);

  f.service.clear_cache();
  EXPECT_TRUE(log.contains("Upscale cache cleared"));
  (void)run(f.service.upscale(page, kOn));
  EXPECT_EQ(f.engine->calls.load(), 5);
  f.service.release_gpu();
  EXPECT_TRUE(log.contains("Upscale GPU resources released"));
  EXPECT_EQ(f.engine->releases.load(), 1);
  (void)run(f.service.upscale(page, kOn));
  // The request before the release had cached this page, so a sixth call shows that releasing the
  // GPU empties the cache as well.
  EXPECT_EQ(f.engine->calls.load(), 6);
}

// Each case runs twice: a failure that had been cached would skip the work the second time and
// leave one log line instead of two.
TEST(UpscaleService, FailuresFallBackToTheOriginalAndAreNotCached) {
  // The arrange step sets up the engine before the first request. The line is matched as a part of
  // the log line, so it can stop where a decoder's or encoder's own message begins.
  struct Case {
    std::string name;
    std::vector<std::uint8_t> page;
    std::function<void(CountingUpscaler&)> arrange;
    std::string line;
  };
  const std::vector<std::uint8_t> good = png_page(5, 5);
  // The cases fail at different stages. In the last one the page decodes and enlarges, but 40000
  // pixels become 80000, more than the 16-bit width field of a JPEG can hold, so encoding fails.
  const Case cases[] = {
      {"corrupt", {1, 2, 3, 4, 5, 6, 7, 8, 9}, [](CountingUpscaler&) {}, "Upscale failed: decode: "},
      {"model", good,
       [](CountingUpscaler& engine) {
         engine.error = UpscaleError::model_load(UpscaleStrategy::Denoise3x,
                                                 "Model files not found for strategy Denoise3x");
       },
       "Upscale failed: upscale: failed to load model for denoise3x: Model files not found for "
       "strategy Denoise3x, falling back to original"},
      {"throws", good, [](CountingUpscaler& engine) { engine.throws = true; },
       "Upscale task join error: "},
      {"too wide", png_page(40000, 8), [](CountingUpscaler&) {}, "Upscale failed: encode: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case keeps an engine set to fail from affecting the next case.
    Fixture f;
    c.arrange(*f.engine);
    LogCapture log("tolvane_core::services::upscale_service=trace");
    for (int i = 0; i < 2; ++i) {
      const UpscaleOutcome outcome = run(f.service.upscale(c.page, kOn));
      EXPECT_EQ(outcome.kind, UpscaleOutcome::Kind::kUnchanged);
      EXPECT_EQ(*outcome.bytes, c.page);
    }
    EXPECT_EQ(log.count(c.line), 2u);
    EXPECT_EQ(f.service.cached_entries(), 0u);
  }
}

TEST(UpscaleService, TwoStepsAtMostWhileARuntimeTimerFires) {
  Fixture f;
  // The gate is closed before any request starts, so a step that reaches the engine stays there
  // and can be counted.
  f.engine->close_gate();
  std::vector<std::vector<std::uint8_t>> pages;
  // Six seeds make six cache keys; with equal pages, later requests could be hits and the final
  // count would fall short of 6.
  for (int i = 0; i < 6; ++i) pages.push_back(png_page(8, 8, i));
  std::vector<platform::runtime::JoinHandle<UpscaleOutcome>> requests;
  for (const auto& page : pages)
    requests.push_back(test_runtime()->spawn(f.service.upscale(page, kOn)));
  ASSERT_TRUE(eventually([&] { return f.engine->in_flight.load() == 2; }));
  // The two steps block pool threads, not workers: a timer of the runtime still fires.
  auto timer = test_runtime()->spawn(
      []() -> platform::runtime::Task<void> { co_await platform::runtime::sleep_for(20ms); }());
  EXPECT_TRUE(timer.wait().has_value());
  // Two calls after the timer has fired mean that the other four requests are still waiting for a
  // permit.
  EXPECT_EQ(f.engine->calls.load(), 2);
  f.engine->open_gate();
  for (const auto& request : requests) {
    EXPECT_EQ(request.wait()->kind, UpscaleOutcome::Kind::kUpscaled);
  }
  // The peak covers the whole run, including the moments after the gate opened when a waiting
  // request took over a permit.
  EXPECT_EQ(f.engine->most_in_flight.load(), 2);
  EXPECT_EQ(f.engine->calls.load(), 6);
}

TEST(UpscaleService, IdenticalRequestsTogetherBothRunAndLeaveOneEntry) {
  Fixture f;
  f.engine->close_gate();
  const std::vector<std::uint8_t> page = png_page(8, 8);
  auto first = test_runtime()->spawn(f.service.upscale(page, kOn));
  auto second = test_runtime()->spawn(f.service.upscale(page, kOn));
  // With both steps in the engine, neither result is stored yet, so both requests have missed the
  // cache. The service does not merge them.
  ASSERT_TRUE(eventually([&] { return f.engine->in_flight.load() == 2; }));
  f.engine->open_gate();
  EXPECT_EQ(first.wait()->kind, UpscaleOutcome::Kind::kUpscaled);
  EXPECT_EQ(second.wait()->kind, UpscaleOutcome::Kind::kUpscaled);
  EXPECT_EQ(f.engine->calls.load(), 2);
  // Both results go under the same key, so the later one replaces the earlier instead of adding an
  // entry.
  EXPECT_EQ(f.service.cached_entries(), 1u);
}

TEST(UpscaleService, ACancelledCallerFreesNoPermitBeforeItsStepEnds) {
  Fixture f;
  f.engine->close_gate();
  std::vector<std::vector<std::uint8_t>> pages;
  for (int i = 0; i < 3; ++i) pages.push_back(png_page(8, 8, i));
  auto first = test_runtime()->spawn(f.service.upscale(pages[0], kOn));
  auto second = test_runtime()->spawn(f.service.upscale(pages[1], kOn));
  ASSERT_TRUE(eventually([&] { return f.engine->in_flight.load() == 2; }));
  // Cancelling waits until both steps are in the engine; a request cancelled earlier might not
  // have held a permit at all.
  first.cancel();
  auto third = test_runtime()->spawn(f.service.upscale(pages[2], kOn));
  // The cancelled caller's step still runs and holds its permit: the third does not start.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.engine->calls.load(), 2);
  f.engine->open_gate();
  EXPECT_EQ(third.wait()->kind, UpscaleOutcome::Kind::kUpscaled);
  (void)first.wait();
  (void)second.wait();
  // Had the cancellation freed the permit, the third step would have joined the two held ones and
  // the peak would be 3.
  EXPECT_EQ(f.engine->most_in_flight.load(), 2);
  EXPECT_EQ(f.engine->calls.load(), 3);
}

// The PSNR in dB of the red, green and blue samples of `a` against those of `b`, of one size.
double rgb_psnr(const DecodedImage& a, const DecodedImage& b) {
  // Each image is stepped through by its own channel count, so an RGBA image can be compared with
  // an RGB one and its alpha is left out.
  const std::uint32_t a_channels = infrastructure::image::channel_count(a.format);
  const std::uint32_t b_channels = infrastructure::image::channel_count(b.format);
  double squared = 0;
  const std::size_t pixels = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      const double difference = static_cast<double>(a.pixels[i * a_channels + c]) -
                                static_cast<double>(b.pixels[i * b_channels + c]);
      squared += difference * difference;
    }
  }
  const double mean = squared / static_cast<double>(pixels * 3);
  // Equal images have a mean of 0, which cannot be divided by, so they get a fixed 99 dB. For
  // scale, a mean squared error of about 20.6, or 4.5 levels per sample, gives 35 dB.
  return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

TEST(UpscaleService, RealPagesThroughTheBindingComeBackAsJpegsOfTwiceTheirSides) {
  infrastructure::testing::UpscaleTree tree;
  tree.file("app/tolvane");
  tree.library("app", TOLVANE_UPSCALER_STANDIN);
  // Model files are laid out for the Conservative strategy because that is the one the requests
  // below ask for.
  tree.model_files("app", UpscaleStrategy::Conservative);
  auto engine = std::make_shared<infrastructure::upscale::RealCuganUpscaler>(
      infrastructure::upscale::ModelStore::create(
          {tree / "app/tolvane", std::nullopt, tree / "data"}));
  UpscaleService service(engine, 0x8000000);
  for (const char* name : {"baseline.jpg", "rgb.png", "bordered-rgba.png"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> page =
        platform::testing::file_bytes(std::filesystem::path(TOLVANE_IMAGE_FIXTURES_DIR) / name);
    const UpscaleOutcome outcome = run(service.upscale(page, kOn));
    ASSERT_EQ(outcome.kind, UpscaleOutcome::Kind::kUpscaled);
    // The size is asserted first because the next two lines index the bytes. FF D8 is the marker
    // that starts a JPEG.
    ASSERT_GE(outcome.bytes->size(), 2u);
    EXPECT_EQ((*outcome.bytes)[0], 0xFF);
    EXPECT_EQ((*outcome.bytes)[1], 0xD8);
    const auto jpeg = infrastructure::image::decode_image(*outcome.bytes);
    const auto original = infrastructure::image::decode_image(page);
    ASSERT_TRUE(jpeg.has_value() && original.has_value());
    // The stand-in's own enlargement of the same pixels, which the JPEG must stay close to.
    const auto enlarged = engine->upscale(*original, 0, 0);
    ASSERT_TRUE(enlarged.has_value());
    EXPECT_EQ(jpeg->width, 2 * original->width);
    EXPECT_EQ(jpeg->height, 2 * original->height);
    EXPECT_EQ(infrastructure::image::channel_count(jpeg->format), 3u);
    // The comparison is with the engine's direct output, so the difference measured is the loss
    // from JPEG encoding and not the quality of the enlargement.
    EXPECT_GE(rgb_psnr(*jpeg, *enlarged), 35.0);
  }
}

}  // namespace
}  // namespace tolvane::core::services
