// The worker thread on the real binding: the engine library loaded by dlopen, over the
// generated PDF fixtures.

#include "infrastructure/pdf/worker.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/vfs/async_range_source.hpp"
#include "domain/vfs/random_access_source.hpp"
#include "infrastructure/testing/pdf_fixtures.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::infrastructure::pdf {
namespace {

using domain::vfs::IoError;
using domain::vfs::RangeSource;
using domain::vfs::VfsError;
using platform::runtime::Runtime;
using platform::runtime::Task;
using testing::decode_png;
using testing::pdf_fixture;
using testing::pdf_fixture_source;
using testing::start_pdf_worker;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

// Counts `len` calls (one per load attempt) and can answer every range short.
class CountingSource final : public RangeSource {
 public:
  // The counter is shared with the test because the source itself is moved into the worker. Clones
  // share it too, so calls made through any copy add up in one place.
  CountingSource(std::shared_ptr<std::atomic<int>> lens, Bytes bytes, bool short_reads = false)
      : lens_(std::move(lens)),
        bytes_(std::make_shared<const Bytes>(std::move(bytes))),
        short_reads_(short_reads) {}
  std::expected<std::uint64_t, IoError> len() const override {
    ++*lens_;
    return bytes_->size();
  }
  // Only `end` is clamped to the size; `start` is used as given and must not lie past it.
  std::expected<Bytes, IoError> read_range(std::uint64_t start, std::uint64_t end) const override {
    end = std::min<std::uint64_t>(end, bytes_->size());
    // Halves the answer without reporting an error: a request for bytes 0 to 1024 returns 512, and
    // a request for one byte returns none.
    if (short_reads_ && end > start) end = start + (end - start) / 2;
    return Bytes(bytes_->begin() + static_cast<std::ptrdiff_t>(start),
                 bytes_->begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::unique_ptr<RangeSource> box_clone() const override {
    return std::make_unique<CountingSource>(*this);
  }

 private:
  std::shared_ptr<std::atomic<int>> lens_;
  std::shared_ptr<const Bytes> bytes_;
  bool short_reads_;
};

// Candidates are tried in order after a first attempt without a password, and each attempt asks
// the source for its length once. That makes the number of len() calls a record of how many loads
// took place.
TEST(PdfWorker, LoadsWithTheFirstCandidateThatOpens) {
  struct Case {
    const char* file;
    std::vector<std::string> passwords;
    bool opens;
    std::optional<std::string> password_used;
    int attempts;  // len() calls: one per candidate tried
  };
  // The AES file with two candidates takes 3 loads: no password, "wrong", then the right one. The
  // RC4 row has three candidates and still takes 3, because the one with a zero byte inside is
  // skipped; as a C string it would end early and pass for the correct password. Files that open
  // without a password report none as used.
  const Case cases[] = {
      {"pages.pdf", {"unused", "other"}, true, std::nullopt, 1},
      {"aes256.pdf", {}, false, std::nullopt, 1},
      {"aes256.pdf", {"wrong", "user-secret"}, true, "user-secret", 3},
      {"rc4-128.pdf",
       {"wrong", std::string("user-secret\0x", 13), "user-secret"},
       true,
       "user-secret",
       3},
      {"owner-only.pdf", {"x"}, true, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    auto lens = std::make_shared<std::atomic<int>>(0);
    auto worker =
        start_pdf_worker(std::make_unique<CountingSource>(lens, pdf_fixture(c.file)), c.passwords);
    // `load` has two layers: the outer one says whether the worker gave an outcome at all, the
    // inner one whether that is an open document or an error.
    ASSERT_TRUE(worker.load) << c.file;
    ASSERT_EQ(worker.load->has_value(), c.opens) << c.file;
    if (c.opens) {
      EXPECT_EQ((*worker.load)->password_used, c.password_used) << c.file;
      EXPECT_EQ((*worker.load)->page_count, 3u) << c.file;
    } else {
      EXPECT_EQ(worker.load->error().kind, PdfOpenError::Kind::PasswordRequired) << c.file;
    }
    EXPECT_EQ(lens->load(), c.attempts) << c.file;
    worker.stop();
  }
}

// Only a password error moves on to the next candidate. Broken bytes stay broken under any
// password, so one load is enough even with two candidates waiting.
TEST(PdfWorker, CorruptFileFailsWithoutTryingFurtherCandidates) {
  for (const char* name : {"garbage.pdf", "no-such-thing"}) {
    auto lens = std::make_shared<std::atomic<int>>(0);
    // The second name is not a fixture; it stands for an empty file.
    Bytes bytes = std::string(name) == "garbage.pdf" ? pdf_fixture(name) : Bytes{};
    auto worker = start_pdf_worker(std::make_unique<CountingSource>(lens, bytes), {"one", "two"});
    ASSERT_TRUE(worker.load && !worker.load->has_value());
    EXPECT_EQ(worker.load->error().kind, PdfOpenError::Kind::Failed);
    EXPECT_THAT(worker.load->error().message, StartsWith("PDF load: "));
    EXPECT_EQ(lens->load(), 1);
    // After a failed load the thread ends by itself, so joining it works without stop().
    worker.thread.join();
  }
}

// A source that returns fewer bytes than asked for has to end in an ordinary load error, not in a
// document parsed from incomplete data.
TEST(PdfWorker, ShortReadingSourceFailsTheLoadCleanly) {
  auto lens = std::make_shared<std::atomic<int>>(0);
  auto worker =
      start_pdf_worker(std::make_unique<CountingSource>(lens, pdf_fixture("pages.pdf"), true));
  ASSERT_TRUE(worker.load && !worker.load->has_value());
  EXPECT_THAT(worker.load->error().message, StartsWith("PDF load: "));
  worker.thread.join();
}

TEST(PdfWorker, RenderSizesAndPageErrors) {
  auto worker = start_pdf_worker(pdf_fixture_source("pages.pdf"));
  ASSERT_TRUE(worker.load && worker.load->has_value());
  struct Case {
    std::uint32_t page, target, width, height;
  };
  // The target is the length of the longer side: 600 x 800 at 1400 is scaled by 1.75 to 1050 x
  // 1400. Targets too small for a whole pixel still give 1 x 1, and so does 0x80000000, which does
  // not fit a signed 32-bit integer.
  const Case cases[] = {{0, 1600, 1200, 1600}, {1, 1600, 1600, 1200}, {2, 700, 700, 700},
                        {0, 0, 1, 1},          {0, 1, 1, 1},          {1, 1, 1, 1},
                        {0, 1400, 1050, 1400}, {2, 0x80000000u, 1, 1}};
  for (const Case& c : cases) {
    auto rendered = worker.render(c.page, c.target);
    ASSERT_TRUE(rendered) << rendered.error();
    ASSERT_GE(rendered->size(), 8u);
    EXPECT_EQ(Bytes(rendered->begin(), rendered->begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    auto picture = decode_png(*rendered);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.width) << c.page << "/" << c.target;
    EXPECT_EQ(picture->height, c.height) << c.page << "/" << c.target;
  }
  // The red quadrant decodes red, the blank one white.
  auto picture = decode_png(*worker.render(0, 160));
  // At target 160 the 600 x 800 page becomes 120 x 160, so these two points are the centres of the
  // upper left and lower right quarters.
  EXPECT_EQ(picture->pixel(30, 40), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(picture->pixel(90, 120), (Bytes{255, 255, 255, 255}));

  // There are two kinds of page error. Index 3 fits the engine's int and is refused as a page,
  // while indices above 2147483647 do not fit and are reported by number.
  EXPECT_EQ(worker.page_size(1), (PdfPageSize{800, 600}));
  EXPECT_THAT(worker.page_size(3).error(), StartsWith("PDF page 3: "));
  EXPECT_THAT(worker.render(3, 100).error(), StartsWith("PDF page 3: "));
  EXPECT_EQ(worker.page_size(4294967295u).error(), "page index 4294967295");
  EXPECT_EQ(worker.render(2147483648u, 100).error(), "page index 2147483648");
  // A failed request leaves the document open.
  EXPECT_EQ(worker.page_size(0), (PdfPageSize{600, 800}));
  worker.stop();
}

// Tests the size calculation by itself, with page sizes that no sensible document has. Results of
// 0 are allowed here, although the renders above never go below 1 x 1.
TEST(PdfWorker, RenderSizeArithmetic) {
  EXPECT_EQ(pdf_render_size(600, 800, 1600), (PdfRenderSize{1200, 1600}));
  EXPECT_EQ(pdf_render_size(800, 600, 1600), (PdfRenderSize{1600, 1200}));
  EXPECT_EQ(pdf_render_size(0.5f, 0.5f, 10), (PdfRenderSize{10, 10}));
  // A zero width scales by infinity: 0 x inf is NaN, 100 x inf saturates.
  EXPECT_EQ(pdf_render_size(0, 100, 10),
            (PdfRenderSize{0, std::numeric_limits<std::int32_t>::max()}));
  // The scale is 1000 / 1e30 = 1e-27, so a height of 1 shrinks to practically nothing and becomes
  // 0.
  EXPECT_EQ(pdf_render_size(1e30f, 1, 1000), (PdfRenderSize{1000, 0}));
  EXPECT_EQ(pdf_render_size(1, 1e-30f, 0x7FFFFFFFu),
            (PdfRenderSize{std::numeric_limits<std::int32_t>::max(), 0}));
  EXPECT_EQ(pdf_render_size(std::nanf(""), 800, 100).width, 0);
}

// Closing the request channel must not drop what is already in it: the worker first answers the
// queued renders and only then ends.
TEST(PdfWorker, RequestsQueuedWhenTheLastSenderGoesAreAnswered) {
  auto worker = start_pdf_worker(pdf_fixture_source("pages.pdf"));
  ASSERT_TRUE(worker.load && worker.load->has_value());
  using Reply = std::expected<std::vector<std::uint8_t>, std::string>;
  std::vector<platform::runtime::OneshotReceiver<Reply>> answers;
  for (std::uint32_t page = 0; page < 3; ++page) {
    auto [reply, answer] = platform::runtime::make_oneshot<Reply>();
    // Each request carries the sending half of a one-shot channel. The test keeps the receiving
    // half and can collect the answers later.
    worker.requests.send(PdfRequest{PdfRequest::Render{page, 300, std::move(reply)}});
    answers.push_back(std::move(answer));
  }
  // Replaces the only sender with an empty one, which closes the channel while renders may still
  // be waiting in it.
  worker.requests = decltype(worker.requests)(nullptr);
  for (auto& answer : answers) {
    auto got = answer.wait();
    ASSERT_TRUE(got && got->has_value());
  }
  worker.thread.join();  // the channel closed: the document closes and the thread ends
}

// An asynchronous source that waits `latency` before every answer, or forever.
class SlowSource final : public domain::vfs::RandomAccessSource {
 public:
  SlowSource(Bytes bytes, std::chrono::milliseconds latency)
      : bytes_(std::move(bytes)), latency_(latency) {}
  // Answers at once; only read_range waits, so a load gets past the size and is held up at its
  // first read.
  Task<std::expected<std::uint64_t, VfsError>> size() const override { co_return bytes_.size(); }
  Task<std::expected<Bytes, VfsError>> read_range(std::uint64_t start,
                                                  std::uint64_t end) const override {
    // Raised before the wait, so another thread can tell that a read has begun while it is still
    // pending.
    ++reads;
    co_await platform::runtime::sleep_for(latency_);
    end = std::min<std::uint64_t>(end, bytes_.size());
    co_return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  mutable std::atomic<int> reads{0};

 private:
  Bytes bytes_;
  std::chrono::milliseconds latency_;
};

// The blocking worker reads an asynchronous source by way of the runtime it was given. The second
// half repeats the load with no runtime and expects it to fail, which shows that the runtime is
// what makes the first half work.
TEST(PdfWorker, ReadsAnAsyncSourceThroughTheRuntimeItEntered) {
  auto runtime = Runtime::create({.worker_threads = 2}).value();
  auto remote =
      std::make_shared<SlowSource>(pdf_fixture("pages.pdf"), std::chrono::milliseconds(5));
  auto worker =
      start_pdf_worker(std::make_unique<domain::vfs::AsyncRangeSource>(remote), {}, runtime);
  ASSERT_TRUE(worker.load && worker.load->has_value()) << worker.load->error().message;
  EXPECT_TRUE(worker.render(0, 200));
  EXPECT_GE(remote->reads.load(), 1);
  worker.stop();
  // Without the runtime's context the same source cannot be read at all.
  auto outside = start_pdf_worker(std::make_unique<domain::vfs::AsyncRangeSource>(remote));
  ASSERT_TRUE(outside.load && !outside.load->has_value());
  outside.thread.join();
}

// Destroys the runtime while the worker is blocked in a read that would take an hour. The read has
// to end with an error, or neither the load nor the join would finish.
TEST(PdfWorker, RuntimeShutDownMidReadEndsTheWorker) {
  auto runtime = Runtime::create({.worker_threads = 2}).value();
  auto remote = std::make_shared<SlowSource>(pdf_fixture("pages.pdf"), std::chrono::hours(1));
  // A weak handle does not keep the runtime alive, so the reset in the stopper thread really drops
  // the last owner.
  std::weak_ptr<Runtime> weak = runtime;
  // Started before the worker because start_pdf_worker returns with the load's outcome, and this
  // load cannot end until the runtime goes. Waiting for the first read ensures that the shutdown
  // falls in the middle of one.
  std::thread stopper([&runtime, &remote] {
    while (remote->reads.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    runtime.reset();  // the last handle: shuts the runtime down and destroys it
  });
  auto worker = start_pdf_worker(std::make_unique<domain::vfs::AsyncRangeSource>(remote), {}, weak);
  stopper.join();
  ASSERT_TRUE(worker.load && !worker.load->has_value());
  EXPECT_THAT(worker.load->error().message, StartsWith("PDF "));
  worker.thread.join();
  // Shows that the worker kept no owning handle to the runtime.
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tolvane::infrastructure::pdf
