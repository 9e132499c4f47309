#pragma once

// `TaskSet`: tasks started together and joined in the order they finish; dropping the set
// cancels every task still running. For fan-out work where the first failure ends the whole:
// the owner stops joining, drops the set, and no task of it goes on to a next cancellable wait.
// A cancel reaches a task through its strand, after whatever that strand already holds (a
// permit just granted, say); a task that must not start new work once the set is dropped checks
// the set's `stop_token` first, which is set at once.
//
// One owner task spawns every task, then joins; the tasks themselves run on the runtime's
// workers.

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <source_location>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::platform::runtime {

template <class T>
class TaskSet {
 public:
  using Result = std::expected<T, TaskError>;

  explicit TaskSet(Runtime& runtime) : runtime_(runtime) {
    auto [sender, receiver] = make_channel<Result>();
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  // Stops and cancels the tasks still running; their results are dropped.
  ~TaskSet() {
    stop_.request_stop();
    for (const JoinHandle<void>& handle : handles_) handle.cancel();
  }

  // Starts `task`; only before the first `join_next`.
  void spawn(Task<T> task, std::source_location where = std::source_location::current()) {
    handles_.push_back(runtime_.spawn(report(std::move(task), sender_, where), where));
    ++unjoined_;
  }

  // The result of the next task to finish: its value, or a TaskError when it threw, was
  // cancelled or was abandoned at shutdown. None once every task has been joined.
  [[nodiscard]] Task<std::optional<Result>> join_next() {
    if (unjoined_ == 0) co_return std::nullopt;
    --unjoined_;
    // Only the tasks' own senders are left, so tasks abandoned unfinished end the wait too.
    sender_ = ChannelSender<Result>(nullptr);
    std::optional<Result> result = co_await receiver_.recv();
    if (!result) co_return Result(std::unexpected(TaskError{"task abandoned"}));
    co_return std::move(*result);
  }

  // Tasks not joined yet.
  [[nodiscard]] std::size_t size() const noexcept { return unjoined_; }

  // Stop requested from the moment the set is dropped, before any cancel has reached a task.
  [[nodiscard]] std::stop_token stop_token() const noexcept { return stop_.get_token(); }

 private:
  static Task<void> report(Task<T> task, ChannelSender<Result> sender, std::source_location where) {
    try {
      Result result = co_await std::move(task);
      sender.send(std::move(result));
    } catch (...) {
      sender.send(std::unexpected(internal::task_failure(std::current_exception(), true, where)));
    }
  }

  Runtime& runtime_;
  ChannelSender<Result> sender_{nullptr};
  ChannelReceiver<Result> receiver_{nullptr};
  std::vector<JoinHandle<void>> handles_;
  std::size_t unjoined_ = 0;
  std::stop_source stop_;
};

}  // namespace tolvane::platform::runtime
