/*
 * Runs one open comic: it starts the background work, takes in the answers and passes each frame
 * on to the drawing code. Opening asks for the chapter names; their answer picks a chapter and
 * asks for its layout, whose pages in turn start the preloads. Tasks hold shared handles and a
 * channel sender instead of the view, and their answers reach its state when update or render
 * drains the channel. Generations, chapter names and texture keys tell late answers from current
 * ones. Drawing can request a close, which update carries out; wait_closed then waits for its
 * background part.
 */
#include "ui/reader/reader_view.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <type_traits>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/logging/log.hpp"
#include "platform/logging/panic.hpp"
#include "ui/reader/page_menu.hpp"
#include "ui/reader/paper_textures.hpp"
#include "ui/reader/reader_window.hpp"
#include "ui/reader/render.hpp"
#include "ui/reader/settings_changes.hpp"

namespace tolvane::ui::reader {
namespace {

using platform::runtime::Task;
using persistence::settings::ReaderSettings;
using persistence::settings::ReadingMode;

// What the reader says of a comic whose listing threw `failure`.
core::services::ComicUnavailable listing_threw(const domain::entities::Comic& comic,
                                               std::string failure) {
  return {.reason = core::services::UnavailableReason::kOther,
          .name = comic.name,
          .location = {},
          .cause = std::move(failure)};
}

platform::runtime::Task<void> chapters_task(domain::entities::Comic comic,
                                            ReaderTaskContext context) {
  ChaptersLoaded loaded;
  try {
    loaded.chapters = co_await context.app_state->reader_service().get_chapters(comic);
  } catch (...) {
    // The reader still leaves its opening state: with the failure's text.
    loaded.chapters = {""};
    loaded.unavailable = listing_threw(comic, platform::logging::log_panic(std::current_exception()));
  }
  context.answer(std::move(loaded));
}

// Why no page of the comic was found: the failure classified against the comic's source row,
// read on the blocking pool.
platform::runtime::Task<core::services::ComicUnavailable> unavailable_of(
    domain::entities::Comic comic, domain::vfs::VfsError error,
    std::shared_ptr<core::state::AppState> app_state) {
  auto lookup = [app_state, id = comic.source_id] {
    return app_state->reader_service().source_repo().get_by_id(id);
  };
  auto source = co_await platform::runtime::spawn_blocking(std::move(lookup));
  // When the blocking read yields nothing, the failure is classified without a source row instead
  // of being raised again.
  co_return core::services::comic_unavailable(comic, source ? *source : std::nullopt, error);
}

platform::runtime::Task<void> load_layout_task(domain::entities::Comic comic, std::string chapter,
                                               std::uint64_t generation,
                                               core::services::LayoutSwitches switches,
                                               ReaderTaskContext context) {
  // Generation and chapter are filled in before anything can throw, so a failed load also carries
  // what handle_event needs to match it to the current request.
  LayoutLoaded loaded{generation, chapter, {}, std::nullopt};
  try {
    infrastructure::layout::BookLayout layout =
        co_await context.app_state->reader_service().get_layout(comic, chapter, switches);
    loaded.pages = std::move(layout.pages);
    // A chapter that is empty without a listing error leaves `unavailable` unset, which keeps "no
    // pages" apart from "could not be listed".
    if (loaded.pages.empty() && layout.listing_error) {
      loaded.unavailable =
          co_await unavailable_of(comic, std::move(*layout.listing_error), context.app_state);
    }
  } catch (...) {
    // The reader still leaves its loading state: with no pages and the failure's text.
    loaded.unavailable = listing_threw(comic, platform::logging::log_panic(std::current_exception()));
  }
  context.answer(std::move(loaded));
}

// Drops the cached index of the comic's container, so that the next opening reads it afresh.
platform::runtime::Task<void> close_comic_task(std::string comic_id,
                                               std::shared_ptr<core::state::AppState> app_state) {
  // The task has only the id, so the comic is looked up here, on the blocking pool; one no longer
  // in the repository has no container to drop.
  auto resolve = [app_state, comic_id]() -> std::optional<domain::vfs::VfsUri> {
    const std::optional<domain::entities::Comic> comic = app_state->comic_repo().get_by_id(comic_id);
    if (!comic) return std::nullopt;
    return app_state->reader_service().resolve_uri(*comic);
  };
  auto resolving = platform::runtime::spawn_blocking(std::move(resolve));
  auto resolved = co_await std::move(resolving);
  // Two levels of absence: the outer one means the blocking job gave no result, the inner one that
  // the comic was not found.
  if (!resolved || !*resolved) co_return;
  // The next opening counts its saved password's use again.
  if (const auto& passwords = app_state->password_service()) {
    passwords->end_opening((**resolved).to_string());
  }
  co_await infrastructure::vfs::invalidate_container_cache(
      std::move(**resolved), *app_state->reader_service().registry());
}

}  // namespace

// The flag is set under the mutex so that a waiter cannot test it, find it false and then miss the
// notification before it sleeps.
void ReaderView::Closing::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
}

bool ReaderView::Closing::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and a finish that came before the wait. The result is
  // false only if the deadline passes with the close still unfinished.
  return finished_.wait_until(lock, deadline, [this] { return done_; });
}

platform::runtime::Task<void> ReaderView::close_and_signal(
    std::string comic_id, std::shared_ptr<core::state::AppState> app_state,
    std::shared_ptr<Closing> closing) {
  try {
    co_await close_comic_task(std::move(comic_id), std::move(app_state));
  } catch (...) {
    platform::logging::log_panic(std::current_exception());
  }
  // Reached after a failure as well, since the exception ends in the handler above; otherwise
  // wait_closed would sit out its whole deadline.
  closing->finish();
}

ReaderEnvironment program_reader_environment(const shell::RepaintHandle& repaint) {
  ReaderEnvironment environment;
  environment.repaint.now = [repaint] { repaint.request_repaint(); };
  environment.repaint.after = [repaint](std::chrono::steady_clock::duration delay) {
    repaint.request_repaint_after(delay);
  };
  environment.repaint.of = [repaint](std::uint64_t window) { repaint.request_repaint_of(window); };
  environment.repaint.of_after = [repaint](std::uint64_t window,
                                           std::chrono::steady_clock::duration delay) {
    repaint.request_repaint_of_after(window, delay);
  };
  const char* profile = std::getenv("TOLVANE_PROFILE");
  // Only the exact value "1" turns profiling on; "true" or an empty value does not. The null test
  // comes first because a string_view must not be built from a null pointer.
  environment.profiling = profile != nullptr && std::string_view(profile) == "1";
  return environment;
}

// Members are initialised in the order of their declaration, not of this list: comic_id_ must be
// declared before answer_surface_, which reads it, and both texture caches before environment_,
// which moves from the parameter they read. The channel's two ends come from a single call, so
// they start as null and are filled in the body.
ReaderView::ReaderView(std::shared_ptr<core::state::AppState> app_state_in,
                       std::shared_ptr<platform::runtime::Runtime> runtime_in,
                       std::string comic_id, ReaderEnvironment environment)
    : page_textures(environment.now),
      bookmark_textures(environment.now),
      event_sender(nullptr),
      app_state(std::move(app_state_in)),
      runtime(std::move(runtime_in)),
      comic_id_(std::move(comic_id)),
      answer_surface_(std::make_shared<std::atomic<std::uint64_t>>(
          shell::reader_window_id(comic_id_))),
      environment_(std::move(environment)),
      events_(nullptr) {
  auto [sender, receiver] = platform::runtime::make_channel<ReaderEvent>();
  event_sender = std::move(sender);
  events_ = std::move(receiver);
  const Clock::time_point now = environment_.now();
  reading_started_at = now;
  page_changed_at = now;
  // Set one second back, so that a reader that has just opened does not look as if the wheel had
  // just been turned.
  last_wheel_at = now - std::chrono::seconds(1);
  anim_started_at = now;
  resize_settle_at = now;
  profiling = environment_.profiling;
}

std::unique_ptr<ReaderView> ReaderView::open(std::shared_ptr<core::state::AppState> app_state,
                                             std::shared_ptr<platform::runtime::Runtime> runtime,
                                             std::string comic_id,
                                             textures::TextureContext& textures,
                                             ReaderEnvironment environment) {
  std::unique_ptr<ReaderView> view(new ReaderView(std::move(app_state), std::move(runtime),
                                                  std::move(comic_id), std::move(environment)));
  view->comic = view->app_state->comic_repo().get_by_id(view->comic_id_);
  if (auto shared = view->app_state->settings().lock()) {
    view->settings = (**shared).reader;
  } else {
    view->settings = ReaderSettings::defaults();
  }
  // The stored page is taken over unchecked, as the page count is not known yet; take_layout
  // clamps it once the layout is there.
  view->current_page = view->comic ? static_cast<std::int32_t>(view->comic->current_page) : 0;
  view->register_paper_textures(textures);
  // Without a comic no task starts, so neither chapters nor a layout are ever asked for and the
  // view stays without pages.
  if (view->comic) view->runtime->spawn(chapters_task(*view->comic, view->task_context()));
  return view;
}

std::unique_ptr<ReaderView> ReaderView::open(
    const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime, const std::string& comic_id,
    shell::Frame& frame) {
  return open(app_state, runtime, comic_id, frame.textures(),
              program_reader_environment(frame.repaint()));
}

ReaderView::~ReaderView() { close(); }

void ReaderView::set_embedded(bool embedded) {
  if (embedded == embedded_) return;
  embedded_ = embedded;
  // Running tasks share this atomic, so their answers ask for a frame of the window the reader has
  // moved to.
  answer_surface_->store(own_surface());
  platform::logging::log_debug(kReaderTarget, "reader window mode changed embedded={} comic={}",
                               embedded, comic_id_);
}

ReaderTaskContext ReaderView::task_context() const {
  // An answer asks for a frame of the window the reader draws in, whose pass drains the
  // channel: a reader in its own window does not redraw the main one for each of them.
  ReaderRepaint repaint = environment_.repaint;
  if (repaint.of) {
    // The surface is read when the task answers, not when it is made. The lambda captures the
    // shared atomic and not the view, which may be gone by then.
    repaint.now = [of = repaint.of, surface = answer_surface_] { of(surface->load()); };
  }
  return {app_state, runtime, event_sender, std::move(repaint), environment_.sleep_for};
}

std::optional<std::uint32_t> ReaderView::chapter_position() const {
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    if (chapters[i] == current_chapter) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

void ReaderView::register_paper_textures(textures::TextureContext& textures) {
  for (const PaperImage& paper : paper_images()) {
    page_textures.upload(textures, paper_texture_key(paper.name), paper.image);
  }
}

// With a null `keep` every request is stopped. Entries stay in upscale_stops until the task's own
// answer arrives and take_page_image erases them, so the map is not changed while this loop runs
// over it.
void ReaderView::stop_upscaling(const KeySet* keep) {
  for (auto& [key, stop] : upscale_stops) {
    if (keep == nullptr || !keep->contains(key)) (void)stop.request_stop();
  }
}

// The papers are uploaded once, when the reader opens, and page answers do not bring them back, so
// they have to survive the clearing.
void ReaderView::clear_page_textures() {
  KeySet paper;
  for (std::string_view name : kPaperTextureNames) paper.insert(paper_texture_key(name));
  page_textures.retain_keys(paper);
}

void ReaderView::read_chapter_bookmarks() {
  chapter_bookmarks =
      app_state->bookmark_service().bookmark_repo().get_by_chapter(comic_id_, current_chapter);
}

void ReaderView::repaint_own_surface() const {
  if (!environment_.repaint.of) return;
  environment_.repaint.of(own_surface());
}

void ReaderView::repaint_own_surface_after(Clock::duration delay) const {
  if (!environment_.repaint.of_after) return;
  environment_.repaint.of_after(own_surface(), delay);
}

std::uint64_t ReaderView::own_surface() const {
  return embedded_ ? shell::kMainWindowId : shell::reader_window_id(comic_id_);
}

bool ReaderView::update(shell::Frame& main_frame) {
  return update(main_frame.textures(), main_frame.gui());
}

bool ReaderView::update(textures::TextureContext& textures,
                        std::optional<widgets::MenuWindow> window) {
  if (poll_events(textures)) repaint_own_surface();
  if (progress_save_at && environment_.now() >= *progress_save_at) progress_save_at.reset();
  drop_dismissed_page_menu(*this);
  window_handle = window;
  // Drawing only sets close_requested; the close itself waits for this pass, when render_reader is
  // not in the middle of using the view. The false returned afterwards tells the caller that the
  // reader is finished.
  if (close_requested) close();
  return !closed;
}

void ReaderView::render(shell::Frame& frame, const theme::ThemePalette& palette) {
  const Clock::time_point started = environment_.now();
  poll_events(frame.textures());
  focused = frame.platform_window().focused();
  // An embedded reader draws in the main window, whose close request is not a request to close the
  // reader.
  if (!embedded_ && frame.close_requested()) close_requested = true;
  window_handle = frame.gui();
  try {
    render_reader(*this, frame, palette);
  } catch (...) {
    // This reader closes; the other windows go on. The frame's windows and stacks are closed
    // as far as the failed drawing left them open.
    platform::logging::log_panic(std::current_exception());
    ImGui::ErrorCheckEndFrameRecover(nullptr);
    close_requested = true;
    if (!embedded_) frame.platform_window().close();
  }
  // The main window's pass closes readers: without input in it that pass would not come.
  if (close_requested && !embedded_ && environment_.repaint.now) environment_.repaint.now();
  render_time_ = environment_.now() - started;
}

shell::ReaderWindow ReaderView::window() const { return reader_viewport_builder(*this); }

// Drains the channel completely, so several answers cost one pass. The result tells update whether
// a new frame is due; render ignores it because it is about to draw anyway.
bool ReaderView::poll_events(textures::TextureContext& textures) {
  page_textures.poll(textures);
  bookmark_textures.poll(textures);
  bool handled = false;
  while (std::optional<ReaderEvent> event = events_.try_recv()) {
    handle_event(std::move(*event), textures);
    handled = true;
  }
  return handled;
}

void ReaderView::handle_event(ReaderEvent event, textures::TextureContext& textures) {
  std::visit(
      [&](auto& answer) {
        using Event = std::decay_t<decltype(answer)>;
        if constexpr (std::is_same_v<Event, ChaptersLoaded>) {
          chapters = std::move(answer.chapters);
          // Stops before a chapter is chosen: layout_loading has to be cleared here, since no
          // layout answer will follow to do it.
          if (answer.unavailable) {
            unavailable = std::move(answer.unavailable);
            layout_loading = false;
            return;
          }
          const std::uint32_t stored = comic ? comic->current_chapter : 0;
          current_chapter.clear();
          // Index 0 counts as nothing stored, as does an index past the end; both fall back to the
          // first named chapter. With {"", "One"} and 0 stored, "One" opens; with {""} alone,
          // current_chapter stays empty and the layout is asked for under that name.
          if (stored != 0 && stored < chapters.size()) {
            current_chapter = chapters[stored];
          } else {
            for (const std::string& name : chapters) {
              if (!name.empty()) {
                current_chapter = name;
                break;
              }
            }
          }
          // Both calls read current_chapter, so they must come after the choice above.
          read_chapter_bookmarks();
          load_layout();
        } else if constexpr (std::is_same_v<Event, LayoutLoaded>) {
          // A later load_layout makes earlier requests stale: if generation 4 was asked for while
          // 3 was under way, the answer to 3 is dropped here and layout_loading stays set until 4
          // arrives.
          if (answer.generation != layout_generation || answer.chapter != current_chapter) return;
          unavailable = std::move(answer.unavailable);
          take_layout(std::move(answer.pages));
        } else if constexpr (std::is_same_v<Event, ImageDecoded>) {
          take_page_image(std::move(answer), textures);
        } else if constexpr (std::is_same_v<Event, PreloadDone>) {
          // Margins have their own generation, apart from the layout's. Those that pass are merged
          // by page index, so a newer measurement replaces the older one and other pages keep
          // theirs.
          if (answer.generation != preload_generation || answer.chapter != current_chapter) return;
          for (const core::services::PageMargins& page : answer.margins) {
            page_margins.insert_or_assign(page.index, page.margins);
          }
        } else if constexpr (std::is_same_v<Event, BookmarksChanged>) {
          read_chapter_bookmarks();
        } else {
          notice = std::move(answer.text);
        }
      },
      event);
}

void ReaderView::take_layout(std::vector<PageEntry> layout_pages) {
  layout_loading = false;
  // Reading time starts with the first page shown, not with the loading before it.
  if (pages.empty()) reading_started_at = environment_.now();
  // Replaced only after the test above, which asks whether the old list was empty. A reload with
  // pages already shown therefore does not restart the reading time.
  pages = std::move(layout_pages);
  requested_for.mode = kNoViewerPass;
  retained_for.mode = kNoViewerPass;
  // Must follow the new pages and precede any key made for them: whether a page is paired decides
  // its fitted box, and the box is part of its texture key.
  two_page_spreads = navigation::spread_page_counts(pages);
  if (pages.empty()) {
    current_page = 0;
  } else if (pending_chapter) {
    // The sign of pending_chapter gives the direction: going back lands on the last page, going
    // forward on the first. For a chapter of 20 pages, -1 gives page 19 and 1 gives page 0.
    current_page = *pending_chapter < 0 ? static_cast<std::int32_t>(pages.size() - 1) : 0;
  } else {
    // The same chapter may come back shorter, or the stored page may lie beyond its end: page 30
    // of a 12-page layout becomes 11.
    current_page = std::clamp(current_page, 0, static_cast<std::int32_t>(pages.size() - 1));
  }
  wide_second_half = false;
  pending_chapter.reset();
  // The page index can now mean another page, so the jump to it must not be animated as a turn.
  layout_refreshed = true;
  preload_pages();
  preload_margins();
  if (!pages.empty()) schedule_progress_save();
}

void ReaderView::take_page_image(ImageDecoded decoded, textures::TextureContext& textures) {
  const auto pending = pending_images.find(decoded.key);
  // Both records of the request are removed before its outcome is looked at, so that a stopped or
  // failed one does not leave its key marked as still under way.
  if (pending != pending_images.end()) pending_images.erase(pending);
  if (const auto stop = upscale_stops.find(decoded.key); stop != upscale_stops.end()) {
    upscale_stops.erase(stop);
  }
  // Stopped because it was no longer wanted: asked again if it is wanted after all.
  if (decoded.stopped) return;
  // Not an end in itself: the result still holds a picture, which goes on to be stored under the
  // enlarged page's key. The key is copied here because the branches below move it.
  if (decoded.upscale_failure) {
    platform::logging::log_warn(kReaderTarget, "Reader page shown plain: {}",
                                decoded.upscale_failure->cause);
    upscale_failures.insert_or_assign(decoded.key, std::move(*decoded.upscale_failure));
  }
  if (auto* error = std::get_if<PageImageError>(&decoded.result)) {
    platform::logging::log_warn(kReaderTarget, "Reader image decode failed: {}", error->message);
    failed_images.insert_or_assign(std::move(decoded.key), std::move(error->message));
  } else if (auto* animation = std::get_if<PageFrames>(&decoded.result)) {
    page_textures.insert_animation(textures, std::move(decoded.key), animation->frames);
  } else {
    const textures::ColorImage& image = std::get<PageImage>(decoded.result).image;
    // Measured before the upload, which moves the key away. Only pages on show count, since for a
    // preloaded page the time since the last page change would say nothing.
    if (profiling && shows_page_key(decoded.key)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          environment_.now() - page_changed_at);
      platform::logging::log_info(kReaderTarget, "page image ready in {} ms ({}x{})",
                                  elapsed.count(), image.width, image.height);
    }
    page_textures.upload(textures, std::move(decoded.key), image);
  }
}

// In double-page mode any page of the current spread counts: with pages 4 and 5 sharing a spread
// and 4 current, the key of 5 matches too. In the other modes only the current page does.
bool ReaderView::shows_page_key(std::string_view key) const {
  if (current_page < 0 || static_cast<std::size_t>(current_page) >= pages.size()) return false;
  const PageEntry& shown = pages[static_cast<std::size_t>(current_page)];
  if (settings.reading_mode != ReadingMode::Double) return page_texture_key(shown) == key;
  for (const PageEntry& page : pages) {
    if (page.spread == shown.spread && page_texture_key(page) == key) return true;
  }
  return false;
}

void ReaderView::load_layout() {
  if (!comic) return;
  // Raised before the task is started, which takes the new number with it; from here on, answers
  // to earlier requests no longer match.
  ++layout_generation;
  layout_loading = true;
  const core::services::LayoutSwitches switches{
      settings.add_blank_first_page, settings.trim_white_borders, settings.auto_page_fill};
  runtime->spawn(
      load_layout_task(*comic, current_chapter, layout_generation, switches, task_context()));
}

void ReaderView::apply_settings(const ReaderSettings& old) {
  const bool layout = layout_changed(old, settings);
  const bool upscale = upscale_changed(old, settings);
  const auto& upscaler = app_state->upscale_service();
  // Turning upscaling off takes precedence: if the strategy changed as well, only the release is
  // submitted. It runs on the blocking pool, with its own copy of the service handle, so the frame
  // does not wait for it.
  if (old.upscale_enabled && !settings.upscale_enabled) {
    (void)runtime->submit_blocking([upscaler] { upscaler->release_gpu(); });
  } else if (old.upscale_strategy != settings.upscale_strategy) {
    upscaler->clear_cache();
  }
  if (upscale) {
    stop_upscaling();
    KeySet keep;
    for (std::string_view name : kPaperTextureNames) keep.insert(paper_texture_key(name));
    // The plain pages already made stay: upscaling shows them until their enlargements come.
    if (settings.upscale_enabled && !layout) {
      for (const PageEntry& page : pages) keep.insert(plain_page_key(page));
    }
    page_textures.retain_keys(keep);
    // Failures noted under the old upscale settings are forgotten, so that they do not hold back
    // pages asked for under the new ones.
    failed_images.clear();
    upscale_failures.clear();
  }
  requested_for.mode = kNoViewerPass;
  retained_for.mode = kNoViewerPass;
  layout_refreshed = true;
  // Only the keys this change touched: a whole copy would revert what another reader or the
  // settings page changed since this reader opened.
  (void)runtime->submit_blocking([state = app_state, old, changed = settings] {
    // The lock's result lives only as long as this statement, so the shared settings are no longer
    // held when save_settings runs.
    if (auto shared = state->settings().lock()) apply_changed_keys((**shared).reader, old, changed);
    (void)core::state::save_settings(*state);
  });
  if (layout) load_layout();
}

std::string ReaderView::page_texture_key(const PageEntry& page) const {
  // The qualifier is needed: inside the class the plain name finds this member, which hides the
  // free function.
  return reader::page_texture_key(page, settings, target_size, two_page_spreads);
}

std::string ReaderView::plain_page_key(const PageEntry& page) const {
  return reader::plain_page_texture_key(page, settings, target_size, two_page_spreads);
}

// `position` must be below pages.size(); it is not checked. The reference points into the memo,
// whose few entries are reused, so it should not be kept across later calls.
const std::string& ReaderView::drawn_page_key(std::size_t position) const {
  return drawn_keys_.key(pages[position], position, settings, target_size, two_page_spreads);
}

void ReaderView::close() {
  if (closed) return;
  // Set before the work, so that the destructor's call after an earlier close, even one that
  // failed halfway, does nothing.
  closed = true;
  // The destructor comes through here, and an exception leaving a destructor would end the
  // program.
  try {
    stop_upscaling();
    close_reading();
    app_state->reader_service().layout_cache()->invalidate_all();
    app_state->upscale_service()->clear_cache();
    // Made before the task is spawned because both share it: the task can still signal after the
    // view is destroyed.
    closing_ = std::make_shared<Closing>();
    const auto closing = runtime->spawn(close_and_signal(comic_id_, app_state, closing_));
    // A runtime that has shut down refuses the task at once: nothing is left to wait for.
    if (closing.is_finished()) closing_->finish();
  } catch (...) {
    platform::logging::log_panic(std::current_exception());
  }
}

bool ReaderView::wait_closed(Clock::time_point deadline) {
  // Without a Closing no background part was begun, either because close has not run or because it
  // failed before this point, so there is nothing to wait for.
  if (!closing_) return true;
  return closing_->wait_until(deadline);
}

}  // namespace tolvane::ui::reader
