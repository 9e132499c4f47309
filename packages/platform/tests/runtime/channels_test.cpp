/*
 * Checks how values pass between tasks and threads through oneshots, channels and broadcasts, and
 * above all what each end sees when the other goes away. An end is dropped by moving it into a
 * local whose scope closes at once, which fixes the moment of closing. Receivers run as coroutines
 * on a two-worker runtime, or are polled or waited on from plain threads. Results often come in
 * two layers, the outer from the runtime or the join and the inner from the receive itself.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tests/runtime/runtime_test_support.hpp"

namespace tolvane::platform::runtime {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Runtime> make_runtime() {
  return test_support::make_runtime({.worker_threads = 2});
}

TEST(Oneshot, DeliversOneValue) {
  auto runtime = make_runtime();
  auto [sender, receiver] = make_oneshot<std::string>();
  EXPECT_FALSE(receiver.try_receive().has_value());
  // The receiver is a parameter, not a capture: parameters live in the coroutine's frame, while
  // the lambda object dies at the end of this statement, perhaps before the task has run.
  auto task = runtime->spawn([](OneshotReceiver<std::string> receiver) -> Task<std::string> {
    auto value = co_await receiver.receive();
    co_return value.value_or("none");
  }(std::move(receiver)));
  EXPECT_TRUE(sender.send("reply"));
  // The second send is refused whether or not the receiver has taken the first value yet.
  EXPECT_FALSE(sender.send("second"));
  EXPECT_EQ(task.wait(), "reply");
}

TEST(Oneshot, ClosingSemantics) {
  auto runtime = make_runtime();
  {
    // Sender dropped without sending: the receiver gets nothing, at once.
    auto [sender, receiver] = make_oneshot<int>();
    auto task = runtime->spawn([](OneshotReceiver<int> receiver) -> Task<std::optional<int>> {
      co_return co_await receiver.receive();
    }(std::move(receiver)));
    { auto dropped = std::move(sender); }
    auto result = task.wait();
    ASSERT_TRUE(result.has_value());
    // The join succeeded and the receive inside it came back empty, so a lost sender is a normal
    // result and not a task error.
    EXPECT_EQ(*result, std::nullopt);
  }
  {
    // Receiver gone: send reports it.
    auto [sender, receiver] = make_oneshot<int>();
    EXPECT_FALSE(sender.is_closed());
    { auto dropped = std::move(receiver); }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(1));
  }
  {
    // A value sent before the receiver looks is kept for it.
    auto [sender, receiver] = make_oneshot<int>();
    EXPECT_TRUE(sender.send(7));
    { auto dropped = std::move(sender); }
    EXPECT_EQ(receiver.try_receive(), 7);
    // Taking the value empties the oneshot, so the same 7 is not handed out twice.
    EXPECT_FALSE(receiver.try_receive().has_value());
  }
}

TEST(Oneshot, BlockingWaitFromAPlainThread) {
  auto [sender, receiver] = make_oneshot<int>();
  std::thread replier([sender = std::move(sender)]() mutable {
    // The delay makes it likely that the main thread is already blocked in wait when the value
    // arrives.
    std::this_thread::sleep_for(5ms);
    sender.send(3);
  });
  EXPECT_EQ(receiver.wait(), 3);
  replier.join();

  auto [lost_sender, lost_receiver] = make_oneshot<int>();
  std::thread dropper([sender = std::move(lost_sender)]() mutable {
    std::this_thread::sleep_for(5ms);
    auto dropped = std::move(sender);
  });
  EXPECT_EQ(lost_receiver.wait(), std::nullopt);
  dropper.join();
}

TEST(Channel, KeepsOrderAcrossSendersAndWakesAfterEachSend) {
  auto runtime = make_runtime();
  std::atomic<int> wakes{0};
  // The callback runs for sends made on four threads, hence the atomic counter.
  auto [tx, rx] = make_channel<int>([&wakes] { ++wakes; });
  auto receiver = runtime->spawn([](ChannelReceiver<int> rx) -> Task<std::vector<int>> {
    std::vector<int> seen;
    while (auto value = co_await rx.recv()) seen.push_back(*value);
    co_return seen;
  }(std::move(rx)));

  constexpr int kSenders = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread owns a copy of tx. The original is dropped after the loop, because the
    // receiver's task ends only when no sender is left.
    senders.emplace_back([tx = tx, s]() mutable {
      // The value carries its sender: sender 2 sends 1000 to 1499, and dividing by kEach gives 2
      // again.
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(tx.send(s * kEach + i));
    });
  }
  { auto last = std::move(tx); }
  for (auto& sender : senders) sender.join();

  auto seen = receiver.wait();
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->size(), static_cast<std::size_t>(kSenders * kEach));
  // Each sender's values arrive in the order it sent them.
  std::vector<int> last(kSenders, -1);
  for (int value : *seen) {
    // Starting from -1 lets sender 0's first value, 0, pass the strict comparison. Values of
    // different senders may interleave freely.
    EXPECT_GT(value, last[value / kEach]);
    last[value / kEach] = value;
  }
  // One wake for each of the 2000 sends, with none merged.
  EXPECT_EQ(wakes.load(), kSenders * kEach);
}

TEST(Channel, ClosingSemantics) {
  auto runtime = make_runtime();
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  EXPECT_EQ(rx.try_recv(), "a");
  { auto gone = std::move(tx); }
  // Values queued before the last sender went are still delivered, then the end.
  auto rest = runtime->block_on([](ChannelReceiver<std::string>& rx) -> Task<std::string> {
    std::string all;
    while (auto value = co_await rx.recv()) all += *value;
    co_return all + "|end";
  }(rx));
  // The first value, a, was already taken by try_recv above, so only b is left to drain.
  EXPECT_EQ(rest, "b|end");

  auto [tx2, rx2] = make_channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx2.send(1));
}

TEST(Channel, CancelledReceiveTakesNoValue) {
  auto runtime = make_runtime();
  auto [tx, rx] = make_channel<int>();
  // Nothing has been sent, so the receive is cancelled while it waits. If it stayed registered,
  // the 9 sent below could go to it and be lost.
  auto timed_out = runtime->block_on(with_timeout(rx.recv(), 5ms));
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_FALSE(timed_out->has_value());
  EXPECT_TRUE(tx.send(9));
  EXPECT_EQ(rx.try_recv(), 9);
}

TEST(Broadcast, ReportsLagAndKeepsTheNewestValues) {
  auto [tx, rx] = make_broadcast<int>(4);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tx.send(i), 1u);

  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<Lagged>(*first));
  // Ten sends into four slots leave 6 to 9, so 0 to 5 are counted as skipped. The lag is reported
  // once, ahead of the values that remain.
  EXPECT_EQ(std::get<Lagged>(*first).skipped, 6u);
  for (int expected = 6; expected < 10; ++expected) {
    auto next = rx.try_recv();
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(std::holds_alternative<int>(*next));
    EXPECT_EQ(std::get<int>(*next), expected);
  }
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Broadcast, EveryReceiverSeesEveryValueThenClosed) {
  auto runtime = make_runtime();
  // Room for 100 values keeps lag out of this test, which sends three after subscribing.
  BroadcastSender<std::string> tx(100);
  EXPECT_EQ(tx.send("before anyone listens"), 0u);
  auto collect = [](BroadcastReceiver<std::string> rx) -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    for (;;) {
      BroadcastResult<std::string> result = co_await rx.recv();
      if (std::holds_alternative<Closed>(result)) break;
      // A Lagged result would be passed over here, and the missing value would then fail the
      // comparison with expected.
      if (auto* value = std::get_if<std::string>(&result)) seen.push_back(*value);
    }
    co_return seen;
  };
  // subscribe runs on the test thread before the task is spawned, so both receivers count for the
  // first send even if neither task has started.
  auto a = runtime->spawn(collect(tx.subscribe()));
  auto b = runtime->spawn(collect(tx.subscribe()));
  auto copy = tx;
  EXPECT_EQ(tx.send("one"), 2u);
  EXPECT_EQ(copy.send("two"), 2u);
  { auto gone = std::move(tx); }
  // Dropping tx closes nothing while copy lives. The receivers see Closed only after the last
  // sender goes.
  EXPECT_EQ(copy.send("three"), 2u);
  { auto gone = std::move(copy); }
  const std::vector<std::string> expected = {"one", "two", "three"};
  EXPECT_EQ(a.wait(), expected);
  EXPECT_EQ(b.wait(), expected);
}

}  // namespace
}  // namespace tolvane::platform::runtime
