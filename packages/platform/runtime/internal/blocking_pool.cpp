#include "platform/runtime/internal/blocking_pool.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "platform/logging/log.hpp"
#include "platform/logging/panic.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::platform::runtime::internal {

using namespace tolvane::platform::logging;

namespace {
constexpr std::string_view kLogTarget = "tolvane_platform::runtime";

void join_all(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  threads.clear();
}
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                           std::function<void()> on_thread_start)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      idle_timeout_(idle_timeout),
      on_thread_start_(std::move(on_thread_start)) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

bool BlockingPool::submit(Job job) {
  std::vector<std::thread> finished;
  std::shared_ptr<Sleeper> woken;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    if (!idle_.empty()) {
      woken = std::move(idle_.back());
      idle_.pop_back();
      woken->woken = true;
    } else if (threads_ < max_threads_) {
      try {
        std::thread thread([this] { run(); });
        running_.emplace(thread.get_id(), std::move(thread));
        ++threads_;
      } catch (const std::system_error& error) {
        log_error(kLogTarget, "cannot start a blocking thread: {}", error.what());
        if (threads_ == 0) {
          job = std::move(queue_.back());
          queue_.pop_back();
          return false;
        }
      }
    }
    finished.swap(exited_);
  }
  // Woken after the unlock, so that the idle thread does not wake only to wait for the lock.
  if (woken) woken->wake.notify_one();
  join_all(finished);
  return true;
}

void BlockingPool::run() {
  try {
    if (on_thread_start_) on_thread_start_();
  } catch (...) {
    logging::log_panic(std::current_exception());
  }
  const auto sleeper = std::make_shared<Sleeper>();
  std::unique_lock lock(mutex_);
  // A thread goes idle only with the queue empty, and every job queued while one is idle wakes
  // one: a woken thread that finds its job taken by a busy one goes idle again.
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        logging::log_panic(std::current_exception());
      }
      job = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    sleeper->woken = false;
    idle_.push_back(sleeper);
    if (!sleeper->wake.wait_for(lock, idle_timeout_, [&] { return sleeper->woken; })) {
      std::erase(idle_, sleeper);
      break;
    }
  }
  --threads_;
  // Join the threads that ended before this one, so that at most one ended thread waits to be
  // joined while the pool is quiet.
  std::vector<std::thread> earlier;
  earlier.swap(exited_);
  auto self = running_.find(std::this_thread::get_id());
  exited_.push_back(std::move(self->second));
  running_.erase(self);
  if (threads_ == 0) all_exited_.notify_all();
  lock.unlock();
  join_all(earlier);
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    for (const std::shared_ptr<Sleeper>& sleeper : idle_) {
      sleeper->woken = true;
      sleeper->wake.notify_one();
    }
    idle_.clear();
  }
  // Dropping a job destroys what waits for it; that may run code, so never under the lock.
  dropped.clear();
  {
    std::unique_lock lock(mutex_);
    all_exited_.wait(lock, [this] { return threads_ == 0; });
    finished.swap(exited_);
  }
  join_all(finished);
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace tolvane::platform::runtime::internal
