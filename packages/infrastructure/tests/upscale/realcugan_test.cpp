#include "infrastructure/upscale/realcugan.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/test_images.hpp"
#include "infrastructure/testing/upscale_tree.hpp"
#include "infrastructure/testing/upscaler_standin/standin_control.h"
#include "infrastructure/upscale/noop_upscaler.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"

namespace tolvane::infrastructure::upscale {
namespace {

namespace fs = std::filesystem;
using domain::entities::UpscaleStrategy;
using image::PixelFormat;
using platform::logging::LogCapture;
using testing::UpscaleTree;

// The log target as it appears in captured lines, between the level and the message.
constexpr std::string_view kTarget = "tolvane_infrastructure::upscale::realcugan";
constexpr auto kConservative = static_cast<std::uint8_t>(UpscaleStrategy::Conservative);
// The fixture writes no model files for this strategy, which makes it the missing-model case.
constexpr auto kDenoise1x = static_cast<std::uint8_t>(UpscaleStrategy::Denoise1x);
constexpr auto kDenoise2x = static_cast<std::uint8_t>(UpscaleStrategy::Denoise2x);

// A file that cannot be opened gives an empty list, so a call log that was removed or not yet
// written reads as no calls.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The path ends a line of the memory map, so the full path is matched as a suffix; one line is
// enough, though a library usually has several mappings.
bool is_mapped(const fs::path& library) {
  for (const std::string& line : lines_of("/proc/self/maps")) {
    if (line.ends_with(library.string())) return true;
  }
  return false;
}

// The stand-in beside an executable in a temporary tree, with the model files of Conservative
// and Denoise2x, its calls logged to a file of the tree.
class RealCuganTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("app/tolvane");
    library_ = tree_.library("app", TOLVANE_UPSCALER_STANDIN);
    tree_.model_files("app", UpscaleStrategy::Conservative);
    tree_.model_files("app", UpscaleStrategy::Denoise2x);
    env_.set(STANDIN_LOG_ENV, (tree_ / "calls.log").string());
    // Clears the failure, result and delay controls, so that values inherited from the surrounding
    // environment cannot steer a test.
    env_.set(STANDIN_FAIL_CREATE_ENV, std::nullopt);
    env_.set(STANDIN_PROCESS_RESULT_ENV, std::nullopt);
    env_.set(STANDIN_PROCESS_SLEEP_MS_ENV, std::nullopt);
  }

  // Every call gives a new engine with nothing loaded yet. SetUp puts nothing under data, so the
  // library and models have to be found beside the executable in app.
  [[nodiscard]] std::unique_ptr<RealCuganUpscaler> make_engine() const {
    return std::make_unique<RealCuganUpscaler>(
        ModelStore::create(ModelStoreInputs{tree_ / "app/tolvane", std::nullopt, tree_ / "data"}));
  }
  [[nodiscard]] std::vector<std::string> calls() const { return lines_of(tree_ / "calls.log"); }
  // Also usable in the middle of a test: the next call the library logs starts the file anew.
  // Removing a log that does not exist is no error.
  void forget_calls() const { fs::remove(tree_ / "calls.log"); }

  // The line logged when a model is loaded, with both file paths spelled out under app, so a
  // handle made from the wrong strategy's files shows as a different line.
  [[nodiscard]] std::string create_call(UpscaleStrategy strategy) const {
    const std::string stem(domain::entities::upscale_strategy_info(strategy).file_stem);
    return fmt::format("create 0 {}.param {}.bin 2", (tree_ / "app" / stem).string(),
                       (tree_ / "app" / stem).string());
  }

  // Members are destroyed in reverse order, the tree last. The tests' engines are locals and go
  // before all of them, so the calls an engine makes on its way out still find the log's folder
  // and environment.
  UpscaleTree tree_;
  fs::path library_;
  platform::testing::ScopedEnv env_;
};

// Its size gives the "process 3 2 4 0" seen in the expected logs: width, height, channels, tile
// size.
const image::DecodedImage kSmallRgba = make_image(3, 2, PixelFormat::kRgba, distinct_sample);

TEST_F(RealCuganTest, AvailabilityLoadsNothingAndGpuCountLoads) {
  const auto engine = make_engine();
  EXPECT_TRUE(engine->is_available());
  // An empty log would not reveal a library that was opened but not called, hence the look at the
  // memory map as well.
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(is_mapped(library_));
  EXPECT_EQ(engine->gpu_count(), std::uint32_t{STANDIN_GPU_COUNT});
  EXPECT_EQ(calls(), (std::vector<std::string>{"init_gpu_instance", "get_gpu_count"}));
  EXPECT_TRUE(is_mapped(library_));
}

// An absent library is an ordinary state: each call gives its negative answer without a log line,
// unlike a library that is present but fails to load, which logs an error.
TEST_F(RealCuganTest, WithoutTheLibraryNothingWorksAndNothingIsLogged) {
  fs::remove(library_);
  const auto engine = make_engine();
  LogCapture capture("tolvane_infrastructure::upscale::realcugan=trace");
  EXPECT_FALSE(engine->is_available());
  EXPECT_EQ(engine->gpu_count(), 0u);
  const auto result = engine->upscale(kSmallRgba, kConservative, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpscaleError::gpu_not_available());
  engine->release();
  EXPECT_TRUE(capture.lines().empty());
}

// The stand-in's bilinear enlargement, computed here from its definition: weights 3/4 and 1/4 at
// half-pixel centres on each axis, edges clamped, rounded to nearest.
std::uint8_t bilinear_reference(const image::DecodedImage& in, std::uint32_t x, std::uint32_t y,
                                std::uint32_t c) {
  // An even output position leans towards the previous source pixel, an odd one towards the next.
  // With size 3, output 2 has near 1 and far 0, while output 5 has near 2 and far 3, clamped to 2.
  // The arithmetic is signed because output 0 gives far -1 before the clamp.
  auto neighbour = [](std::uint32_t out, std::uint32_t size) {
    const std::int64_t near = out / 2;
    const std::int64_t far = out % 2 == 0 ? near - 1 : near + 1;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(far, 0, size - 1));
  };
  const std::uint32_t x0 = x / 2, y0 = y / 2;
  const std::uint32_t x1 = neighbour(x, in.width), y1 = neighbour(y, in.height);
  // The products of the axis weights in sixteenths: 9, 3, 3 and 1. Adding 8 before the division
  // rounds to nearest: with 10 in the x0 column and 20 in the x1 column the sum is 200, and 208 /
  // 16 gives 13 for 12.5.
  const std::uint32_t sum = 9 * sample_of(in, x0, y0, c) + 3 * sample_of(in, x1, y0, c) +
                            3 * sample_of(in, x0, y1, c) + sample_of(in, x1, y1, c);
  return static_cast<std::uint8_t>((sum + 8) / 16);
}

TEST_F(RealCuganTest, EnlargesIntoTheColourLayoutOfTheImage) {
  const auto engine = make_engine();
  // A ramp of its own per channel, so that a swapped channel or a wrong row length shows.
  const SampleAt ramps = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    // All four values stay within a byte for the sizes below, so the cast cuts nothing off: at the
    // far ends 11 * 16 + 8 is 184 and 255 - 9 * 16 is 111.
    const std::uint32_t ramp[4] = {7 * x + 3 * y, 200 - 5 * x, 11 * y + x, 255 - 9 * y};
    return static_cast<std::uint8_t>(ramp[c]);
  };
  // Grey images come back in colour, with a fourth channel only if they had alpha. The odd,
  // unequal sides make a mix-up of width, height and row length visible.
  const struct {
    PixelFormat in;
    std::uint32_t width, height;
    PixelFormat out;
    std::uint32_t channels;
  } cases[] = {
      {PixelFormat::kRgba, 3, 2, PixelFormat::kRgba, 4},
      {PixelFormat::kRgb, 17, 9, PixelFormat::kRgb, 3},
      {PixelFormat::kRgba, 9, 17, PixelFormat::kRgba, 4},
      {PixelFormat::kGray, 5, 3, PixelFormat::kRgb, 3},
      {PixelFormat::kGrayAlpha, 5, 3, PixelFormat::kRgba, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.in) << " " << c.width << "x" << c.height);
    const image::DecodedImage input = make_image(c.width, c.height, c.in, ramps);
    const auto output = engine->upscale(input, kConservative, 0);
    ASSERT_TRUE(output.has_value()) << output.error().to_string();
    EXPECT_EQ(output->width, 2 * c.width);
    EXPECT_EQ(output->height, 2 * c.height);
    ASSERT_EQ(output->format, c.out);
    // What the library was given: the image in its colour layout.
    const image::DecodedImage sent = make_image(
        c.width, c.height, c.out, [&](std::uint32_t x, std::uint32_t y, std::uint32_t ch) {
          const std::uint32_t in_channels = image::channel_count(c.in);
          if (in_channels >= 3) return sample_of(input, x, y, ch);
          // Channels 0 to 2 all read the grey sample, and channel 3 reads the alpha at index 1.
          // Plain grey is sent with three channels, so index 1 is not asked of it.
          return sample_of(input, x, y, ch == 3 ? 1 : 0);  // grey spread, alpha kept
        });
    for (std::uint32_t y = 0; y < output->height; ++y) {
      for (std::uint32_t x = 0; x < output->width; ++x) {
        for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
          ASSERT_EQ(sample_of(*output, x, y, ch), bilinear_reference(sent, x, y, ch))
              << x << "," << y << "," << ch;
        }
      }
    }
    // The logged channel count is that of the converted image, not the input: the 5x3 grey case
    // logs "process 5 3 3 0".
    EXPECT_EQ(calls().back(), fmt::format("process {} {} {} 0", c.width, c.height, c.channels));
  }
}

TEST_F(RealCuganTest, TileSizeArrivesAsSent) {
  const auto engine = make_engine();
  ASSERT_TRUE(engine->upscale(kSmallRgba, kConservative, 0).has_value());
  // The largest 32-bit unsigned value would show a clamp or a pass through a signed type.
  ASSERT_TRUE(engine->upscale(kSmallRgba, kConservative, 4294967295u).has_value());
  const auto log = calls();
  // One init, one create and two process lines: a different tile size does not load the model
  // again.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2], "process 3 2 4 0");
  EXPECT_EQ(log[3], "process 3 2 4 4294967295");
}

// Turns an outcome into text, so that a series of calls can be compared as one list of strings.
std::string upscale_error_text(RealCuganUpscaler& engine, std::uint8_t strategy) {
  const auto result = engine.upscale(kSmallRgba, strategy, 0);
  return result ? "ok" : result.error().to_string();
}

// Each case runs on a new engine with an emptied log and checks both the answers and the exact
// library calls. Cases that change the environment reset it themselves, so the next case starts
// clean.
TEST_F(RealCuganTest, ModelHandlesFollowTheStrategyAndFailuresRetry) {
  const std::string process = "process 3 2 4 0";
  const std::string conservative = create_call(UpscaleStrategy::Conservative);
  const std::string denoise2x = create_call(UpscaleStrategy::Denoise2x);
  const struct {
    std::string name;
    std::function<std::vector<std::string>(RealCuganUpscaler&)> run;  // returns error texts
    std::vector<std::string> errors;
    std::vector<std::string> calls;  // after init_gpu_instance
  } cases[] = {
      {"A, B, A: three creates and two destroys",
       [](RealCuganUpscaler& e) {
         // Elements of a braced list are evaluated left to right, so the calls run in the order
         // written. The engine holds one model handle at a time and destroys it before creating
         // the next.
         return std::vector{upscale_error_text(e, kConservative), upscale_error_text(e, kDenoise2x),
                            upscale_error_text(e, kConservative)};
       },
       {"ok", "ok", "ok"},
       {conservative, process, "destroy", denoise2x, process, "destroy", conservative, process}},
      {"one strategy twice: one create",
       [](RealCuganUpscaler& e) {
         return std::vector{upscale_error_text(e, kDenoise2x), upscale_error_text(e, kDenoise2x)};
       },
       {"ok", "ok"},
       {denoise2x, process, process}},
      {"missing model files, then the present ones anew",
       [](RealCuganUpscaler& e) {
         // The strategy without files logs no create, yet the handle held before it is already
         // destroyed by then. The third call therefore has to create the Conservative handle
         // again.
         return std::vector{upscale_error_text(e, kConservative), upscale_error_text(e, kDenoise1x),
                            upscale_error_text(e, kConservative)};
       },
       {"ok", "failed to load model for denoise1x: Model files not found for strategy Denoise1x",
        "ok"},
       {conservative, process, "destroy", conservative, process}},
      {"a refused create, then a create again",
       [this](RealCuganUpscaler& e) {
         // The refused create is logged, but leaves no handle to process with or destroy. The next
         // call tries the create again without a second init_gpu_instance.
         env_.set(STANDIN_FAIL_CREATE_ENV, "1");
         std::vector errors{upscale_error_text(e, kConservative)};
         env_.set(STANDIN_FAIL_CREATE_ENV, std::nullopt);
         errors.push_back(upscale_error_text(e, kConservative));
         return errors;
       },
       {"failed to load model for conservative: Failed to create RealCUGAN handle", "ok"},
       {conservative, conservative, process}},
      {"a process result of 7",
       [this](RealCuganUpscaler& e) {
         // A failed process run keeps the model handle: the second call goes straight to process,
         // with no destroy or create between.
         env_.set(STANDIN_PROCESS_RESULT_ENV, "7");
         std::vector errors{upscale_error_text(e, kConservative)};
         env_.set(STANDIN_PROCESS_RESULT_ENV, std::nullopt);
         errors.push_back(upscale_error_text(e, kConservative));
         return errors;
       },
       {"upscale processing failed: the engine ended with exit status 7", "ok"},
       {conservative, process, process}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_calls();
    const auto engine = make_engine();
    EXPECT_EQ(c.run(*engine), c.errors);
    std::vector<std::string> expected{"init_gpu_instance"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    // Read while the engine is still alive, so the calls made by its destruction are not part of
    // the expected list.
    EXPECT_EQ(calls(), expected);
  }
}

TEST_F(RealCuganTest, ALibraryWithoutAnEntryPointIsUnloadedAndRetried) {
  // Takes the place of the library SetUp installed, at the same path; this variant lacks
  // realcugan_destroy_gpu_instance.
  tree_.library("app", TOLVANE_UPSCALER_STANDIN_VARIANT);
  const auto engine = make_engine();
  LogCapture capture("tolvane_infrastructure::upscale::realcugan=trace");
  // The \\0 stands for a backslash and a zero in the logged text, not a null character. What
  // follows the symbol name is the dynamic loader's own message, which begins with the library
  // path.
  const std::string line = fmt::format(
      "ERROR {}: Failed to load symbol b\"realcugan_destroy_gpu_instance\\0\": {}: undefined "
      "symbol: realcugan_destroy_gpu_instance",
      kTarget, library_.string());
  // The second round shows that a failed load is not remembered: the call tries again and logs the
  // same line once more, so the capture holds as many copies as there were attempts.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto result = engine->upscale(kSmallRgba, kConservative, 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), UpscaleError::gpu_not_available());
    EXPECT_EQ(capture.lines(), std::vector<std::string>(attempt, line));
    EXPECT_FALSE(is_mapped(library_));
  }
  EXPECT_EQ(engine->gpu_count(), 0u);
  // Not even init_gpu_instance was called, so a library is used only once its entry points have
  // been found.
  EXPECT_TRUE(calls().empty());
}

TEST_F(RealCuganTest, AFileThatIsNoLibraryFailsToLoad) {
  tree_.file("app/" + std::string(kLibraryFileName), "not a shared library\n");
  const auto engine = make_engine();
  // Availability does not try to load the file, so it still says yes; the failure shows only at
  // the first call that needs the library.
  EXPECT_TRUE(engine->is_available());
  LogCapture capture("tolvane_infrastructure::upscale::realcugan=trace");
  EXPECT_EQ(engine->gpu_count(), 0u);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, because the rest is the loader's reason for refusing the file.
  EXPECT_TRUE(lines[0].starts_with(
      fmt::format("ERROR {}: Failed to load RealCUGAN library: {}: ", kTarget, library_.string())))
      << lines[0];
}

TEST_F(RealCuganTest, ReleaseGivesEverythingBackOnceAndTheNextCallLoadsAgain) {
  const auto engine = make_engine();
  LogCapture capture("tolvane_infrastructure::upscale::realcugan=trace");
  // With nothing loaded, a release neither logs nor loads the library just to shut it down.
  engine->release();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(calls().empty());

  ASSERT_TRUE(engine->upscale(kSmallRgba, kConservative, 0).has_value());
  engine->release();
  // The second release finds nothing left to give back, so the expected log line and destroy calls
  // below appear once.
  engine->release();
  EXPECT_FALSE(is_mapped(library_));
  // The level is padded to five characters, hence the space before INFO that ERROR does not have.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 fmt::format(" INFO {}: RealCUGAN resources released", kTarget)});
  const std::string conservative = create_call(UpscaleStrategy::Conservative);
  // The model handle must go before the GPU instance, and both while the library is still mapped.
  EXPECT_EQ(calls(), (std::vector<std::string>{"init_gpu_instance", conservative, "process 3 2 4 0",
                                               "destroy", "destroy_gpu_instance"}));

  forget_calls();
  // The same engine object works after a release, but starts from the beginning: init and create
  // are both needed again.
  ASSERT_TRUE(engine->upscale(kSmallRgba, kConservative, 0).has_value());
  EXPECT_TRUE(is_mapped(library_));
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"init_gpu_instance", conservative, "process 3 2 4 0"}));
}

TEST_F(RealCuganTest, OneThreadAtATimeTalksToTheLibrary) {
  // Makes each process call long enough that calls from other threads would run into it if the
  // engine did not hold them back.
  env_.set(STANDIN_PROCESS_SLEEP_MS_ENV, "20");
  const auto engine = make_engine();
  constexpr int kThreads = 4;
  constexpr int kCalls = 5;
  std::vector<int> succeeded(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Neighbouring threads start with different strategies and each alternates, so model
        // changes are mixed in with the concurrent calls.
        const std::uint8_t strategy = (t + i) % 2 == 0 ? kConservative : kDenoise2x;
        // Each thread writes only its own element, so the counters need no lock; they are read
        // after the joins.
        if (engine->upscale(kSmallRgba, strategy, 0).has_value()) ++succeeded[t];
      }
    });
  }
  // The pause is shorter than one process call, so releases are asked for while other threads are
  // still upscaling.
  threads.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      engine->release();
    }
  });
  for (std::thread& thread : threads) thread.join();
  // A release between two upscales must not make the later one fail: the engine loads everything
  // again, and all 4 * 5 calls succeed.
  EXPECT_EQ(succeeded, std::vector<int>(kThreads, kCalls));
  const auto log = calls();
  EXPECT_EQ(std::count(log.begin(), log.end(), "process 3 2 4 0"), kThreads * kCalls);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("overlap"); }),
            0);
}

TEST_F(RealCuganTest, ReleaseWaitsForAProcessInProgress) {
  env_.set(STANDIN_PROCESS_SLEEP_MS_ENV, "300");
  const auto engine = make_engine();
  std::optional<std::expected<image::DecodedImage, UpscaleError>> result;
  std::thread upscaling([&] { result = engine->upscale(kSmallRgba, kConservative, 0); });
  // Bounds the wait below, so that an upscale that does not reach the library fails the test
  // instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    // Relies on the library logging the process line before it sleeps: seeing it last means the
    // call is still in progress or has only just ended.
    started = !calls().empty() && calls().back() == "process 3 2 4 0";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  engine->release();
  // Joined before any ASSERT, since leaving the function with a joinable thread would terminate
  // the program. The join also makes it right to read result here.
  upscaling.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  const auto log = calls();
  ASSERT_GE(log.size(), 2u);
  // The destroy calls come after the process line, and the upscale that was under way still
  // delivered its image.
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"destroy", "destroy_gpu_instance"}));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("overlap"); }),
            0);
}

TEST(RealCuganOutputSize, SizesTheLibraryCannotTakeAreRefused) {
  // The largest side whose double fits a 32-bit signed integer: 2 * 1073741823 is 2147483646,
  // while one more doubles to 2147483648, past the maximum.
  constexpr std::uint64_t kMax = INT32_MAX / 2;
  const struct {
    std::uint64_t width, height;
    std::uint32_t channels;
    // The byte count of the doubled image, as in 6 * 4 * 4 = 96 for 3x2 with four channels, or
    // nullopt for a refusal. Zero sides are refused too. The largest square just fits 64 bits with
    // four channels and overflows with five.
    std::optional<std::size_t> size;
  } cases[] = {
      {1, 1, 3, 12},
      {3, 2, 4, 96},
      {kMax, 1, 3, 2 * kMax * 2 * 3},
      {kMax + 1, 1, 3, std::nullopt},
      {1, kMax + 1, 4, std::nullopt},
      {0, 5, 3, std::nullopt},
      {5, 0, 3, std::nullopt},
      {kMax, kMax, 4, (2 * kMax) * (2 * kMax) * 4},
      // 2w · 2h · channels past SIZE_MAX.
      {kMax, kMax, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.channels);
    EXPECT_EQ(realcugan_output_size(c.width, c.height, c.channels), c.size);
  }
}

TEST_F(RealCuganTest, AnImageTooWideForTheLibraryIsRefusedBeforeAnyCall) {
  const auto engine = make_engine();
  ASSERT_EQ(engine->gpu_count(), std::uint32_t{STANDIN_GPU_COUNT});
  // The library is already loaded and initialised, so an empty log at the end means that neither a
  // create nor a process was attempted.
  forget_calls();
  // The claimed size alone matters: the check comes before any pixel is read.
  image::DecodedImage wide = kSmallRgba;
  wide.width = INT32_MAX / 2 + 1;
  const auto result = engine->upscale(wide, kConservative, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "upscale processing failed: bad output buffer");
  EXPECT_TRUE(calls().empty());
}

// Virtual memory in use now, in bytes.
std::uint64_t address_space_in_use() {
  // The first field of statm is the total program size in pages, hence the multiplication by the
  // page size.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Under an address-space limit that leaves no room for the enlarged image: exit code 0 when the
// engine answers `OutOfMemory`.
[[noreturn]] void upscale_under_low_memory(Upscaler& engine, const image::DecodedImage& page) {
  // The enlarged page takes 6000 * 4000 * 3 = 72,000,000 bytes, more than twice the 32 MiB of room
  // left here.
  const rlim_t limit = address_space_in_use() + 32 * 1024 * 1024;
  const rlimit low{limit, limit};
  // Code 2 tells a limit that could not be set from a wrong answer, which gives 1. _Exit skips
  // exit handlers and static destructors, which would otherwise run under the limit.
  if (::setrlimit(RLIMIT_AS, &low) != 0) std::_Exit(2);
  const auto result = engine.upscale(page, kConservative, 0);
  std::_Exit(!result && result.error() == UpscaleError::out_of_memory() ? 0 : 1);
}

// In a child, so that the limit and a failure stay there; the child must exit normally.
void expect_out_of_memory_in_child(Upscaler& engine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The skip returns from this helper only, so a test calling it should do nothing further that
  // depends on the check having run.
  GTEST_SKIP() << "sanitizers reserve the address space and abort when an allocation fails";
#endif
  // Built in the parent, before any limit applies, so that the input's own 18,000,000 bytes do not
  // count against the room left for the output.
  const image::DecodedImage page =
      make_image(3000, 2000, PixelFormat::kRgb,
                 [](std::uint32_t, std::uint32_t, std::uint32_t) { return std::uint8_t{128}; });
  (void)engine.gpu_count();  // loaded before the limit
  EXPECT_EXIT(upscale_under_low_memory(engine, page), ::testing::ExitedWithCode(0), "");
}

TEST_F(RealCuganTest, AnOutputThatCannotBeAllocatedIsOutOfMemory) {
  const auto engine = make_engine();
  expect_out_of_memory_in_child(*engine);
}

// The same check for the engine without a library: its gpu_count call loads nothing, and its own
// output buffer is what cannot be allocated.
TEST(NoopUpscalerMemory, AnOutputThatCannotBeAllocatedIsOutOfMemory) {
  NoopUpscaler engine;
  expect_out_of_memory_in_child(engine);
}

}  // namespace
}  // namespace tolvane::infrastructure::upscale
