/*
 * Runs the main window's frames in a fixed order: chrome, style, queued password requests, menu
 * choices, then drawing. In single-window mode an open reader takes the whole frame and the
 * library is drawn when there is none; otherwise the library comes first and the separate reader
 * windows after it. Readers are kept in `readers_` by comic id, and `active_reader_` names the one
 * to embed, which also takes password requests whose own reader is not open. Whoever removes
 * readers during a frame calls `readers_removed` once per batch, so the library sees its refresh
 * generation change.
 */
#include "ui/shell/app.hpp"

#include <imgui.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/logging/log.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/menus/dropdown_queue.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/shell/window_chrome.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::shell {
namespace {

constexpr std::string_view kLogTarget = "tolvane_ui::shell::app";

// How the widgets of `frame`'s window ask it for a later frame.
std::function<void(std::chrono::steady_clock::duration)> frame_after(const Frame& frame) {
  return [repaint = frame.repaint(), window = frame.window()](
             std::chrono::steady_clock::duration delay) {
    repaint.request_repaint_of_after(window, delay);
  };
}

using Clock = std::chrono::steady_clock;

// A menu id split at every "|".
std::vector<std::string_view> split_menu_id(std::string_view id) {
  // The parts are views into the characters of `id` and must not outlive them. "a||b" gives "a",
  // "" and "b", and an empty id gives one empty part, so the result is never empty.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = id.find('|', start);
    parts.push_back(id.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return parts;
    start = bar + 1;
  }
}

}  // namespace

std::array<float, 4> theme_clear_color(std::string_view theme, const Visuals& visuals) {
  const theme::SystemTheme active =
      visuals.dark_mode ? theme::SystemTheme::kDark : theme::SystemTheme::kLight;
  // Each channel is scaled from 0..255 to 0..1: a red of 30 becomes about 0.118.
  const theme::Color32 colour = theme::select_theme_palette(theme, active).background;
  return {colour.r / 255.0F, colour.g / 255.0F, colour.b / 255.0F, colour.a / 255.0F};
}

// `ui_settings()` in the last initialiser reads the member `app_state_`, which works because that
// member is declared, and so initialised, before `fonts_use_system_`.
App::App(std::shared_ptr<core::state::AppState> app_state,
         std::shared_ptr<platform::runtime::Runtime> runtime, passwords::PromptReceiver prompt_rx,
         std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler,
         std::optional<update::UpdatePrompt> update_prompt, ShellViews views,
         profiling::PerfState perf)
    : app_state_(std::move(app_state)),
      runtime_(std::move(runtime)),
      prompt_rx_(std::move(prompt_rx)),
      prompt_handler_(std::move(prompt_handler)),
      update_prompt_(std::move(update_prompt)),
      views_(std::move(views)),
      perf_(std::move(perf)),
      fonts_use_system_(ui_settings().use_system_font) {
  // The library gets the address of the member, not of the moved-from parameter. It stays valid
  // because the App can be neither copied nor moved.
  if (views_.make_library) {
    library_ = views_.make_library(update_prompt_ ? &*update_prompt_ : nullptr);
  }
}

App::~App() {
  // Every reader closes as its close button would: the reading time and the last progress are
  // saved, within a bounded wait.
  for (auto& [key, reader] : readers_) (*reader->lock_ignoring_poison())->close();
  // One deadline for all readers, taken after each was told to close, so the waits do not add up:
  // if the first takes 1.5 s, the rest share the remaining 0.5 s.
  const Clock::time_point deadline = Clock::now() + kReaderClosingWait;
  for (auto& [key, reader] : readers_) {
    if (!(*reader->lock_ignoring_poison())->wait_closed(deadline)) {
      platform::logging::log_warn(kLogTarget, "reader {} still closing when the window closed",
                                  key);
    }
  }
}

persistence::settings::UiSettings App::ui_settings() const {
  if (auto settings = app_state_->settings().lock()) return (*settings)->ui;
  return persistence::settings::UiSettings::defaults();
}

bool App::single_window() const {
  if (auto settings = app_state_->settings().lock()) return (*settings)->ui.single_window;
  return false;
}

void App::update(Frame& frame) {
  const widgets::WidgetScope widgets_scope(widget_resources(frame), frame.textures(),
                                           frame.platform_window(), frame_after(frame));
  handle_window_resize(frame.platform_window());
  perf_.begin_frame();
  const persistence::settings::UiSettings ui = ui_settings();
  const theme::ThemePalette& palette = keep_style(frame, ui);
  route_password_requests(frame);
  dispatch_menu_events(frame);
  const bool single = single_window();
  // With the setting off, `step_embedded_reader` is not called at all. It also returns false when
  // the reader closed in this very frame, so the library is drawn at once instead of leaving one
  // frame empty.
  if (!(single && step_embedded_reader(frame, palette))) {
    const std::optional<Clock::time_point> library_start =
        perf_.profiling_enabled() ? std::optional(Clock::now()) : std::nullopt;
    std::optional<std::string> chosen;
    if (library_) chosen = library_->show(frame, app_state_, runtime_, palette);
    // Done after `show` has returned, so readers do not change while the library draws. With
    // separate windows the new reader gets its first step further down; in single-window mode the
    // next `update` draws it.
    if (chosen) open_chosen_comic(*chosen, frame);
    if (library_start) perf_.record_root(Clock::now() - *library_start);
    draw_library_prompt(frame, palette);
    if (!single) step_reader_windows(frame, palette);
  }
  if (!single && views_.reader_window) frame.prepare_window(*views_.reader_window);
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  perf_.end_frame({size.x, size.y, frame.platform_window().pixels_per_point()},
                  frame.passes_completed());
  perf_.mark_end();
}

const theme::ThemePalette& App::keep_style(Frame& frame,
                                           const persistence::settings::UiSettings& ui) {
  if (ui.use_system_font != fonts_use_system_) {
    fonts::install_fonts(frame.gui(), ui.use_system_font);
    fonts_use_system_ = ui.use_system_font;
  }
  const std::optional<theme::SystemTheme> system = frame.system_theme();
  // ImGui has one style: its active theme is the system's, none counting as light.
  const theme::SystemTheme active = system.value_or(theme::SystemTheme::kLight);
  const theme::ThemePalette& palette = theme::select_theme_palette(ui.theme, system);
  if (palette_application_.needs_apply(palette, active)) {
    style::apply_theme_palette(frame.gui(), palette);
    palette_application_.record(palette, active);
  }
  return palette;
}

void App::route_password_requests(Frame& frame) {
  while (std::optional<passwords::PasswordPromptRequest> request = prompt_rx_.try_recv()) {
    if (request->context == "reader") {
      // The reader of the locked comic asked; without one open, the active reader.
      auto reader = readers_.find(request->comic_id);
      // A request for comic 7 while only 9 is open and active goes to the reader of 9. If the
      // active id has no entry either, the request falls through to the library prompt.
      if (reader == readers_.end() && active_reader_) reader = readers_.find(*active_reader_);
      if (reader != readers_.end()) {
        auto guard = reader->second->lock_ignoring_poison();
        passwords::PasswordPromptState::store((*guard)->password_prompt(), std::move(*request));
        // The channel woke the main window only; a reader in its own window shows the prompt
        // in that window's next frame.
        if (!(*guard)->embedded()) frame.repaint().request_repaint_of((*guard)->window().id);
        continue;
      }
    }
    passwords::PasswordPromptState::store(library_prompt_, std::move(*request));
  }
}

void App::dispatch_menu_events(Frame& frame) {
  for (std::string& id : menus::drain_menu_events()) {
    if (id.starts_with(menus::kDropdownIdPrefix)) {
      menus::push_dropdown_selection(std::move(id));
      continue;
    }
    // The views point into `id`, which stays unchanged until the next turn. Exactly three parts
    // are accepted, so a further bar inside the last part makes four and the choice is dropped.
    const std::vector<std::string_view> parts = split_menu_id(id);
    if (parts.size() != 3) continue;
    if (parts[0] == "comic") {
      if (library_) library_->handle_card_action(app_state_, parts[1], parts[2], runtime_, frame);
    } else if (parts[0] == "reader") {
      if (const auto reader = readers_.find(parts[1]); reader != readers_.end()) {
        (*reader->second->lock_ignoring_poison())->handle_page_menu_action(parts[2]);
      }
    }
  }
}

bool App::step_embedded_reader(Frame& frame, const theme::ThemePalette& palette) {
  // Several readers can be open from the time of separate windows; all but the active one are
  // closed. Without an active one, every reader goes.
  if (readers_.size() >= 2 && keep_only_reader(active_reader_)) readers_removed();
  if (!active_reader_) {
    if (readers_.empty()) return false;
    active_reader_ = readers_.begin()->first;
  }
  const auto found = readers_.find(*active_reader_);
  if (found == readers_.end()) return false;
  const SharedReader reader = found->second;
  bool open = false;
  std::chrono::nanoseconds render_time{};
  {
    // The guard ends with this block because `remove_reader` below takes the same lock to close
    // the reader.
    auto guard = reader->lock_ignoring_poison();
    ReaderView& view = **guard;
    view.set_embedded(true);
    open = view.update(frame);
    if (open) view.render(frame, palette);
    render_time = view.render_time();
  }
  perf_.record_reader(render_time);
  if (open) return true;
  remove_reader(found->first);
  readers_removed();
  return false;
}

void App::open_chosen_comic(const std::string& comic_id, Frame& frame) {
  const bool single = single_window();
  // `remove_reader` may hand `active_reader_` to a remaining reader, so the chosen id is set only
  // after the others are gone.
  if (single && keep_only_reader(comic_id)) readers_removed();
  active_reader_ = comic_id;
  if (const auto open = readers_.find(comic_id); open != readers_.end()) {
    auto guard = open->second->lock_ignoring_poison();
    if (!(*guard)->embedded()) frame.focus_window((*guard)->window().id);
    return;
  }
  if (!views_.open_reader) return;
  std::unique_ptr<ReaderView> view = views_.open_reader(app_state_, runtime_, comic_id, frame);
  view->set_embedded(single);
  if (!view->embedded()) frame.focus_window(view->window().id);
  readers_.emplace(comic_id,
                   std::make_shared<platform::threads::PoisoningMutex<std::unique_ptr<ReaderView>>>(
                       std::move(view)));
}

void App::draw_library_prompt(Frame& frame, const theme::ThemePalette& palette) {
  // The prompt stays pending until the view function returns true. While an embedded reader fills
  // the main window this is not reached, and the prompt waits.
  if (!library_prompt_ || !views_.archive_password_prompt) return;
  if (views_.archive_password_prompt(*library_prompt_, frame, palette)) library_prompt_.reset();
}

void App::step_reader_windows(Frame& frame, const theme::ThemePalette& palette) {
  std::vector<std::string> keys;
  keys.reserve(readers_.size());
  // The ids are copied and each is looked up again, so the loop holds no iterator into `readers_`
  // while the views run.
  for (const auto& [key, reader] : readers_) keys.push_back(key);
  std::vector<std::string> closed;
  for (const std::string& key : keys) {
    const auto found = readers_.find(key);
    if (found == readers_.end()) continue;
    const SharedReader reader = found->second;
    bool open = false;
    bool had_focus = false;
    std::chrono::nanoseconds render_time{};
    ReaderWindow window;
    {
      auto guard = reader->lock_ignoring_poison();
      ReaderView& view = **guard;
      view.set_embedded(false);
      open = view.update(frame);
      had_focus = view.had_focus();
      render_time = view.render_time();
      window = view.window();
    }
    perf_.record_reader(render_time);
    if (had_focus) active_reader_ = key;
    if (!open) {
      closed.push_back(key);
      continue;
    }
    // The callback captures by value, so it does not depend on this function's locals: the shared
    // pointer keeps the reader alive even after it leaves `readers_`, and the palette is a copy.
    // The raw `resources` pointer holds because `update` creates the resources before this point
    // and they are not replaced afterwards. The callback locks the reader itself, so the guard
    // above must have ended.
    frame.show_window(window.id, std::move(window.settings),
                      [reader, palette, resources = widget_resources_.get()](Frame& own) {
                        const widgets::WidgetScope scope(*resources, own.textures(),
                                                         own.platform_window(), frame_after(own));
                        (*reader->lock_ignoring_poison())->render(own, palette);
                      });
  }
  for (const std::string& key : closed) remove_reader(key);
  if (!closed.empty()) readers_removed();
}

// `key` is taken by value because a caller passes `found->first`: a reference would point into the
// erased entry by the time it is compared with `active_reader_`. An id that is not open is
// ignored.
void App::remove_reader(std::string key) {
  const auto found = readers_.find(key);
  if (found == readers_.end()) return;
  (*found->second->lock_ignoring_poison())->close();
  readers_.erase(found);
  if (active_reader_ == key) {
    active_reader_.reset();
    // The first remaining id in string order takes over: with "3", "5" and "8" open, removing an
    // active "5" makes "3" active.
    if (!readers_.empty()) active_reader_ = readers_.begin()->first;
  }
}

bool App::keep_only_reader(const std::optional<std::string>& kept) {
  // Collected before anything is removed: `remove_reader` erases from the map this loop walks and
  // can change `active_reader_`, which `kept` may refer to.
  std::vector<std::string> dropped;
  for (const auto& [key, reader] : readers_) {
    // An empty `kept` compares unequal to any string, so then every reader is dropped.
    if (key != kept) dropped.push_back(key);
  }
  for (const std::string& key : dropped) remove_reader(key);
  return !dropped.empty();
}

widgets::WidgetResources& App::widget_resources(Frame& frame) {
  if (!widget_resources_) {
    widget_resources_ =
        std::make_unique<widgets::WidgetResources>(frame.platform_window().pixels_per_point());
  }
  return *widget_resources_;
}

void App::readers_removed() {
  if (library_) ++library_->refresh_generation;
}

std::array<float, 4> App::clear_color(const Visuals& visuals) const {
  return theme_clear_color(ui_settings().theme, visuals);
}

std::unique_ptr<App> create_app(CreationContext& context,
                                std::shared_ptr<core::state::AppState> app_state,
                                std::shared_ptr<platform::runtime::Runtime> runtime,
                                std::optional<update::UpdateHooks> update_hooks,
                                ShellViews views) {
  const update::RepaintRequest repaint = [handle = context.repaint] { handle.request_repaint(); };
  auto [prompt_tx, prompt_rx] =
      platform::runtime::make_channel<passwords::PasswordPromptRequest>(repaint);
  auto handler = std::make_shared<passwords::ChannelPasswordPromptHandler>(std::move(prompt_tx));
  // One handler for both: the context travels in each request, and the frame loop routes by it.
  app_state->password_service()->register_prompt_handler("library", handler);
  app_state->password_service()->register_prompt_handler("reader", handler);
  std::optional<update::UpdatePrompt> update_prompt;
  if (update_hooks) update_prompt.emplace(std::move(*update_hooks), repaint);
  profiling::PerfState perf(profiling::PerfSwitches::from_environment(), repaint);
  // This moves `app_state` away, so the handler registrations above have to come first.
  auto app = std::make_unique<App>(std::move(app_state), std::move(runtime), std::move(prompt_rx),
                                   std::move(handler), std::move(update_prompt), std::move(views),
                                   std::move(perf));
  // Uses the setting the App read when it was built, so the first `keep_style` installs the fonts
  // again only if the setting has changed since.
  fonts::install_fonts(context.gui, app->fonts_use_system());
  return app;
}

}  // namespace tolvane::ui::shell
