#pragma once

// Test support for the reader window without a window: a library of its own over the comics of
// the generated fixtures' reader/ folder, a runtime, readers opened with a texture context
// without a GPU, one hand-moved clock, a gate in place of the reader's 300 ms sleeps, counted
// repaint requests and counted provider calls.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/testing/app_state_test_home.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/fake_texture_context.hpp"

namespace tolvane::ui::testing {

// While held, every open that begins waits before it reaches the provider, until released.
class OpenHold {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Lets the waiting opens and every later one through.
  void release() {
    std::vector<platform::runtime::OneshotSender<bool>> woken;
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      woken.swap(waiting_);
    }
    for (auto& sender : woken) sender.send(true);
  }
  [[nodiscard]] std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  platform::runtime::Task<void> pass() {
    std::optional<platform::runtime::OneshotReceiver<bool>> wait = enter();
    if (wait) (void)co_await wait->receive();
  }

 private:
  // Where a held open waits; none while not held.
  std::optional<platform::runtime::OneshotReceiver<bool>> enter() {
    std::lock_guard lock(mutex_);
    if (!held_) return std::nullopt;
    auto [sender, receiver] = platform::runtime::make_oneshot<bool>();
    waiting_.push_back(std::move(sender));
    return std::move(receiver);
  }

  mutable std::mutex mutex_;
  bool held_ = false;
  std::vector<platform::runtime::OneshotSender<bool>> waiting_;
};

// Calls of one scheme's provider, counted, with the opens under way at one time.
struct ProviderCalls {
  std::atomic<int> lists{0};
  std::atomic<int> opens{0};
  std::atomic<int> headers{0};
  std::atomic<int> invalidations{0};
  // Opens begun and not yet answered, and the most there were at once.
  std::atomic<int> opening{0};
  std::atomic<int> most_opening{0};
  OpenHold hold;

  [[nodiscard]] int total() const { return lists + opens + headers + invalidations; }
};

// The provider registered before, with its calls counted.
class CountedProvider final : public domain::vfs::VfsProvider {
 public:
  CountedProvider(std::shared_ptr<domain::vfs::VfsProvider> inner, ProviderCalls& calls)
      : inner_(std::move(inner)), calls_(calls) {}
  std::string_view scheme() const override { return inner_->scheme(); }
  domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override {
    ++calls_.lists;
    return inner_->list(std::move(uri));
  }
  bool preserves_order() const override { return inner_->preserves_order(); }
  domain::vfs::Task<
      domain::vfs::VfsResult<std::vector<std::pair<domain::vfs::VfsUri, domain::vfs::VfsMetadata>>>>
  list_with_metadata(domain::vfs::VfsUri uri) const override {
    ++calls_.lists;
    return inner_->list_with_metadata(std::move(uri));
  }
  domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override {
    return inner_->metadata(std::move(uri));
  }
  domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override {
    return counted_open(inner_, std::move(uri), std::nullopt, calls_);
  }
  domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open_with_size_hint(
      domain::vfs::VfsUri uri, std::optional<domain::vfs::SizeHint> hint) const override {
    return counted_open(inner_, std::move(uri), hint, calls_);
  }
  domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      domain::vfs::VfsUri uri, std::size_t max_bytes) const override {
    ++calls_.headers;
    return inner_->read_header(std::move(uri), max_bytes);
  }
  domain::vfs::Task<void> invalidate(domain::vfs::VfsUri uri) const override {
    ++calls_.invalidations;
    return inner_->invalidate(std::move(uri));
  }
  bool can_handle(const domain::vfs::VfsUri& uri) const override {
    return inner_->can_handle(uri);
  }

 private:
  static domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> counted_open(
      std::shared_ptr<domain::vfs::VfsProvider> inner, domain::vfs::VfsUri uri,
      std::optional<domain::vfs::SizeHint> hint, ProviderCalls& calls) {
    ++calls.opens;
    const int now = ++calls.opening;
    int most = calls.most_opening.load();
    while (now > most && !calls.most_opening.compare_exchange_weak(most, now)) {
    }
    co_await calls.hold.pass();
    if (hint) {
      auto file = co_await inner->open_with_size_hint(std::move(uri), hint);
      --calls.opening;
      co_return file;
    }
    auto file = co_await inner->open(std::move(uri));
    --calls.opening;
    co_return file;
  }

  std::shared_ptr<domain::vfs::VfsProvider> inner_;
  ProviderCalls& calls_;
};

// A clock that stands still until the test moves it.
class ManualClock {
 public:
  using Clock = std::chrono::steady_clock;
  [[nodiscard]] std::function<Clock::time_point()> function() const {
    return [now = now_] { return Clock::time_point(Clock::duration(now->load())); };
  }
  [[nodiscard]] Clock::time_point now() const { return function()(); }
  void advance(Clock::duration by) { *now_ += by.count(); }

 private:
  // Far from the epoch, so that "a second before opening" is a time as well.
  std::shared_ptr<std::atomic<Clock::rep>> now_ = std::make_shared<std::atomic<Clock::rep>>(
      std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1000)).count());
};

// The reader's sleeps: each waits until the test opens the gate.
class SleepGate {
 public:
  using Sleeper = std::function<platform::runtime::Task<void>(std::chrono::steady_clock::duration)>;

  [[nodiscard]] Sleeper sleeper() const {
    return [state = state_](std::chrono::steady_clock::duration delay) { return wait(state, delay); };
  }
  // How many sleeps wait now.
  [[nodiscard]] std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size();
  }
  // Every delay asked for so far.
  [[nodiscard]] std::vector<std::chrono::steady_clock::duration> delays() const {
    std::lock_guard lock(state_->mutex);
    return state_->delays;
  }
  // Ends every sleep waiting now.
  void open() const {
    std::vector<platform::runtime::OneshotSender<bool>> woken;
    {
      std::lock_guard lock(state_->mutex);
      woken.swap(state_->waiting);
    }
    for (auto& sender : woken) sender.send(true);
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<platform::runtime::OneshotSender<bool>> waiting;
    std::vector<std::chrono::steady_clock::duration> delays;
  };
  static platform::runtime::Task<void> wait(std::shared_ptr<State> state,
                                            std::chrono::steady_clock::duration delay) {
    auto [sender, receiver] = platform::runtime::make_oneshot<bool>();
    {
      std::lock_guard lock(state->mutex);
      state->waiting.push_back(std::move(sender));
      state->delays.push_back(delay);
    }
    (void)co_await receiver.receive();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The repaint requests of the readers, counted.
struct RepaintLog {
  std::atomic<int> now{0};
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::duration> after;
  std::vector<std::uint64_t> windows;
  std::vector<std::pair<std::uint64_t, std::chrono::steady_clock::duration>> windows_after;

  [[nodiscard]] reader::ReaderRepaint repaint(const std::shared_ptr<RepaintLog>& self) const {
    return {[self] { ++self->now; },
            [self](std::chrono::steady_clock::duration delay) {
              std::lock_guard lock(self->mutex);
              self->after.push_back(delay);
            },
            [self](std::uint64_t window) {
              std::lock_guard lock(self->mutex);
              self->windows.push_back(window);
            },
            [self](std::uint64_t window, std::chrono::steady_clock::duration delay) {
              std::lock_guard lock(self->mutex);
              self->windows_after.emplace_back(window, delay);
            }};
  }
};

// One user with one library whose single source is the fixtures' reader/ folder.
class ReaderTestKit : public core::testing::AppStateTestHome {
 public:
  // `adjust` changes the settings the container starts with: the defaults under this HOME.
  explicit ReaderTestKit(std::function<void(persistence::settings::Settings&)> adjust = {}) {
    for (const char* scheme : {"local", "zip"}) {
      auto inner = registry_->get_provider(scheme);
      if (!inner) throw std::runtime_error("no provider for a reader fixture");
      registry_->register_provider(std::make_unique<CountedProvider>(*inner, calls_[scheme]));
    }
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    if (!runtime) throw std::runtime_error(runtime.error());
    runtime_ = std::move(*runtime);
    // Only now: the defaults name folders under the HOME the base has just set.
    persistence::settings::Settings settings = default_settings();
    if (adjust) adjust(settings);
    app_state_ = app_state(std::move(settings));
    source_ = domain::entities::Source::create("Reader", fixtures_folder());
    if (auto added = app_state_->source_service()->source_repo().add(source_); !added) {
      throw std::runtime_error("cannot add the reader fixtures' source: " + added.error());
    }
  }
  ~ReaderTestKit() { runtime_->shutdown(); }

  [[nodiscard]] static std::string fixtures_folder() {
    return std::string(TOLVANE_COMIC_FIXTURES_DIR) + "/reader";
  }

  // A comic of the source at `relative_path` (under reader/), stored with `name`; its id.
  std::string add_comic(const std::string& relative_path, const std::string& name,
                        std::uint32_t current_page = 0, std::uint32_t current_chapter = 0) {
    domain::entities::Comic comic =
        domain::entities::Comic::create(source_.id, relative_path, name);
    comic.current_page = current_page;
    comic.current_chapter = current_chapter;
    if (!app_state_->comic_repo().insert_many({comic})) {
      throw std::runtime_error("cannot store a reader fixture's comic");
    }
    return comic.id;
  }

  [[nodiscard]] reader::ReaderEnvironment environment() const {
    return {repaints_->repaint(repaints_), clock_.function(), gate_.sleeper(), false};
  }

  [[nodiscard]] std::unique_ptr<reader::ReaderView> open(const std::string& comic_id) {
    return reader::ReaderView::open(app_state_, runtime_, comic_id, textures_, environment());
  }

  // Runs frame steps until `done` holds; false after 10 s of real time.
  bool step_until(reader::ReaderView& view, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      (void)view.update(textures_, std::nullopt);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Frame steps until the reader shows a layout of its current chapter.
  bool step_until_read(reader::ReaderView& view) {
    return step_until(view, [&] { return !view.layout_loading && !view.pending_chapter; });
  }

  [[nodiscard]] const std::shared_ptr<core::state::AppState>& state() const { return app_state_; }
  [[nodiscard]] const std::shared_ptr<platform::runtime::Runtime>& runtime() const {
    return runtime_;
  }
  [[nodiscard]] FakeTextureContext& textures() { return textures_; }
  [[nodiscard]] ManualClock& clock() { return clock_; }
  [[nodiscard]] SleepGate& gate() { return gate_; }
  [[nodiscard]] RepaintLog& repaints() { return *repaints_; }
  [[nodiscard]] ProviderCalls& calls(const std::string& scheme) { return calls_[scheme]; }
  [[nodiscard]] const domain::entities::Source& source() const { return source_; }

 private:
  std::map<std::string, ProviderCalls> calls_;
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  std::shared_ptr<core::state::AppState> app_state_;
  domain::entities::Source source_;
  FakeTextureContext textures_;
  ManualClock clock_;
  SleepGate gate_;
  std::shared_ptr<RepaintLog> repaints_ = std::make_shared<RepaintLog>();
};

}  // namespace tolvane::ui::testing
