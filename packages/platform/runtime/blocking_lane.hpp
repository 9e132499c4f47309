#pragma once

// Blocking jobs of one kind that may run only a few at a time, across every runtime of the
// process, first come first served. Unlike a semaphore permit taken by the task before it hands
// its job to the blocking pool, a place in the lane passes straight from a job that ends to the
// next one queued: the blocking thread that ran the first runs the next (when both callers belong
// to the same runtime), so a stream of short jobs costs no wake-up of a task for the hand-over of
// a permit and none of a sleeping blocking thread.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::platform::runtime {

namespace internal {

// A job in a lane: run() does the work and keeps the result, deliver() hands it to the waiter.
// Destroyed before it delivered (dropped at shutdown, or its caller left the queue), the waiter is
// told the job was abandoned.
class LaneJob {
 public:
  virtual ~LaneJob() = default;

  virtual void run() noexcept = 0;
  virtual void deliver() noexcept = 0;
};

template <class F>
class TypedLaneJob final : public LaneJob {
 public:
  using R = std::invoke_result_t<F>;

  TypedLaneJob(F job, std::shared_ptr<JoinState<R>> state, std::source_location where)
      : job_(std::move(job)), state_(std::move(state)), where_(where) {}
  ~TypedLaneJob() override { state_->complete(std::unexpected(TaskError{"task abandoned"})); }

  void run() noexcept override {
    result_ = invoke_catching<R>(*job_, where_);
    // What the job captured is released before its waiter resumes, not after.
    job_.reset();
  }
  void deliver() noexcept override {
    if (result_) state_->complete(std::move(*result_));
  }

 private:
  std::optional<F> job_;
  std::shared_ptr<JoinState<R>> state_;
  std::source_location where_;
  std::optional<std::expected<R, TaskError>> result_;
};

class LaneState;

// Where one job of a lane stands; read and changed under the lane's lock.
struct LaneTicket {
  enum class Stage { Queued, Running, Done, Left };
  Stage stage = Stage::Queued;
};

// Held by the caller while it waits. Destroyed early (the caller was cancelled), a queued job
// leaves the queue unrun and a running one gives its place back at once, running to its end.
class LaneStay {
 public:
  LaneStay(std::shared_ptr<LaneState> lane, std::shared_ptr<LaneTicket> ticket)
      : lane_(std::move(lane)), ticket_(std::move(ticket)) {}
  LaneStay(const LaneStay&) = delete;
  LaneStay& operator=(const LaneStay&) = delete;
  ~LaneStay();

 private:
  std::shared_ptr<LaneState> lane_;
  std::shared_ptr<LaneTicket> ticket_;
};

class LaneState : public std::enable_shared_from_this<LaneState> {
 public:
  struct Entry {
    std::weak_ptr<Runtime> runtime;
    std::unique_ptr<LaneJob> job;
    std::shared_ptr<LaneTicket> ticket;
  };

  explicit LaneState(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

  // Queues `job` for `runtime`'s blocking pool, or starts it there when a place is free.
  [[nodiscard]] LaneStay enter(Runtime& runtime, std::unique_ptr<LaneJob> job);
  void leave(const std::shared_ptr<LaneTicket>& ticket);
  [[nodiscard]] std::size_t available();

  // `ticket`'s job ended: when it still held its place, the place goes to the first queued job
  // (returned, marked running) or back to the lane.
  [[nodiscard]] std::optional<Entry> pass_on(LaneTicket& ticket);
  // Starts `entry`, which holds a place, on its runtime's blocking pool.
  void start(Entry entry);
  // `entry` will not run (its runtime is gone or shutting down): it is dropped with every queued
  // job of that runtime, and its place passes on.
  void drop_unrun(Entry entry);

 private:
  [[nodiscard]] std::optional<Entry> next_locked();

  std::mutex mutex_;
  const std::size_t limit_;
  std::size_t running_ = 0;
  std::deque<Entry> queue_;
};

}  // namespace internal

// Process-wide: the lane outlives the runtimes whose jobs pass through it. Any thread.
class BlockingLane {
 public:
  explicit BlockingLane(std::size_t limit)
      : state_(std::make_shared<internal::LaneState>(limit)) {}

  // Runs `job` on the current runtime's blocking pool once it has a place, and gives its result;
  // a job that throws, or one dropped at shutdown, gives a TaskError. Only in a task of a runtime.
  // A caller cancelled while it waits stops at once: a job not yet started never runs, and a
  // running one gives its place back at once and runs to its end, its result dropped. (Name a
  // capturing lambda before passing it: see the g++ 12 pitfall in runtime.hpp.)
  template <class F>
  Task<std::expected<std::invoke_result_t<F>, TaskError>> run(
      F job, std::source_location where = std::source_location::current()) const;

  // Places not held by a job now.
  [[nodiscard]] std::size_t available() const { return state_->available(); }

 private:
  std::shared_ptr<internal::LaneState> state_;
};

template <class F>
Task<std::expected<std::invoke_result_t<F>, TaskError>> BlockingLane::run(
    F job, std::source_location where) const {
  using R = std::invoke_result_t<F>;
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) {
    co_return std::unexpected(TaskError{"a blocking lane used outside a runtime"});
  }
  // No strand and no parking lot: there is no task to cancel, and the joiner parks in the lot of
  // its own runtime.
  auto state = std::make_shared<internal::JoinState<R>>(asio::any_io_executor{}, nullptr);
  const internal::LaneStay stay = state_->enter(
      *runtime, std::make_unique<internal::TypedLaneJob<F>>(std::move(job), state, where));
  co_return co_await JoinHandle<R>(std::move(state)).join();
}

}  // namespace tolvane::platform::runtime
