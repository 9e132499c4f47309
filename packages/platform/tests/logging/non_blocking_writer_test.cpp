#include "platform/logging/internal/non_blocking_writer.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::platform::logging::internal {
namespace {

// A sink that can be held shut: while closed, the writer thread waits inside write().
class GatedSink final : public LineSink {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool entered = false;
    std::vector<std::string> lines;
  };

  explicit GatedSink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void write(std::int64_t, std::string_view line) noexcept override {
    std::unique_lock lock(shared_->mutex);
    shared_->entered = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->open; });
    shared_->lines.emplace_back(line);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

void set_open(GatedSink::Shared& shared, bool open) {
  std::lock_guard lock(shared.mutex);
  shared.open = open;
  shared.changed.notify_all();
}

void wait_until_entered(GatedSink::Shared& shared) {
  std::unique_lock lock(shared.mutex);
  shared.changed.wait(lock, [&] { return shared.entered; });
}

TEST(NonBlockingWriter, WritesEveryLineInOrderAndFlushes) {
  auto shared = std::make_shared<GatedSink::Shared>();
  NonBlockingWriter writer(std::make_unique<GatedSink>(shared));
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(writer.push(0, std::to_string(i)));
  ASSERT_TRUE(writer.flush(std::chrono::seconds(10)));
  std::lock_guard lock(shared->mutex);
  ASSERT_EQ(shared->lines.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(shared->lines[i], std::to_string(i));
}

// With the writer stuck on its first line, 200,000 calls still return (they never wait for
// it); the queue takes lines up to its capacity, counting the one being written, and drops
// the rest. Once the sink moves again exactly the accepted lines come out.
TEST(NonBlockingWriter, StalledWriterDropsTheExcessWithoutWaiting) {
  auto shared = std::make_shared<GatedSink::Shared>();
  set_open(*shared, false);
  NonBlockingWriter writer(std::make_unique<GatedSink>(shared));
  ASSERT_TRUE(writer.push(0, "first"));
  wait_until_entered(*shared);

  constexpr std::size_t kCalls = 200'000;
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < kCalls; ++i) {
    if (writer.push(0, "line " + std::to_string(i))) ++accepted;
  }
  EXPECT_EQ(accepted, NonBlockingWriter::kDefaultCapacity - 1);

  set_open(*shared, true);
  ASSERT_TRUE(writer.flush(std::chrono::seconds(30)));
  std::lock_guard lock(shared->mutex);
  ASSERT_EQ(shared->lines.size(), NonBlockingWriter::kDefaultCapacity);
  EXPECT_EQ(shared->lines.front(), "first");
  EXPECT_EQ(shared->lines[1], "line 0");
  EXPECT_EQ(shared->lines.back(),
            "line " + std::to_string(NonBlockingWriter::kDefaultCapacity - 2));
}

TEST(NonBlockingWriter, RoomComesBackOnceLinesAreWritten) {
  auto shared = std::make_shared<GatedSink::Shared>();
  set_open(*shared, false);
  NonBlockingWriter writer(std::make_unique<GatedSink>(shared), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(writer.push(0, "a"));
  EXPECT_FALSE(writer.push(0, "dropped"));
  set_open(*shared, true);
  ASSERT_TRUE(writer.flush(std::chrono::seconds(10)));
  EXPECT_TRUE(writer.push(0, "b"));
  ASSERT_TRUE(writer.flush(std::chrono::seconds(10)));
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->lines, (std::vector<std::string>{"a", "a", "a", "a", "b"}));
}

TEST(NonBlockingWriter, ShutdownWritesOutTheQueueAndRefusesLaterLines) {
  auto shared = std::make_shared<GatedSink::Shared>();
  NonBlockingWriter writer(std::make_unique<GatedSink>(shared));
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(writer.push(0, "x"));
  writer.shutdown();
  EXPECT_FALSE(writer.push(0, "late"));
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->lines.size(), 5000u);
}

// A writer stuck for good must not hold up the end of the program: shutdown gives up after
// its time limits and leaves the thread to finish alone.
TEST(NonBlockingWriter, ShutdownReturnsWhenTheWriterIsStuck) {
  auto shared = std::make_shared<GatedSink::Shared>();
  set_open(*shared, false);
  auto writer = std::make_unique<NonBlockingWriter>(std::make_unique<GatedSink>(shared));
  ASSERT_TRUE(writer->push(0, "stuck"));
  wait_until_entered(*shared);
  auto done = std::async(std::launch::async, [&] { writer.reset(); });
  // Far beyond the 1.1 s the limits allow; only a hang takes this long.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  set_open(*shared, true);
  done.wait();
}

}  // namespace
}  // namespace tolvane::platform::logging::internal
