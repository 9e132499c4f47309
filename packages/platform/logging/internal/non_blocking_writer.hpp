#pragma once

// A bounded queue of log lines in front of a slow sink, drained by one writer thread. Callers
// never wait for the sink: a line that finds the queue full is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tolvane::platform::logging::internal {

// Where the writer thread puts the lines; only that thread calls it.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // `day` is the UTC day number of the event (see utc_day). Write errors are not reported.
  virtual void write(std::int64_t day, std::string_view line) noexcept = 0;
};

class NonBlockingWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;
  static constexpr std::chrono::milliseconds kHandoverTimeout{100};
  static constexpr std::chrono::milliseconds kFinishTimeout{1000};

  // Starts the writer thread ("log-writer"). Throws std::system_error when it cannot.
  explicit NonBlockingWriter(std::unique_ptr<LineSink> sink,
                             std::size_t capacity = kDefaultCapacity);
  // Same as shutdown().
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Queues a line. Returns false, dropping it, when `capacity` lines are already waiting to be
  // written or the writer has been shut down. Any thread; waits for nothing but the short queue
  // lock.
  bool push(std::int64_t day, std::string line) noexcept;

  // Blocks until every line queued before the call has been written, at most `timeout`.
  // Returns whether that happened.
  bool flush(std::chrono::milliseconds timeout) noexcept;

  // Asks the thread to write out the queue and stop, waiting at most kHandoverTimeout to hand
  // over the request and at most kFinishTimeout for the thread to finish. A thread that does
  // not finish in time is left to finish on its own. Idempotent.
  void shutdown() noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tolvane::platform::logging::internal
