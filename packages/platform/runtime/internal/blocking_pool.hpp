#pragma once

// The runtime's pool of threads for blocking work. It grows by one thread whenever a job arrives
// and no thread is idle, up to a maximum; a thread idle for longer than the idle time ends. A
// fixed-size pool would deadlock when blocking jobs wait for asynchronous work that itself needs
// blocking threads. A job wakes the thread that went idle last: its caches and its processor are
// still warm, and under a steady trickle of jobs the threads idle longest time out and end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tolvane::platform::runtime::internal {

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  // `on_thread_start` runs first on every new thread (names it, marks its role).
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout,
               std::function<void()> on_thread_start);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`; false (and `job` dropped) once the pool is shut down, or when no thread can be
  // started and none runs. Any thread.
  bool submit(Job job);

  // Drops the queued jobs, waits for the running ones and joins every thread. Not from a thread
  // of this pool.
  void shutdown();

  // Threads alive now, busy or idle.
  [[nodiscard]] std::size_t thread_count() const;

 private:
  // How one idle thread is woken: each waits on its own, so that a job wakes the chosen one.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
  };

  void run();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  const std::function<void()> on_thread_start_;

  mutable std::mutex mutex_;
  std::condition_variable all_exited_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  // The idle threads, the one that went idle last at the back. Shared with the waker, which
  // notifies after unlocking, when the thread may already have moved on.
  std::vector<std::shared_ptr<Sleeper>> idle_;
  bool stopping_ = false;
  std::unordered_map<std::thread::id, std::thread> running_;
  // Threads that ended and wait to be joined by the next submit or by shutdown.
  std::vector<std::thread> exited_;
};

}  // namespace tolvane::platform::runtime::internal
