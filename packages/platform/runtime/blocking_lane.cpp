#include "platform/runtime/blocking_lane.hpp"

#include <algorithm>
#include <vector>

namespace tolvane::platform::runtime::internal {

namespace {

bool same_runtime(const std::weak_ptr<Runtime>& a, const std::weak_ptr<Runtime>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Holds one place of the lane on a blocking thread: runs its job, then the next ones queued for
// the same runtime. Destroyed unrun, its runtime refused or dropped it (shutting down): the
// lane's other jobs for that runtime are dropped with it and the place passes on.
class Drain {
 public:
  Drain(std::shared_ptr<LaneState> lane, LaneState::Entry entry)
      : lane_(std::move(lane)), entry_(std::move(entry)) {}
  Drain(Drain&& other) noexcept = default;
  Drain& operator=(Drain&&) = delete;
  ~Drain() {
    if (lane_ && entry_.job) lane_->drop_unrun(std::move(entry_));
  }

  void operator()() {
    Runtime* here = Runtime::current();
    for (;;) {
      entry_.job->run();
      std::optional<LaneState::Entry> next = lane_->pass_on(*entry_.ticket);
      entry_.job->deliver();
      entry_.job.reset();
      if (!next) break;
      // A runtime shutting down takes no further job here; start() hands it over, to be refused.
      const bool stay = same_runtime(next->runtime, entry_.runtime) && here != nullptr &&
                        here->parking_lot()->run_if_open([] {});
      if (stay) {
        entry_ = std::move(*next);
        continue;
      }
      lane_->start(std::move(*next));
      break;
    }
    lane_.reset();
  }

 private:
  std::shared_ptr<LaneState> lane_;
  LaneState::Entry entry_;
};

}  // namespace

LaneStay::~LaneStay() {
  lane_->leave(ticket_);
}

LaneStay LaneState::enter(Runtime& runtime, std::unique_ptr<LaneJob> job) {
  auto ticket = std::make_shared<LaneTicket>();
  Entry entry{runtime.weak_from_this(), std::move(job), ticket};
  {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
      queue_.push_back(std::move(entry));
      return LaneStay(shared_from_this(), std::move(ticket));
    }
    ++running_;
    ticket->stage = LaneTicket::Stage::Running;
  }
  start(std::move(entry));
  return LaneStay(shared_from_this(), std::move(ticket));
}

void LaneState::leave(const std::shared_ptr<LaneTicket>& ticket) {
  std::optional<Entry> removed;
  std::optional<Entry> next;
  {
    std::lock_guard lock(mutex_);
    if (ticket->stage == LaneTicket::Stage::Queued) {
      auto it = std::find_if(queue_.begin(), queue_.end(),
                             [&](const Entry& entry) { return entry.ticket == ticket; });
      if (it != queue_.end()) {
        removed = std::move(*it);
        queue_.erase(it);
      }
    } else if (ticket->stage == LaneTicket::Stage::Running) {
      next = next_locked();
    }
    ticket->stage = LaneTicket::Stage::Left;
  }
  // Outside the lock: dropping a job completes its handle, which may run code.
  removed.reset();
  if (next) start(std::move(*next));
}

std::size_t LaneState::available() {
  std::lock_guard lock(mutex_);
  return limit_ - running_;
}

std::optional<LaneState::Entry> LaneState::pass_on(LaneTicket& ticket) {
  std::lock_guard lock(mutex_);
  if (ticket.stage != LaneTicket::Stage::Running) return std::nullopt;
  ticket.stage = LaneTicket::Stage::Done;
  return next_locked();
}

void LaneState::start(Entry entry) {
  // The thread's own runtime is used as it is, never by a handle that could end up the last one.
  Runtime* current = Runtime::current();
  std::shared_ptr<Runtime> held;
  Runtime* runtime = nullptr;
  if (current != nullptr && same_runtime(entry.runtime, current->weak_from_this())) {
    runtime = current;
  } else {
    held = entry.runtime.lock();
    runtime = held.get();
  }
  if (runtime == nullptr) {
    drop_unrun(std::move(entry));
    return;
  }
  // Refused, the drain is dropped unrun, and it passes the place on.
  (void)runtime->submit_blocking(Drain(shared_from_this(), std::move(entry)));
}

void LaneState::drop_unrun(Entry entry) {
  std::vector<Entry> dropped;
  std::optional<Entry> next;
  {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (same_runtime(it->runtime, entry.runtime)) {
        it->ticket->stage = LaneTicket::Stage::Left;
        dropped.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    if (entry.ticket->stage == LaneTicket::Stage::Running) {
      entry.ticket->stage = LaneTicket::Stage::Done;
      next = next_locked();
    }
  }
  entry.job.reset();
  dropped.clear();
  // The next job belongs to another runtime, so this goes at most as deep as there are runtimes.
  if (next) start(std::move(*next));
}

std::optional<LaneState::Entry> LaneState::next_locked() {
  if (queue_.empty()) {
    --running_;
    return std::nullopt;
  }
  Entry next = std::move(queue_.front());
  queue_.pop_front();
  next.ticket->stage = LaneTicket::Stage::Running;
  return next;
}

}  // namespace tolvane::platform::runtime::internal
