#include "platform/logging/internal/dispatch.hpp"

#include <algorithm>
#include <atomic>

#include "platform/logging/internal/daily_log_file.hpp"
#include "platform/logging/log.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::platform::logging {

namespace internal {

struct CaptureState {
  explicit CaptureState(LevelFilter filter_in) : filter(std::move(filter_in)) {}
  const LevelFilter filter;
  std::mutex mutex;
  std::vector<std::string> lines;
};

namespace {

struct Dispatch {
  std::shared_ptr<const Subscriber> subscriber;
  std::vector<std::shared_ptr<CaptureState>> captures;

  [[nodiscard]] bool subscriber_enabled(Level level, std::string_view target) const noexcept {
    return subscriber && subscriber->filter.enabled(level, target);
  }
};

struct Global {
  std::mutex update_mutex;  // serialises replacements of `current`
  std::atomic<std::shared_ptr<const Dispatch>> current{std::make_shared<const Dispatch>()};
  // Bumped after each replacement; lets threads keep their own copy of `current` until then.
  std::atomic<std::uint64_t> generation{1};
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Global& global() {
  static Global* instance = new Global;
  return *instance;
}

// Loading the shared pointer itself takes a lock and two reference-count updates on a line
// every thread shares; a call that only asks whether a target is enabled should cost less.
struct ThreadCache {
  std::shared_ptr<const Dispatch> dispatch;
  std::uint64_t generation = 0;
  ~ThreadCache();
};
thread_local bool t_cache_gone = false;
thread_local ThreadCache t_cache;
ThreadCache::~ThreadCache() {
  t_cache_gone = true;
}

// The current dispatch, kept alive by the returned pointer or by the thread's cache until the
// thread's next call. `pinned` is filled only when the cache is gone (thread exit).
const Dispatch& current_dispatch(std::shared_ptr<const Dispatch>& pinned) {
  Global& g = global();
  if (t_cache_gone) {
    pinned = g.current.load();
    return *pinned;
  }
  std::uint64_t generation = g.generation.load(std::memory_order_acquire);
  if (generation != t_cache.generation) {
    t_cache.dispatch = g.current.load();
    t_cache.generation = generation;
  }
  return *t_cache.dispatch;
}

template <typename Change>
void update(Change change) {
  Global& g = global();
  std::lock_guard lock(g.update_mutex);
  auto next = std::make_shared<Dispatch>(*g.current.load());
  change(*next);
  Level most = next->subscriber ? next->subscriber->filter.max_level() : Level::Off;
  for (const auto& capture : next->captures) most = std::max(most, capture->filter.max_level());
  g.current.store(std::move(next));
  g.generation.fetch_add(1, std::memory_order_release);
  detail::max_level.store(static_cast<std::uint8_t>(most), std::memory_order_relaxed);
}

}  // namespace

void Console::write(std::string_view line) noexcept {
  std::lock_guard lock(mutex_);
  write_all(fd_, line);
}

void install_subscriber(std::shared_ptr<const Subscriber> subscriber) {
  update([&](Dispatch& next) { next.subscriber = std::move(subscriber); });
}

void flush_file_output(std::chrono::milliseconds timeout) noexcept {
  auto current = global().current.load();
  if (current->subscriber && current->subscriber->file) {
    (void)current->subscriber->file->flush(timeout);
  }
}

}  // namespace internal

namespace detail {

bool target_enabled(Level level, std::string_view target) noexcept {
  std::shared_ptr<const internal::Dispatch> pinned;
  const internal::Dispatch& current = internal::current_dispatch(pinned);
  if (current.subscriber_enabled(level, target)) return true;
  return std::any_of(current.captures.begin(), current.captures.end(),
                     [&](const auto& capture) { return capture->filter.enabled(level, target); });
}

void emit(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    std::shared_ptr<const internal::Dispatch> pinned;
    const internal::Dispatch& current = internal::current_dispatch(pinned);
    bool to_outputs = current.subscriber_enabled(level, target);
    bool to_captures =
        std::any_of(current.captures.begin(), current.captures.end(),
                    [&](const auto& capture) { return capture->filter.enabled(level, target); });
    if (!to_outputs && !to_captures) return;

    std::string escaped;
    escaped.reserve(message.size());
    internal::append_escaped(escaped, message);

    if (to_outputs) {
      const internal::Subscriber& subscriber = *current.subscriber;
      auto now = subscriber.clock ? subscriber.clock() : std::chrono::system_clock::now();
      std::string plain = internal::event_line(now, level, target, escaped, internal::Colour::Off);
      if (subscriber.console) {
        if (subscriber.console->colour() == internal::Colour::On) {
          subscriber.console->write(
              internal::event_line(now, level, target, escaped, internal::Colour::On));
        } else {
          subscriber.console->write(plain);
        }
      }
      if (subscriber.file) (void)subscriber.file->push(internal::utc_day(now), std::move(plain));
    }
    if (to_captures) {
      std::string line;
      line.reserve(escaped.size() + target.size() + 8);
      line += internal::level_label(level);
      line += ' ';
      line += target;
      line += ": ";
      line += escaped;
      for (const auto& capture : current.captures) {
        if (!capture->filter.enabled(level, target)) continue;
        std::lock_guard lock(capture->mutex);
        capture->lines.push_back(line);
      }
    }
  } catch (...) {
    // An event that cannot be formatted or stored (out of memory) is lost.
  }
}

void emit_formatted(Level level, std::string_view target, fmt::string_view format,
                    fmt::format_args args) noexcept {
  try {
    emit(level, target, fmt::vformat(format, args));
  } catch (const std::exception& error) {
    // A bad format string or a throwing formatter: keep a trace of the event rather than none.
    emit(level, target, fmt::format("<log formatting failed: {}>", error.what()));
  } catch (...) {
  }
}

}  // namespace detail

LogCapture::LogCapture(std::string_view filter)
    : state_(std::make_shared<internal::CaptureState>(
          internal::LevelFilter::parse(filter).value_or(internal::LevelFilter(Level::Info)))) {
  internal::update([&](internal::Dispatch& next) { next.captures.push_back(state_); });
}

LogCapture::~LogCapture() {
  internal::update([&](internal::Dispatch& next) { std::erase(next.captures, state_); });
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(std::string_view text) const {
  return count(text) > 0;
}

std::size_t LogCapture::count(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->lines.begin(), state_->lines.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace tolvane::platform::logging
