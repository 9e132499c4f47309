/*
 * Carries log lines from the calling threads to a sink through a vector guarded by one timed
 * mutex. push appends a line and wakes the thread, run swaps the vector out and writes it with the
 * mutex released, and the totals it then publishes are what flush waits for. shutdown sets
 * stopping, after which push refuses lines while run empties the queue and reports finished.
 * Thread and writer share the state, so it survives a detached thread's owner.
 */
#include "platform/logging/internal/non_blocking_writer.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvane::platform::logging::internal {

struct NonBlockingWriter::State {
  struct Line {
    std::int64_t day;
    std::string text;
  };

  explicit State(std::unique_ptr<LineSink> sink_in, std::size_t capacity_in)
      : sink(std::move(sink_in)), capacity(capacity_in) {}

  void run() noexcept {
    std::vector<Line> batch;
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return !queue.empty() || stopping; });
      // Reached with an empty queue only when stopping is set, so lines accepted before the stop
      // are still written.
      if (queue.empty()) break;
      // batch is empty here, so the queue restarts empty and the two buffers take turns without
      // fresh allocations.
      batch.swap(queue);
      lock.unlock();
      for (const auto& line : batch) sink->write(line.day, line.text);
      std::size_t written = batch.size();
      batch.clear();
      lock.lock();
      // Lines count against the capacity until they are written, so a stalled sink holds at
      // most `capacity` lines in memory.
      pending -= written;
      written_total += written;
      progress.notify_all();
    }
    lock.unlock();
    sink.reset();  // closes the file now rather than whenever the last owner goes
    lock.lock();
    finished = true;
    progress.notify_all();
  }

  std::unique_ptr<LineSink> sink;
  const std::size_t capacity;
  std::timed_mutex mutex;
  std::condition_variable_any wake;
  std::condition_variable_any progress;
  std::vector<Line> queue;
  // Counts queued lines plus the batch being written: with capacity 3, two lines in the batch and
  // one queued, push refuses the next.
  std::size_t pending = 0;
  std::uint64_t accepted_total = 0;
  std::uint64_t written_total = 0;
  bool stopping = false;
  bool finished = false;
};

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t capacity)
    : state_(std::make_shared<State>(std::move(sink), capacity)) {
  thread_ = std::thread([state = state_] {
    pthread_setname_np(pthread_self(), "log-writer");
    state->run();
  });
}

NonBlockingWriter::~NonBlockingWriter() {
  shutdown();
}

bool NonBlockingWriter::push(std::int64_t day, std::string line) noexcept {
  try {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping || state_->pending >= state_->capacity) return false;
    // The thread rechecks the queue under the lock before sleeping, so only the first line into an
    // empty queue needs a wake-up.
    bool was_idle = state_->queue.empty();
    state_->queue.push_back({day, std::move(line)});
    ++state_->pending;
    ++state_->accepted_total;
    if (was_idle) state_->wake.notify_one();
    return true;
  } catch (...) {
    return false;  // out of memory: the line is dropped like any other that does not fit
  }
}

bool NonBlockingWriter::flush(std::chrono::milliseconds timeout) noexcept {
  try {
    std::unique_lock lock(state_->mutex, std::defer_lock);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!lock.try_lock_until(deadline)) return false;
    // With 10 accepted and 7 written, this waits for 10; lines pushed later don't prolong it.
    std::uint64_t target = state_->accepted_total;
    return state_->progress.wait_until(
        lock, deadline, [&] { return state_->written_total >= target || state_->finished; });
  } catch (...) {
    return false;
  }
}

void NonBlockingWriter::shutdown() noexcept {
  if (!thread_.joinable()) return;
  try {
    std::unique_lock lock(state_->mutex, std::defer_lock);
    if (!lock.try_lock_for(kHandoverTimeout)) {
      // Destroying a std::thread that is still joinable would terminate the process.
      thread_.detach();
      return;
    }
    state_->stopping = true;
    state_->wake.notify_one();
    bool done = state_->progress.wait_for(lock, kFinishTimeout, [&] { return state_->finished; });
    lock.unlock();
    if (done) {
      thread_.join();
    } else {
      thread_.detach();  // the thread holds its own reference to the state
    }
  } catch (...) {
    thread_.detach();
  }
}

}  // namespace tolvane::platform::logging::internal
