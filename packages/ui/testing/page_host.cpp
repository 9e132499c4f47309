#include "ui/testing/page_host.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include <GLFW/glfw3native.h>
#include <X11/keysym.h>

#include "persistence/testing/statement_counter.hpp"
#include "platform/text/utf8.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::testing {
namespace {

using namespace std::chrono_literals;

// The moves of a drag, each in a frame of its own.
constexpr int kDragSteps = 8;
// Each press of a double click: short enough for both to fall within ImGui's double-click time.
constexpr std::chrono::milliseconds kDoubleClickHold{25};

class FixedThemeSource final : public shell::SystemThemeSource {
 public:
  explicit FixedThemeSource(theme::SystemTheme theme) : theme_(theme) {}
  void watch(const shell::RepaintHandle&) override {}
  [[nodiscard]] std::optional<theme::SystemTheme> current() const override { return theme_; }

 private:
  theme::SystemTheme theme_;
};

const char* kind_name(widgets::ItemKind kind) {
  switch (kind) {
    case widgets::ItemKind::kActionButton:
      return "action button";
    case widgets::ItemKind::kIconButton:
      return "icon button";
    case widgets::ItemKind::kTextField:
      return "text field";
    case widgets::ItemKind::kCheckbox:
      return "check box";
    case widgets::ItemKind::kSwitch:
      return "switch";
    case widgets::ItemKind::kDropdown:
      return "dropdown";
    case widgets::ItemKind::kMenuEntry:
      return "menu entry";
    case widgets::ItemKind::kSegment:
      return "segment";
    case widgets::ItemKind::kSwatch:
      return "swatch";
    case widgets::ItemKind::kNotice:
      return "notice";
  }
  return "item";
}

std::string describe(const widgets::ItemLog& log) {
  std::ostringstream text;
  for (const widgets::LoggedItem& item : log.items) {
    text << "\n  " << kind_name(item.kind) << " '" << item.text << "' at (" << item.rect.Min.x
         << ", " << item.rect.Min.y << ")-(" << item.rect.Max.x << ", " << item.rect.Max.y << ")"
         << (item.enabled ? "" : " disabled");
  }
  return log.items.empty() ? std::string(" nothing") : text.str();
}

// What the script's wait is for, named by the waits of this file for the note that a wait in
// vain prints; a test's own (`wait_until`) is a condition of the test. Script thread only.
thread_local const char* waiting_for = nullptr;

class WaitingFor {
 public:
  explicit WaitingFor(const char* what) : previous_(std::exchange(waiting_for, what)) {}
  ~WaitingFor() { waiting_for = previous_; }
  WaitingFor(const WaitingFor&) = delete;
  WaitingFor& operator=(const WaitingFor&) = delete;

 private:
  const char* previous_;
};

// The last screenshot the running host wrote (one host runs at a time), for that note.
std::string last_screenshot;

std::string shown_texts(const widgets::ItemLog& log) {
  std::ostringstream text;
  for (const widgets::LoggedText& shown : log.texts) text << "\n  \"" << shown.text << '"';
  return log.texts.empty() ? std::string(" none") : text.str();
}

KeySym keysym_of(Key key) {
  switch (key) {
    case Key::kEscape:
      return XK_Escape;
    case Key::kTab:
      return XK_Tab;
    case Key::kReturn:
      return XK_Return;
    case Key::kSpace:
      return XK_space;
    case Key::kLeft:
      return XK_Left;
    case Key::kRight:
      return XK_Right;
    case Key::kUp:
      return XK_Up;
    case Key::kDown:
      return XK_Down;
    case Key::kPageUp:
      return XK_Page_Up;
    case Key::kPageDown:
      return XK_Page_Down;
    case Key::kHome:
      return XK_Home;
    case Key::kEnd:
      return XK_End;
    case Key::kBackspace:
      return XK_BackSpace;
    case Key::kMenu:
      return XK_Menu;
    case Key::kF10:
      return XK_F10;
  }
  return XK_Escape;
}

}  // namespace

// --- PageHostView

void PageHostView::handle_card_action(const std::shared_ptr<core::state::AppState>&,
                                      std::string_view comic_id, std::string_view action,
                                      const std::shared_ptr<platform::runtime::Runtime>&,
                                      shell::Frame&) {
  card_actions_.emplace_back(comic_id, action);
}

std::optional<std::string> PageHostView::show(
    shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  if (!resources_) resources_.emplace(frame.platform_window().pixels_per_point());
  widgets::WidgetScope scope(*resources_, frame.textures(), frame.platform_window());
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("page", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  if (draw_) draw_(frame, app_state, runtime, palette);
  ImGui::End();
  return std::exchange(chosen_, std::nullopt);
}

// --- PageHost

struct PageHost::HostApp final : shell::RunnerApp {
  PageHost& host;
  std::unique_ptr<shell::App> app;

  HostApp(PageHost& h, std::unique_ptr<shell::App> a) : host(h), app(std::move(a)) {}
  ~HostApp() override { host.app_ = nullptr; }

  void update(shell::Frame& frame) override {
    host.run_ui_tasks();
    app->update(frame);
    if (host.script_done_) glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
  }
  [[nodiscard]] std::array<float, 4> clear_color(const shell::Visuals& visuals) const override {
    return app->clear_color(visuals);
  }
};

PageHost::PageHost(DrawPage draw, PageHostOptions options)
    : options_(std::move(options)),
      draw_(std::move(draw)),
      home_(std::make_unique<core::testing::AppStateTestHome>()) {
  persistence::testing::StatementCounter::install();
  // Choices of an earlier host's menus must not reach this one's views.
  (void)menus::drain_menu_events();
  persistence::settings::Settings settings = core::testing::AppStateTestHome::default_settings();
  settings.ui.theme = "dark";
  settings.ui.language = "en";
  if (options_.settings) options_.settings(settings);
  texts::apply_language_setting(settings.ui.language);
  database_path_ = settings.paths.database;
  if (options_.providers) options_.providers(home_->registry());
  app_state_ = home_->app_state(std::move(settings), options_.local_address_probe,
                                options_.file_dialogs);
  auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
  if (!runtime) throw std::runtime_error(runtime.error());
  runtime_ = std::move(*runtime);
}

PageHost::~PageHost() {
  // Tasks the pages left running hold the runtime too; shut down here, on the test's thread, so
  // that the last reference is never dropped on one of the runtime's own workers.
  if (runtime_) runtime_->shutdown();
  // The next host, or test, starts from the program's own locale.
  texts::set_current_locale("en");
}

PageHostView* PageHost::page_view() const {
  return app_ == nullptr ? nullptr : dynamic_cast<PageHostView*>(app_->library());
}

std::expected<void, std::string> PageHost::run(const std::function<void()>& script) {
  if (ran_) return std::unexpected("a page host runs once");
  ran_ = true;
  shell::ShellViews views = options_.views;
  if (!views.make_library) {
    views.make_library = [draw = draw_](update::UpdatePrompt*) {
      return std::make_unique<PageHostView>(draw);
    };
  }
  shell::WindowSettings window = shell::main_window_settings();
  window.inner_size = options_.window_size;
  std::shared_ptr<shell::SystemThemeSource> theme_source;
  if (options_.system_theme)
    theme_source = std::make_shared<FixedThemeSource>(*options_.system_theme);

  std::thread scripted;
  auto ran = shell::run_native(
      {std::string(shell::kApplicationId), window, theme_source},
      [&](shell::CreationContext& context) -> std::unique_ptr<shell::RunnerApp> {
        repaint_.emplace(context.repaint);
        // The log of each main-window frame: from the end of NewFrame (nothing drawn yet) to the
        // start of Render (the popup menus drawn too).
        ImGuiContextHook begin{};
        begin.Type = ImGuiContextHookType_NewFramePost;
        begin.UserData = this;
        begin.Callback = [](ImGuiContext*, ImGuiContextHook* hook) {
          static_cast<PageHost*>(hook->UserData)->frame_begun();
        };
        ImGui::AddContextHook(context.gui, &begin);
        ImGuiContextHook end{};
        end.Type = ImGuiContextHookType_RenderPre;
        end.UserData = this;
        end.Callback = [](ImGuiContext*, ImGuiContextHook* hook) {
          static_cast<PageHost*>(hook->UserData)->frame_ended();
        };
        ImGui::AddContextHook(context.gui, &end);
        auto app = shell::create_app(context, app_state_, runtime_,
                                     std::move(options_.update_hooks), std::move(views));
        app_ = app.get();
        scripted = std::thread([this, &script] { run_script(script); });
        return std::make_unique<HostApp>(*this, std::move(app));
      });
  ended_ = true;
  frame_ended_.notify_all();
  {
    // Functions no frame will run: their callers learn it from the broken promise.
    std::lock_guard lock(tasks_mutex_);
    tasks_.clear();
  }
  if (scripted.joinable()) scripted.join();
  repaint_.reset();
  return ran;
}

void PageHost::run_script(const std::function<void()>& script) {
  try {
    probe_.emplace();
    // The fonts are built after the first frame; the frames after it show the page as it is.
    const std::string title = shell::main_window_settings().title;
    const WaitingFor what("the main window to show and draw three frames");
    const bool shown = wait_for(
        [&] {
          std::vector<Window> found = probe_->windows_named(title);
          if (found.size() == 1) window_ = found.front();
          std::lock_guard lock(frames_mutex_);
          return window_ != 0 && frames_ >= 3;
        },
        true);
    if (!shown) {
      ADD_FAILURE() << "the main window did not show";
    } else {
      probe_->focus(window_);
      if (!wait_idle()) ADD_FAILURE() << "the main window did not settle";
      script();
    }
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the script stopped: " << error.what();
  }
  probe_.reset();
  script_done_ = true;
  if (repaint_) repaint_->request_repaint();
}

void PageHost::frame_begun() {
  collecting_.clear();
  covered_log_ = widgets::install_item_log(&collecting_);
}

void PageHost::frame_ended() {
  widgets::install_item_log(covered_log_);
  {
    std::lock_guard lock(frames_mutex_);
    std::swap(last_log_, collecting_);
    ++frames_;
    last_frame_end_ = Clock::now();
  }
  frame_ended_.notify_all();
}

void PageHost::run_ui_tasks() {
  std::deque<std::packaged_task<void()>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

void PageHost::run_on_ui(std::function<void()> function) {
  std::packaged_task<void()> task(std::move(function));
  std::future<void> done = task.get_future();
  {
    std::lock_guard lock(tasks_mutex_);
    if (ended_) throw std::runtime_error("on_ui: the window has closed");
    tasks_.push_back(std::move(task));
  }
  if (repaint_) repaint_->request_repaint();
  if (done.wait_for(kPageHostWait) != std::future_status::ready) {
    throw std::runtime_error("on_ui: no frame ran the function");
  }
  try {
    done.get();
  } catch (const std::future_error&) {
    throw std::runtime_error("on_ui: the window closed before the function ran");
  }
}

bool PageHost::wait_for(const std::function<bool()>& condition, bool ask_for_frames) {
  const auto deadline = Clock::now() + kPageHostWait;
  while (!condition()) {
    if (ended_) return false;
    if (Clock::now() > deadline) {
      // A failure in CI is judged from this note: what was waited for, what the window showed.
      const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string shot;
      if (probe_ && window_ != 0 && test != nullptr) {
        shot = std::string("waited-in-vain-") + test->test_suite_name() + "." + test->name();
        for (char& c : shot) {
          if (c == '/') c = '-';
        }
        if (!screenshot(shot)) shot.clear();
      }
      const auto named = [](const std::string& name) {
        return name.empty() ? std::string("none") : "screenshots/" + name + ".png";
      };
      std::ostringstream note;
      {
        std::lock_guard lock(frames_mutex_);
        const auto since_frame =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_frame_end_);
        note << "PageHost: waited " << kPageHostWait.count() << " s in vain for "
             << (waiting_for != nullptr ? waiting_for : "a condition of the test")
             << ". Frames drawn: " << frames_ << ", the last ended " << since_frame.count()
             << " ms ago. Screenshot now: " << named(shot)
             << "; the test's last: " << named(last_screenshot)
             << ". The last frame drew:" << describe(last_log_)
             << "\nand showed the texts:" << shown_texts(last_log_) << "\n";
      }
      std::fputs(note.str().c_str(), stderr);
      return false;
    }
    if (ask_for_frames && repaint_) repaint_->request_repaint();
    std::unique_lock lock(frames_mutex_);
    frame_ended_.wait_for(lock, 5ms);
  }
  return true;
}

bool PageHost::wait_frames(int frames) {
  const WaitingFor what("frames to be drawn");
  const std::uint64_t until = this->frames() + static_cast<std::uint64_t>(frames);
  // Many frames may take longer than one wait: each frame drawn starts the wait anew.
  std::uint64_t seen = 0;
  do {
    seen = this->frames();
    if (wait_for([&] { return this->frames() >= until || this->frames() > seen; }, true)) continue;
    return false;
  } while (this->frames() < until);
  return true;
}

bool PageHost::wait_idle() {
  const WaitingFor what("the window to be idle (a frame, then none for 100 ms)");
  const std::uint64_t before = frames();
  if (repaint_) repaint_->request_repaint();
  if (!wait_for([&] { return frames() > before; }, false)) return false;
  return wait_for(
      [&] {
        std::lock_guard lock(frames_mutex_);
        return Clock::now() - last_frame_end_ >= kIdleTime;
      },
      false);
}

bool PageHost::settle() {
  const WaitingFor what("the frames after an input to settle");
  const std::uint64_t before = frames();
  if (repaint_) repaint_->request_repaint();
  return wait_for(
      [&] {
        std::lock_guard lock(frames_mutex_);
        return frames_ > before && (frames_ >= before + kSettleFrames ||
                                    Clock::now() - last_frame_end_ >= kIdleTime);
      },
      false);
}

std::uint64_t PageHost::frames() const {
  std::lock_guard lock(frames_mutex_);
  return frames_;
}

widgets::ItemLog PageHost::log() const {
  std::lock_guard lock(frames_mutex_);
  return last_log_;
}

std::optional<widgets::LoggedItem> PageHost::find(widgets::ItemKind kind, std::string_view text,
                                                  std::size_t nth) const {
  std::lock_guard lock(frames_mutex_);
  if (const widgets::LoggedItem* item = last_log_.find(kind, text, nth)) return *item;
  return std::nullopt;
}

WindowGeometry PageHost::window_geometry() const {
  return probe_->geometry(window_);
}

std::pair<int, int> PageHost::on_screen(ImVec2 at) const {
  const WindowGeometry window = window_geometry();
  return {window.x + static_cast<int>(std::floor(at.x)),
          window.y + static_cast<int>(std::floor(at.y))};
}

void PageHost::move_to(ImVec2 at) {
  const auto [x, y] = on_screen(at);
  probe_->move(x, y);
}

void PageHost::hold_button(unsigned which, std::chrono::milliseconds held, ImVec2 from,
                           ImVec2 moved) {
  probe_->button(which, true);
  take_input_in();
  const auto half = held / 2;
  const auto run_frames_for = [this](std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    (void)wait_for([&] { return Clock::now() >= until; }, true);
  };
  run_frames_for(half);
  if (moved.x != 0 || moved.y != 0) {
    move_to({from.x + moved.x, from.y + moved.y});
    take_input_in();
  }
  run_frames_for(held - half);
  probe_->button(which, false);
  take_input_in();
}

void PageHost::click(ImVec2 at) { held_click(at, kHandHold); }

void PageHost::held_click(ImVec2 at, std::chrono::milliseconds held, ImVec2 moved) {
  move_to(at);
  take_input_in();
  wait_frames(1);
  hold_button(1, held, at, moved);
}

void PageHost::instant_click(ImVec2 at) {
  move_to(at);
  probe_->button(1, true);
  probe_->button(1, false);
  take_input_in();
}

void PageHost::press_primary() {
  probe_->button(1, true);
  take_input_in();
}

void PageHost::release_primary() {
  probe_->button(1, false);
  take_input_in();
}

void PageHost::double_click(ImVec2 at) {
  // Both presses within ImGui's double-click time (0.3 s), each held while frames run: ImGui sees
  // the button up between them.
  held_click(at, kDoubleClickHold);
  wait_frames(1);
  hold_button(1, kDoubleClickHold);
}

void PageHost::secondary_click(ImVec2 at) {
  move_to(at);
  take_input_in();
  wait_frames(1);
  hold_button(3, kHandHold);
}

void PageHost::drag(ImVec2 from, ImVec2 to) {
  move_to(from);
  wait_frames(1);
  probe_->button(1, true);
  wait_frames(2);
  for (int step = 1; step <= kDragSteps; ++step) {
    const float part = static_cast<float>(step) / kDragSteps;
    move_to({from.x + (to.x - from.x) * part, from.y + (to.y - from.y) * part});
    wait_frames(1);
  }
  probe_->button(1, false);
}

bool PageHost::click(widgets::ItemKind kind, std::string_view text, std::size_t nth) {
  const widgets::ItemLog last = log();
  const widgets::LoggedItem* item = last.find(kind, text, nth);
  if (item == nullptr) {
    ADD_FAILURE() << "no " << kind_name(kind) << " '" << text << "' (number " << nth + 1
                  << ") in the last frame, which drew:" << describe(last);
    return false;
  }
  click(item->rect.GetCenter());
  return true;
}

void PageHost::take_input_in() {
  // A loaded X server can hand input to the program after the frames a script waits for; a
  // round trip on the program's own connection brings it into the program's queue, and waits
  // after this one see it handled.
  // Input that closed the window has nothing left to reach.
  try {
    on_ui([] { XSync(glfwGetX11Display(), False); });
  } catch (const std::runtime_error&) {
  }
}

bool PageHost::press(Key key) const {
  const KeySym keysym = keysym_of(key);
  if (probe_->key(keysym, true)) return true;
  ADD_FAILURE() << "the keyboard has no key for keysym " << keysym;
  return false;
}

void PageHost::key(Key key) {
  if (!press(key)) return;
  // ImGui reads whether a key is held once per frame: a release handled with its press, before a
  // frame saw the key down, would lose the press. Once the program has taken the press in, the
  // frames after it see the key held.
  take_input_in();
  wait_frames(2);
  probe_->key(keysym_of(key), false);
}

void PageHost::shift_key(Key key) {
  if (!probe_->key(XK_Shift_L, true)) {
    ADD_FAILURE() << "the keyboard has no Shift key";
    return;
  }
  take_input_in();
  wait_frames(1);
  this->key(key);
  take_input_in();
  wait_frames(1);
  probe_->key(XK_Shift_L, false);
  take_input_in();
}

bool PageHost::tab_until(const std::function<bool(const widgets::ItemLog&)>& reached, int limit) {
  for (int presses = 0; presses < limit; ++presses) {
    key(Key::kTab);
    // Frames, not idleness: a text field that takes the focus blinks its caret.
    if (!wait_frames(3)) return false;
    if (reached(log())) return true;
  }
  ADD_FAILURE() << limit << " presses of Tab did not bring the focus there";
  return false;
}

void PageHost::hold_key(Key key, std::chrono::milliseconds held) {
  if (!press(key)) return;
  std::this_thread::sleep_for(held);
  probe_->key(keysym_of(key), false);
}

void PageHost::wheel(int notches) {
  const unsigned button = notches > 0 ? 4 : 5;
  for (int notch = 0; notch < std::abs(notches); ++notch) {
    probe_->button(button, true);
    probe_->button(button, false);
  }
}

bool PageHost::type(std::string_view text) {
  // Input sent before, such as the click that focuses the field, is taken in first.
  take_input_in();
  wait_frames(2);
  bool typed = true;
  for (const char32_t character : platform::text::to_utf32(text)) {
    // Latin-1 keysyms are their code points; the rest are Unicode keysyms.
    const KeySym keysym = character < 0x100 ? character : 0x01000000 | character;
    const std::optional<KeyCode> code = probe_->typing_key(keysym);
    if (!code) {
      ADD_FAILURE() << "the keyboard has no key for U+" << std::hex
                    << static_cast<std::uint32_t>(character) << " and none to spare";
      typed = false;
      break;
    }
    // Released after the frame that takes the press in (a character comes with the press; the
    // X server repeats a key only after half a second). The program takes both in before the
    // next character may rebind the spare key.
    probe_->key_code(*code, true);
    take_input_in();
    wait_frames(1);
    probe_->key_code(*code, false);
    take_input_in();
    wait_frames(1);
  }
  probe_->unbind_spare_key();
  return typed;
}

std::uint32_t PageHost::pixel(ImVec2 at) const {
  const auto [x, y] = on_screen(at);
  return probe_->screen_pixel(x, y);
}

std::vector<std::uint32_t> PageHost::pixels(const ImRect& area) const {
  const auto [left, top] = on_screen({std::floor(area.Min.x), std::floor(area.Min.y)});
  const auto [right, bottom] = on_screen({std::ceil(area.Max.x), std::ceil(area.Max.y)});
  return probe_->screen_pixels({left, top, right - left, bottom - top});
}

::testing::AssertionResult PageHost::pixel_near(ImVec2 at, theme::Color32 expected,
                                                int tolerance) const {
  const std::uint32_t found = pixel(at);
  const int channels[3][2] = {{static_cast<int>((found >> 16) & 0xFF), expected.r},
                              {static_cast<int>((found >> 8) & 0xFF), expected.g},
                              {static_cast<int>(found & 0xFF), expected.b}};
  for (const auto& channel : channels) {
    if (std::abs(channel[0] - channel[1]) > tolerance) {
      char text[128];
      std::snprintf(text, sizeof text, "#%06X at (%g, %g), expected #%02X%02X%02X ±%d", found,
                    static_cast<double>(at.x), static_cast<double>(at.y), expected.r, expected.g,
                    expected.b, tolerance);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

bool PageHost::screenshot(std::string_view name) const {
  std::filesystem::create_directories("screenshots");
  if (!name.starts_with("waited-in-vain-")) last_screenshot = name;
  return probe_->save_png(window_geometry(), "screenshots/" + std::string(name) + ".png");
}

}  // namespace tolvane::ui::testing
