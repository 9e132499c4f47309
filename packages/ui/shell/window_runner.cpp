#include "ui/shell/window_runner.hpp"

#include <backends/imgui_impl_glfw.h>
#include <imgui_internal.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "platform/logging/log.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/gl/gl_renderer.hpp"
#include "ui/gl/gl_textures.hpp"
#include "ui/shell/internal/button_queue.hpp"
#include "ui/shell/internal/glfw_platform_window.hpp"
#include "ui/shell/internal/platform_inputs.hpp"
#include "ui/shell/internal/repaint_schedule.hpp"
#include "ui/shell/internal/scroll_smoothing.hpp"
#include "ui/shell/internal/x_button_times.hpp"
#include "ui/shell/internal/xdnd_hover.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::shell {
namespace internal {
namespace {

using Clock = RepaintSchedule::Clock;
using platform::logging::log_debug;
using platform::logging::log_warn;

constexpr std::string_view kLogTarget = "tolvane_ui::shell::window_runner";

// GLFW reports failures through one process-wide callback, not by return value.
std::string& last_glfw_error() {
  static std::string text;
  return text;
}

void on_glfw_error(int code, const char* description) {
  last_glfw_error() = description != nullptr ? description : "GLFW error " + std::to_string(code);
  log_debug(kLogTarget, "GLFW: {}", last_glfw_error());
}

std::string take_glfw_error(std::string_view fallback) {
  std::string text = std::exchange(last_glfw_error(), {});
  return text.empty() ? std::string(fallback) : text;
}

// The X errors of the requests made while it lives, taken here instead of by Xlib's default
// handler, which ends the process: requests on a window another client destroyed fail so.
// UI thread only; not nested.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display) : display_(display) {
    if (display_ == nullptr) return;
    XSync(display_, False);
    errors_ = 0;
    previous_ = XSetErrorHandler(&XErrorTrap::on_error);
  }
  ~XErrorTrap() {
    if (display_ == nullptr) return;
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Whether a request made so far failed.
  [[nodiscard]] bool failed() const {
    if (display_ != nullptr) XSync(display_, False);
    return errors_ > 0;
  }

 private:
  static int on_error(Display*, XErrorEvent*) {
    ++errors_;
    return 0;
  }

  static inline int errors_ = 0;
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Whether the X window of `glfw` still exists: another client may destroy it (XDestroyWindow,
// "xdotool windowclose") without the window manager's close request, and GLFW does not say so.
bool x_window_exists(GLFWwindow* glfw) {
  Display* display = glfwGetX11Display();
  if (display == nullptr) return true;
  const XErrorTrap trap(display);
  XWindowAttributes attributes;
  const Status status = XGetWindowAttributes(display, glfwGetX11Window(glfw), &attributes);
  return status != 0 && !trap.failed();
}

// The frame time the toolkit is given when the platform's is out of range.
constexpr float kFallbackFrameSeconds = 1.0F / 60;

// ImGui lays out a window that sizes itself (a dialog, a menu) in a hidden first frame and shows
// it in the next, which no input may come to ask for when a menu choice or a task opened it.
bool a_window_appeared_hidden(const ImGuiContext& gui) {
  return std::any_of(gui.Windows.begin(), gui.Windows.end(), [](const ImGuiWindow* window) {
    return window->Active && window->Appearing && window->Hidden;
  });
}

}  // namespace

// One native window and its GUI context.
struct NativeWindow {
  Runner* runner = nullptr;
  WindowId id = kMainWindowId;
  GLFWwindow* glfw = nullptr;
  ImGuiContext* gui = nullptr;
  std::string title;
  std::uint64_t passes = 0;
  // Frames still owed after input (see the header).
  int follow_ups = 0;
  bool close_requested = false;
  // Its X window was destroyed by another client: it is drawn once more without the window
  // system, so that what it shows closes as if asked to, and then closed.
  bool gone = false;
  // The display size of its last pass whose size was in range.
  ImVec2 last_size{0, 0};
  // Input kept for the next pass's `Frame`: ImGui keeps only the last state of a key and gives
  // the wheel in lines.
  std::vector<KeyDown> key_downs;
  // Mouse buttons, handed to ImGui by the runner a change per button and pass.
  ButtonQueue buttons;
  widgets::KeyboardFocus keyboard_focus;
  ScrollSmoothing scroll;
  std::vector<std::filesystem::path> dropped_paths;
  // Whether files hover over it: the main window only.
  std::unique_ptr<XdndHover> hover;
  // How an extra window draws itself, as the main window's last pass gave it.
  DrawWindow draw;
  std::unique_ptr<gl::GlRenderer> renderer;
  std::unique_ptr<gl::WindowTextureContext> textures;
  std::unique_ptr<GlfwPlatformWindow> platform;
};

class Runner {
 public:
  explicit Runner(const RunnerOptions& options)
      : options_(options),
        schedule_(std::make_shared<RepaintSchedule>([] { glfwPostEmptyEvent(); })) {}
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  [[nodiscard]] std::expected<void, std::string> start(const AppCreator& create_app);
  void run();

  void show_window(WindowId from, WindowId id, WindowSettings settings, DrawWindow draw);
  void prepare_window(WindowId from, WindowSettings settings);
  void focus_window(WindowId from, WindowId id);
  void input_arrived(NativeWindow& window);
  void button_arrived(NativeWindow& window, int button, bool pressed);
  void close_requested(NativeWindow& window);

 private:
  struct ShownWindow {
    WindowId id;
    WindowSettings settings;
    DrawWindow draw;
  };

  // A hidden window with its GL and GUI contexts; `show` gives it its id and shows it.
  [[nodiscard]] std::expected<std::unique_ptr<NativeWindow>, std::string> make_window(
      const WindowSettings& settings, GLFWwindow* share);
  void show(NativeWindow& window, WindowId id, const WindowSettings& settings);
  [[nodiscard]] std::expected<std::unique_ptr<NativeWindow>, std::string> open_extra_window(
      WindowId id, const WindowSettings& settings);
  void make_spare_window_if_idle(std::span<const WindowId> windows);
  void warm_up(NativeWindow& window);
  void close_window(NativeWindow& window);
  void pass(NativeWindow& window, const DrawWindow& draw);
  void hand_buttons_to_gui(NativeWindow& window, std::optional<ImVec2> pointer_at,
                           const std::vector<ButtonEvent>& buttons);
  void gone_pass(NativeWindow& window, const DrawWindow& draw);
  void window_gone(NativeWindow& window);
  void main_pass();
  void reconcile_extra_windows();
  void upload_font_texture();
  void request_every_window();
  [[nodiscard]] int scaled(float points) const {
    return std::max(1, static_cast<int>(std::lround(points * content_scale_)));
  }

  RunnerOptions options_;
  std::shared_ptr<RepaintSchedule> schedule_;
  std::unique_ptr<fonts::FontAtlas> fonts_;
  // Shared by every window (their GL contexts share objects); made in the main window's context.
  std::unique_ptr<gl::FontTexture> font_texture_;
  // The shader program of every window's renderer.
  std::shared_ptr<const gl::GlProgram> program_;
  std::unique_ptr<gl::GlTextureStore> textures_;
  std::unique_ptr<GlfwCursors> cursors_;
  // The X server's times of button events; none off X11.
  std::unique_ptr<XButtonTimes> button_times_;
  float content_scale_ = 1.0F;
  // The primary monitor's refresh interval: the pace of frames that no input asks for.
  Clock::duration frame_interval_ = std::chrono::microseconds(16'667);
  bool glfw_started_ = false;
  std::unique_ptr<NativeWindow> main_;
  std::vector<std::unique_ptr<NativeWindow>> extras_;
  std::unique_ptr<RunnerApp> app_;
  bool in_main_pass_ = false;
  std::vector<ShownWindow> shown_;
  std::vector<WindowId> focused_;
  // What the main window's last pass asked to have made ahead (`Frame::prepare_window`), and
  // the hidden window made for it.
  std::optional<WindowSettings> prepared_;
  std::optional<WindowSettings> wanted_spare_;
  std::unique_ptr<NativeWindow> spare_;
  bool spare_decorated_ = false;
  // A window that could not be made ahead is not tried again: windows open as they are shown.
  bool spare_refused_ = false;
};

namespace {

NativeWindow& native_of(GLFWwindow* glfw) {
  return *static_cast<NativeWindow*>(glfwGetWindowUserPointer(glfw));
}

// The ImGui backend's callbacks act on the current context, so each one runs with the context of
// the window the event belongs to.
template <class Forward>
void forward_input(GLFWwindow* glfw, Forward forward) {
  NativeWindow& window = native_of(glfw);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(window.gui);
  forward();
  ImGui::SetCurrentContext(previous);
  window.runner->input_arrived(window);
}

void install_callbacks(GLFWwindow* glfw) {
  glfwSetWindowFocusCallback(glfw, [](GLFWwindow* w, int focused) {
    forward_input(w, [&] { ImGui_ImplGlfw_WindowFocusCallback(w, focused); });
  });
  glfwSetCursorEnterCallback(glfw, [](GLFWwindow* w, int entered) {
    std::optional<ImVec2> position;
    if (entered == GLFW_TRUE) {
      double x = 0;
      double y = 0;
      glfwGetCursorPos(w, &x, &y);
      position = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
    native_of(w).platform->pointer_reported(position);
    forward_input(w, [&] { ImGui_ImplGlfw_CursorEnterCallback(w, entered); });
  });
  // Not the backend's: the runner hands buttons to ImGui itself (`ButtonQueue`).
  glfwSetMouseButtonCallback(glfw, [](GLFWwindow* w, int button, int action, int) {
    NativeWindow& window = native_of(w);
    window.runner->button_arrived(window, button, action == GLFW_PRESS);
  });
  glfwSetScrollCallback(glfw, [](GLFWwindow* w, double x, double y) {
    native_of(w).scroll.notches_arrived(y, Clock::now());
    forward_input(w, [&] { ImGui_ImplGlfw_ScrollCallback(w, x, y); });
  });
  glfwSetKeyCallback(glfw, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
      native_of(w).key_downs.push_back({key, mods, action == GLFW_REPEAT});
    }
    // Tab belongs to the keyboard focus (widgets/keyboard_focus.hpp): the toolkit's own would
    // move between text fields only, against it.
    if (key == GLFW_KEY_TAB) {
      forward_input(w, [] {});
      return;
    }
    forward_input(w, [&] { ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods); });
  });
  glfwSetCharCallback(glfw, [](GLFWwindow* w, unsigned int c) {
    forward_input(w, [&] { ImGui_ImplGlfw_CharCallback(w, c); });
  });
  // The backend polls the pointer position in its NewFrame; a motion needs a frame, and where
  // it went is where a press that follows it happened.
  glfwSetCursorPosCallback(glfw, [](GLFWwindow* w, double x, double y) {
    native_of(w).platform->pointer_reported(ImVec2(static_cast<float>(x), static_cast<float>(y)));
    forward_input(w, [] {});
  });
  // The pointer's place in a moved window is unknown until GLFW reports it again.
  glfwSetWindowPosCallback(glfw, [](GLFWwindow* w, int, int) {
    native_of(w).platform->pointer_reported(std::nullopt);
    forward_input(w, [] {});
  });
  glfwSetWindowSizeCallback(glfw, [](GLFWwindow* w, int, int) { forward_input(w, [] {}); });
  glfwSetFramebufferSizeCallback(glfw, [](GLFWwindow* w, int, int) { forward_input(w, [] {}); });
  glfwSetWindowRefreshCallback(glfw, [](GLFWwindow* w) { forward_input(w, [] {}); });
  glfwSetWindowCloseCallback(glfw, [](GLFWwindow* w) {
    NativeWindow& window = native_of(w);
    window.runner->close_requested(window);
  });
  glfwSetDropCallback(glfw, [](GLFWwindow* w, int count, const char** paths) {
    NativeWindow& window = native_of(w);
    for (int i = 0; i < count; ++i) window.dropped_paths.emplace_back(paths[i]);
    window.runner->input_arrived(window);
  });
}

}  // namespace

Runner::~Runner() {
  if (main_) {
    glfwMakeContextCurrent(main_->glfw);
    ImGui::SetCurrentContext(main_->gui);
  }
  // The application may hold GL objects: it goes while the main context is still current.
  app_.reset();
  if (main_) {
    textures_->delete_released();
    font_texture_.reset();
    program_.reset();
  }
  for (auto& extra : extras_) close_window(*extra);
  extras_.clear();
  if (spare_) close_window(*spare_);
  spare_.reset();
  if (main_) close_window(*main_);
  main_.reset();
  cursors_.reset();
  button_times_.reset();
  schedule_->end();
  if (glfw_started_) glfwTerminate();
}

std::expected<void, std::string> Runner::start(const AppCreator& create_app) {
  glfwSetErrorCallback(on_glfw_error);
  last_glfw_error().clear();
  if (glfwInit() != GLFW_TRUE) return std::unexpected(take_glfw_error("GLFW failed to start"));
  glfw_started_ = true;
  cursors_ = std::make_unique<GlfwCursors>();
  if (Display* display = glfwGetX11Display()) {
    button_times_ = std::make_unique<XButtonTimes>(display);
  }
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    float x_scale = 1.0F;
    float y_scale = 1.0F;
    glfwGetMonitorContentScale(monitor, &x_scale, &y_scale);
    if (x_scale > 0) content_scale_ = x_scale;
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        mode != nullptr && mode->refreshRate > 0) {
      frame_interval_ = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / mode->refreshRate));
    }
  }
  fonts_ = std::make_unique<fonts::FontAtlas>(content_scale_);
  fonts_->set_on_change([this] { request_every_window(); });
  textures_ = std::make_unique<gl::GlTextureStore>();
  if (options_.system_theme) options_.system_theme->watch(RepaintHandle(schedule_));
  auto main = make_window(options_.main_window, nullptr);
  if (!main) return std::unexpected(main.error());
  main_ = std::move(*main);
  show(*main_, kMainWindowId, options_.main_window);
  if (Display* display = glfwGetX11Display()) {
    main_->hover = std::make_unique<XdndHover>(display, glfwGetX11Window(main_->glfw));
  }
  font_texture_ = std::make_unique<gl::FontTexture>();
  CreationContext context{main_->gui, RepaintHandle(schedule_), *main_->textures};
  app_ = create_app(context);
  return {};
}

std::expected<std::unique_ptr<NativeWindow>, std::string> Runner::make_window(
    const WindowSettings& settings, GLFWwindow* share) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // Shown only once placed, so that it never appears elsewhere first.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, settings.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options_.application_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options_.application_id.c_str());
  const int width = scaled(settings.inner_size.width);
  const int height = scaled(settings.inner_size.height);
  GLFWwindow* glfw = glfwCreateWindow(width, height, settings.title.c_str(), nullptr, share);
  if (glfw == nullptr) return std::unexpected(take_glfw_error("the window could not be created"));

  auto window = std::make_unique<NativeWindow>();
  window->runner = this;
  window->glfw = glfw;
  window->title = settings.title;
  glfwSetWindowUserPointer(glfw, window.get());

  glfwMakeContextCurrent(glfw);
  // Extra windows do not wait for the display: with several windows, each waiting would divide
  // the frame rate.
  glfwSwapInterval(share == nullptr ? 1 : 0);
  window->gui = ImGui::CreateContext(fonts_->atlas());
  fonts_->attach(window->gui);
  ImGui::SetCurrentContext(window->gui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // The runner sets the pointer shape itself: the backend has no diagonal shapes on GLFW 3.3.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  ImGui_ImplGlfw_InitForOpenGL(glfw, false);
  // Compiled once, with the main window's context: the other windows' contexts share it.
  if (!program_) {
    auto program = gl::GlProgram::create();
    if (!program) {
      ImGui_ImplGlfw_Shutdown();
      ImGui::DestroyContext(window->gui);
      glfwDestroyWindow(glfw);
      return std::unexpected(program.error());
    }
    program_ = std::move(*program);
  }
  window->renderer = gl::GlRenderer::create(program_);
  NativeWindow* raw = window.get();
  window->platform = std::make_unique<GlfwPlatformWindow>(glfw, [this, raw] {
    if (raw->id == kMainWindowId) {
      glfwSetWindowShouldClose(raw->glfw, GLFW_TRUE);
      glfwPostEmptyEvent();
    } else {
      close_requested(*raw);
    }
  });
  install_callbacks(glfw);
  return window;
}

void Runner::show(NativeWindow& window, WindowId id, const WindowSettings& settings) {
  window.id = id;
  window.textures = std::make_unique<gl::WindowTextureContext>(
      *textures_, [schedule = schedule_, id] { schedule->request(id, Clock::now()); });
  GLFWwindow* glfw = window.glfw;
  if (window.title != settings.title) {
    window.title = settings.title;
    glfwSetWindowTitle(glfw, window.title.c_str());
  }
  const int width = scaled(settings.inner_size.width);
  const int height = scaled(settings.inner_size.height);
  int made_width = 0;
  int made_height = 0;
  glfwGetWindowSize(glfw, &made_width, &made_height);
  if (made_width != width || made_height != height) glfwSetWindowSize(glfw, width, height);
  if (settings.min_inner_size) {
    glfwSetWindowSizeLimits(glfw, scaled(settings.min_inner_size->width),
                            scaled(settings.min_inner_size->height), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
  } else {
    glfwSetWindowSizeLimits(glfw, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
  }
  if (settings.icon) {
    GLFWimage image{settings.icon->width, settings.icon->height,
                    const_cast<unsigned char*>(settings.icon->rgba.data())};
    glfwSetWindowIcon(glfw, 1, &image);
  }
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor(); monitor != nullptr && settings.centred) {
    int x = 0;
    int y = 0;
    int area_width = 0;
    int area_height = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &area_width, &area_height);
    glfwSetWindowPos(glfw, x + (area_width - width) / 2, y + (area_height - height) / 2);
  }
  glfwShowWindow(glfw);
}

std::expected<std::unique_ptr<NativeWindow>, std::string> Runner::open_extra_window(
    WindowId id, const WindowSettings& settings) {
  std::unique_ptr<NativeWindow> window;
  if (spare_ && spare_decorated_ == settings.decorated) {
    window = std::move(spare_);
  } else {
    auto made = make_window(settings, main_->glfw);
    if (!made) return made;
    window = std::move(*made);
  }
  show(*window, id, settings);
  return window;
}

// Made only while nothing is due soon and no extra window is open: making a window holds the
// loop for tens of milliseconds, which a reader's frames or a click must not wait for.
void Runner::make_spare_window_if_idle(std::span<const WindowId> windows) {
  if (spare_ || spare_refused_ || !wanted_spare_ || !extras_.empty()) return;
  const Clock::time_point now = Clock::now();
  if (const auto due = schedule_->next_due(windows); due && *due < now + 3 * frame_interval_) {
    return;
  }
  auto made = make_window(*wanted_spare_, main_->glfw);
  if (!made) {
    log_warn(kLogTarget, "no window made ahead: {}", made.error());
    spare_refused_ = true;
    return;
  }
  spare_ = std::move(*made);
  spare_decorated_ = wanted_spare_->decorated;
  warm_up(*spare_);
}

// A software GL driver compiles its drawing state for each context on first use: one hidden
// frame of shapes, text and a page-like texture moves that off the window's first frame.
void Runner::warm_up(NativeWindow& window) {
  glfwMakeContextCurrent(window.glfw);
  ImGui::SetCurrentContext(window.gui);
  textures::ColorImage pixel;
  pixel.width = 1;
  pixel.height = 1;
  pixel.rgba = {255, 255, 255, 255};
  const textures::TextureHandle texture = textures_->create(pixel);
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  list->AddRectFilled({0, 0}, {16, 16}, IM_COL32(128, 128, 128, 255), 4.0F);
  list->AddText({0, 0}, IM_COL32(255, 255, 255, 255), "Aa");
  list->AddImage(reinterpret_cast<ImTextureID>(texture->native_id()), {0, 0}, {16, 16});
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window.glfw, &width, &height);
  glViewport(0, 0, width, height);
  glClear(GL_COLOR_BUFFER_BIT);
  window.renderer->render(ImGui::GetDrawData(), width, height);
  glFinish();
}

void Runner::close_window(NativeWindow& window) {
  if (window.gone) {
    // Its drawable is gone, and with it the context's objects: no context is current while the
    // renderer lets go of them, so that no other context's objects of the same names go too.
    const XErrorTrap trap(glfwGetX11Display());
    glfwMakeContextCurrent(nullptr);
    ImGui::SetCurrentContext(window.gui);
    window.renderer.reset();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(window.gui);
    glfwDestroyWindow(window.glfw);
    schedule_->forget(window.id);
    return;
  }
  glfwMakeContextCurrent(window.glfw);
  ImGui::SetCurrentContext(window.gui);
  window.renderer.reset();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(window.gui);
  glfwDestroyWindow(window.glfw);
  // A window made ahead and never shown has no id of its own, nor repaints to forget.
  if (window.textures) schedule_->forget(window.id);
}

void Runner::upload_font_texture() {
  glfwMakeContextCurrent(main_->glfw);
  ImGui::SetCurrentContext(main_->gui);
  font_texture_->upload(*fonts_->atlas());
}

void Runner::request_every_window() {
  schedule_->request(kMainWindowId, Clock::now());
  for (const auto& extra : extras_) schedule_->request(extra->id, Clock::now());
}

void Runner::pass(NativeWindow& window, const DrawWindow& draw) {
  if (window.gone) {
    gone_pass(window, draw);
    return;
  }
  schedule_->begin_pass(window.id, Clock::now() + frame_interval_);
  glfwMakeContextCurrent(window.glfw);
  ImGui::SetCurrentContext(window.gui);
  // The application styles the main window's context; every other window draws with that
  // style, as it draws with the shared fonts.
  if (window.id != kMainWindowId) ImGui::GetStyle() = main_->gui->Style;
  const std::vector<ButtonEvent> buttons = window.buttons.take_pass();
  for (const ButtonEvent& event : buttons) {
    if (event.button != GLFW_MOUSE_BUTTON_LEFT) continue;
    if (event.pressed) {
      window.platform->primary_pressed(event.at);
    } else {
      window.platform->primary_released(event.at);
    }
  }
  const std::optional<ImVec2> pointer_at =
      window.platform->begin_pass(window.buttons.down(GLFW_MOUSE_BUTTON_LEFT));
  ImGui_ImplGlfw_NewFrame();
  hand_buttons_to_gui(window, pointer_at, buttons);
  if (check_platform_inputs(ImGui::GetIO(), window.last_size, kFallbackFrameSeconds) &&
      window.id != kMainWindowId && !x_window_exists(window.glfw)) {
    // Gone between the loop's check and this pass: the frame is not begun.
    schedule_->end_pass();
    window_gone(window);
    return;
  }
  window.last_size = ImGui::GetIO().DisplaySize;
  ImGui::NewFrame();
  std::optional<theme::SystemTheme> system_theme;
  if (options_.system_theme) system_theme = options_.system_theme->current();
  const Visuals visuals{system_theme.has_value() && *system_theme == theme::SystemTheme::kDark};
  const std::vector<KeyDown> key_downs = std::exchange(window.key_downs, {});
  const widgets::KeyboardFocus::Installed focus(window.keyboard_focus);
  window.keyboard_focus.begin_pass(key_downs);
  const float scroll_delta = window.scroll.take(Clock::now());
  if (window.scroll.pending()) schedule_->request(window.id, Clock::now() + frame_interval_);
  const std::vector<std::filesystem::path> dropped_paths = std::exchange(window.dropped_paths, {});
  const bool files_hovering = window.hover && window.hover->hovering();
  Frame frame(*this, window.id, window.glfw, *window.platform, window.gui, RepaintHandle(schedule_),
              window.passes, std::exchange(window.close_requested, false), system_theme,
              key_downs, scroll_delta, dropped_paths, files_hovering, *window.textures,
              *textures_);
  if (draw) draw(frame);
  // The popup menus opened in this window, above what the pass drew.
  widgets::draw_popup_menus([this] { schedule_->request(kMainWindowId, Clock::now()); });
  if (window.keyboard_focus.end_pass()) window.follow_ups = std::max(window.follow_ups, 1);
  window.platform->end_pass(*cursors_, ImGui::GetMouseCursor());
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window.glfw, &width, &height);
  glViewport(0, 0, width, height);
  const std::array<float, 4> clear = app_->clear_color(visuals);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  window.renderer->render(ImGui::GetDrawData(), width, height);
  glfwSwapBuffers(window.glfw);
  schedule_->end_pass();
  ++window.passes;
  if (a_window_appeared_hidden(*window.gui)) window.follow_ups = std::max(window.follow_ups, 1);
  // Button changes still waiting each get a pass of their own, at once.
  if (window.buttons.pending()) {
    schedule_->request(window.id, Clock::now());
  } else if (window.follow_ups > 0) {
    --window.follow_ups;
    schedule_->request(window.id, Clock::now());
  } else if (window.platform->follows_pointer()) {
    schedule_->request(window.id, Clock::now() + frame_interval_);
  }
}

// After the backend's NewFrame, which reads the pointer (and would read the buttons as they are
// now): the buttons as this pass's events leave them, and the pointer where the last of them
// happened. ImGui counts a press as a double click when it comes within its double-click time
// of the one before; its clock is the passes', so the time of the press before is set back to
// where the events' own times put it.
void Runner::hand_buttons_to_gui(NativeWindow& window, std::optional<ImVec2> pointer_at,
                                 const std::vector<ButtonEvent>& buttons) {
  ImGuiIO& io = ImGui::GetIO();
  for (int button = 0; button < ButtonQueue::kButtons; ++button) {
    io.MouseDown[button] = window.buttons.down(button);
  }
  if (pointer_at) {
    io.MousePos = *pointer_at;
  } else if (!buttons.empty() && buttons.back().at) {
    io.MousePos = *buttons.back().at;
  }
  // ImGui's clock once NewFrame has added this pass's step.
  const double now = window.gui->Time + static_cast<double>(io.DeltaTime);
  for (const ButtonEvent& event : buttons) {
    if (!event.pressed || event.button < 0 || event.button >= ButtonQueue::kButtons) continue;
    // A first press is no double click, whenever it comes.
    const double since = event.since_previous_press
                             ? std::chrono::duration<double>(*event.since_previous_press).count()
                             : 1.0e6;
    io.MouseClickedTime[event.button] = now - since;
  }
}

void Runner::window_gone(NativeWindow& window) {
  log_warn(kLogTarget, "window \"{}\" was destroyed by another client; it closes", window.title);
  window.gone = true;
  window.close_requested = true;
  schedule_->request(window.id, Clock::now());
  schedule_->request(kMainWindowId, Clock::now());
}

// One frame of a window whose X window is gone, with the toolkit's inputs of its last pass and
// nothing drawn on screen: what it shows sees its close request. Requests that still name the
// window fail into the trap.
void Runner::gone_pass(NativeWindow& window, const DrawWindow& draw) {
  schedule_->begin_pass(window.id, Clock::now() + frame_interval_);
  const XErrorTrap trap(glfwGetX11Display());
  glfwMakeContextCurrent(nullptr);
  ImGui::SetCurrentContext(window.gui);
  ImGui::GetStyle() = main_->gui->Style;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = window.last_size;
  io.DeltaTime = kFallbackFrameSeconds;
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  ImGui::NewFrame();
  const std::vector<KeyDown> no_keys;
  const widgets::KeyboardFocus::Installed focus(window.keyboard_focus);
  window.keyboard_focus.begin_pass(no_keys);
  Frame frame(*this, window.id, window.glfw, *window.platform, window.gui, RepaintHandle(schedule_),
              window.passes, std::exchange(window.close_requested, false), std::nullopt, no_keys,
              0.0F, {}, false, *window.textures, *textures_);
  if (draw) draw(frame);
  (void)window.keyboard_focus.end_pass();
  ImGui::EndFrame();
  schedule_->end_pass();
  ++window.passes;
  // The main window's pass drops what closed, and this window with it.
  schedule_->request(kMainWindowId, Clock::now());
}

void Runner::main_pass() {
  shown_.clear();
  focused_.clear();
  prepared_.reset();
  in_main_pass_ = true;
  pass(*main_, [this](Frame& frame) { app_->update(frame); });
  in_main_pass_ = false;
  wanted_spare_ = std::exchange(prepared_, std::nullopt);
  if (spare_ && (!wanted_spare_ || wanted_spare_->decorated != spare_decorated_)) {
    close_window(*spare_);
    spare_.reset();
  }
  reconcile_extra_windows();
}

void Runner::show_window(WindowId from, WindowId id, WindowSettings settings, DrawWindow draw) {
  if (from != kMainWindowId || !in_main_pass_ || id == kMainWindowId) return;
  shown_.push_back(ShownWindow{id, std::move(settings), std::move(draw)});
}

void Runner::prepare_window(WindowId from, WindowSettings settings) {
  if (from != kMainWindowId || !in_main_pass_) return;
  prepared_ = std::move(settings);
}

void Runner::focus_window(WindowId from, WindowId id) {
  if (from != kMainWindowId || !in_main_pass_) return;
  focused_.push_back(id);
}

void Runner::reconcile_extra_windows() {
  const auto is_shown = [this](WindowId id) {
    return std::any_of(shown_.begin(), shown_.end(),
                       [id](const ShownWindow& shown) { return shown.id == id; });
  };
  std::erase_if(extras_, [&](const std::unique_ptr<NativeWindow>& extra) {
    if (is_shown(extra->id)) return false;
    close_window(*extra);
    return true;
  });
  for (ShownWindow& shown : shown_) {
    auto open = std::find_if(extras_.begin(), extras_.end(),
                             [&](const auto& extra) { return extra->id == shown.id; });
    if (open != extras_.end()) {
      NativeWindow& extra = **open;
      extra.draw = std::move(shown.draw);
      if (extra.title != shown.settings.title) {
        extra.title = shown.settings.title;
        glfwSetWindowTitle(extra.glfw, extra.title.c_str());
      }
      continue;
    }
    auto opened = open_extra_window(shown.id, shown.settings);
    if (!opened) {
      log_warn(kLogTarget, "window \"{}\" could not be opened: {}", shown.settings.title,
               opened.error());
      continue;
    }
    (*opened)->draw = std::move(shown.draw);
    schedule_->request(shown.id, Clock::now());
    extras_.push_back(std::move(*opened));
  }
  shown_.clear();
  for (const WindowId id : focused_) {
    if (id == kMainWindowId) {
      if (main_) main_->platform->focus();
      continue;
    }
    auto extra = std::find_if(extras_.begin(), extras_.end(),
                              [id](const auto& window) { return window->id == id; });
    if (extra != extras_.end()) (*extra)->platform->focus();
  }
  focused_.clear();
}

void Runner::input_arrived(NativeWindow& window) {
  window.follow_ups = 1;
  schedule_->request(window.id, Clock::now());
}

void Runner::button_arrived(NativeWindow& window, int button, bool pressed) {
  ButtonEvent event;
  event.button = button;
  event.pressed = pressed;
  event.arrived = Clock::now();
  event.at = window.platform->reported();
  if (button_times_) {
    // GLFW's numbers of the X buttons: 1 left, 2 middle, 3 right, 4 to 7 the wheel, 8 on extras.
    static constexpr unsigned kXButtons[] = {1, 3, 2};
    const unsigned x_button =
        button < 3 ? kXButtons[button] : static_cast<unsigned>(button) + 5;
    event.platform_time =
        button_times_->take(glfwGetX11Window(window.glfw), x_button, pressed);
  }
  window.buttons.arrived(event);
  input_arrived(window);
}

void Runner::close_requested(NativeWindow& window) {
  if (window.id == kMainWindowId) return;  // GLFW's flag ends the loop
  glfwSetWindowShouldClose(window.glfw, GLFW_FALSE);
  window.close_requested = true;
  schedule_->request(window.id, Clock::now());
  schedule_->request(kMainWindowId, Clock::now());
}

void Runner::run() {
  schedule_->request(kMainWindowId, Clock::now());
  std::vector<WindowId> windows;
  while (glfwWindowShouldClose(main_->glfw) == GLFW_FALSE) {
    windows.assign(1, kMainWindowId);
    for (const auto& extra : extras_) windows.push_back(extra->id);
    const std::optional<Clock::time_point> due = schedule_->next_due(windows);
    const Clock::time_point before_wait = Clock::now();
    if (!due) {
      glfwWaitEvents();
    } else if (*due > before_wait) {
      glfwWaitEventsTimeout(std::chrono::duration<double>(*due - before_wait).count());
    } else {
      glfwPollEvents();
    }
    if (glfwWindowShouldClose(main_->glfw) == GLFW_TRUE) break;
    if (main_->hover && main_->hover->update()) schedule_->request(kMainWindowId, Clock::now());
    // The atlas is locked during frames: fonts change only here, between them.
    if (fonts_->rebuild_if_needed() || !fonts_->atlas()->IsBuilt()) {
      upload_font_texture();
      request_every_window();
    }
    for (const auto& extra : extras_) {
      if (!extra->gone && !x_window_exists(extra->glfw)) window_gone(*extra);
    }
    const Clock::time_point now = Clock::now();
    if (schedule_->take_due(kMainWindowId, now)) main_pass();
    for (std::size_t i = 0; i < extras_.size(); ++i) {
      NativeWindow& extra = *extras_[i];
      if (schedule_->take_due(extra.id, now)) pass(extra, extra.draw);
    }
    make_spare_window_if_idle(windows);
    // Every window has rendered: textures released during these frames can go.
    if (textures_->waiting_count() > 0) {
      glfwMakeContextCurrent(main_->glfw);
      textures_->delete_released();
    }
  }
}

}  // namespace internal

void RepaintHandle::request_repaint() const {
  schedule_->request(kMainWindowId, internal::Clock::now());
}

void RepaintHandle::request_repaint_after(std::chrono::steady_clock::duration delay) const {
  schedule_->request(kMainWindowId, internal::Clock::now() + delay);
}

void RepaintHandle::request_repaint_of(WindowId window) const {
  schedule_->request(window, internal::Clock::now());
}

void RepaintHandle::request_repaint_of_after(WindowId window,
                                             std::chrono::steady_clock::duration delay) const {
  schedule_->request(window, internal::Clock::now() + delay);
}

void Frame::show_window(WindowId id, WindowSettings settings, DrawWindow draw) {
  runner_.show_window(window_, id, std::move(settings), std::move(draw));
}

void Frame::prepare_window(WindowSettings settings) {
  runner_.prepare_window(window_, std::move(settings));
}

void Frame::focus_window(WindowId id) { runner_.focus_window(window_, id); }

std::expected<void, std::string> run_native(const RunnerOptions& options,
                                            const AppCreator& create_app) {
  internal::Runner runner(options);
  auto started = runner.start(create_app);
  if (!started) return started;
  runner.run();
  return {};
}

}  // namespace tolvane::ui::shell
