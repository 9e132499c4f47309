/*
 * Follows a password request from the task that asks to the window side that answers, and the
 * reply back to the task. The handler sends requests into a channel and its prompt finishes when a
 * reply comes or when the request is destroyed unanswered. The tests play the window: they take
 * requests from the receiver, answer or drop them, and then wait on the task's handle.
 */
#include "ui/passwords/password_prompt.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"

namespace tolvane::ui::passwords {
namespace {

using core::services::PasswordAnswer;
using platform::runtime::JoinHandle;
using platform::runtime::Runtime;

// Holds both ends of the channel. Prompts run on the runtime's threads while the test thread
// receives, so the order in which two requests arrive is not fixed.
class PasswordPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback counts wakes in place of waking a window.
    auto channel = platform::runtime::make_channel<PasswordPromptRequest>([this] { ++wakes_; });
    receiver_.emplace(std::move(channel.second));
    handler_ = std::make_shared<ChannelPasswordPromptHandler>(std::move(channel.first));
  }

  // Starts a prompt on a runtime thread, as the password service's tasks do; the comic's id is
  // "id of " and its name.
  JoinHandle<PasswordReply> ask(std::string comic, std::string context,
                                std::optional<std::string> error = std::nullopt) {
    if (error) {
      return runtime_->spawn(handler_->prompt_with_error("id of " + comic, comic, context, *error));
    }
    return runtime_->spawn(handler_->prompt("id of " + comic, comic, context));
  }

  // The next request, waiting for the task to send it.
  PasswordPromptRequest next_request() {
    // Tries for at least two seconds, a millisecond apart, and then throws, so a request that
    // never comes fails the test instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
      if (auto request = receiver_->try_recv()) return std::move(*request);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::runtime_error("no request arrived");
  }

  std::shared_ptr<Runtime> runtime_ = *Runtime::create({.worker_threads = 2});
  // Atomic because the runtime's threads may raise it while the test thread reads it. It is
  // declared before the channel's two ends and so outlives them.
  std::atomic<int> wakes_{0};
  // Optional so that a test can destroy the receiving side early, as a closed window would.
  std::optional<PromptReceiver> receiver_;
  std::shared_ptr<ChannelPasswordPromptHandler> handler_;
};

TEST_F(PasswordPromptTest, RequestsQueueUntilDrainedAndTheReplyReachesTheTask) {
  JoinHandle<PasswordReply> first = ask("Vol. 1", "library");
  JoinHandle<PasswordReply> second = ask("Vol. 2", "reader", "wrong password");

  PasswordPromptRequest a = next_request();
  PasswordPromptRequest b = next_request();
  // The two tasks race to send, so the requests are sorted by name before they are checked.
  if (a.comic_name != "Vol. 1") std::swap(a, b);
  EXPECT_EQ(a.comic_id, "id of Vol. 1");
  EXPECT_EQ(a.comic_name, "Vol. 1");
  EXPECT_EQ(a.context, "library");
  EXPECT_EQ(a.previous_error, std::nullopt);
  EXPECT_EQ(b.comic_id, "id of Vol. 2");
  EXPECT_EQ(b.comic_name, "Vol. 2");
  EXPECT_EQ(b.context, "reader");
  EXPECT_EQ(b.previous_error, "wrong password");
  EXPECT_EQ(wakes_.load(), 2);

  respond(std::move(a), PasswordAnswer{"secret", true});
  // An empty answer means cancelled; it reaches the task as an empty reply and not as an error.
  respond(std::move(b), std::nullopt);
  auto answered = first.wait();
  ASSERT_TRUE(answered.has_value());
  // Two layers: the outer one says that the task ran to its end, the inner one that an answer was
  // given.
  ASSERT_TRUE(answered->has_value());
  EXPECT_EQ((*answered)->password, "secret");
  EXPECT_TRUE((*answered)->save_to_library);
  auto cancelled = second.wait();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, std::nullopt);
}

TEST_F(PasswordPromptTest, NoAnswerWhenTheRequestIsDroppedOrTheWindowIsGone) {
  JoinHandle<PasswordReply> dropped = ask("Vol. 1", "library");
  { PasswordPromptRequest request = next_request(); }
  auto reply = dropped.wait();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, std::nullopt);

  // A request queued when the receiving side goes is dropped with it.
  JoinHandle<PasswordReply> queued = ask("Vol. 2", "library");
  while (wakes_.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The second wake has been counted by now, so the request is already queued and this covers the
  // loss of a waiting request, not a refused send.
  receiver_.reset();
  auto after_close = queued.wait();
  ASSERT_TRUE(after_close.has_value());
  EXPECT_EQ(*after_close, std::nullopt);

  // Later ones are not sent at all.
  auto late = ask("Vol. 3", "reader").wait();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, std::nullopt);
  // Still two: the third prompt ended without a wake.
  EXPECT_EQ(wakes_.load(), 2);
}

TEST_F(PasswordPromptTest, StoringARequestReplacesThePendingOne) {
  JoinHandle<PasswordReply> first = ask("Vol. 1", "library");
  JoinHandle<PasswordReply> second = ask("Vol. 2", "library");
  std::optional<PasswordPromptState> state;
  PasswordPromptState::store(state, next_request());
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->save_to_library);
  // Stands for a user halfway through typing. Neither this text nor the changed checkbox may carry
  // over to the request that comes next.
  state->password = "typed so far";
  state->save_to_library = false;

  PasswordPromptState::store(state, next_request());
  EXPECT_EQ(state->password, "");
  EXPECT_TRUE(state->save_to_library);
  ASSERT_TRUE(state->request.has_value());
  // Either task may have sent last, so the name decides which handle belongs to the kept request.
  const std::string kept = state->request->comic_name;

  // The replaced request was dropped unanswered; the kept one is still waiting.
  JoinHandle<PasswordReply>& replaced = kept == "Vol. 1" ? second : first;
  JoinHandle<PasswordReply>& pending = kept == "Vol. 1" ? first : second;
  auto replaced_reply = replaced.wait();
  ASSERT_TRUE(replaced_reply.has_value());
  EXPECT_EQ(*replaced_reply, std::nullopt);
  // The kept request still lives in the state with its reply end, so its task goes on waiting
  // until the answer below.
  EXPECT_FALSE(pending.is_finished());
  state->request->reply.send(PasswordAnswer{"right", false});
  auto pending_reply = pending.wait();
  ASSERT_TRUE(pending_reply.has_value() && pending_reply->has_value());
  EXPECT_EQ((*pending_reply)->password, "right");
}

}  // namespace
}  // namespace tolvane::ui::passwords
