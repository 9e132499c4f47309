/*
 * Opens real windows on an X server and compares what the platform window reports and does with
 * what a second X connection sees. The test scripts hand commands to CommandingApp, whose update()
 * runs them on the UI thread. Facts go back the other way through members guarded by a mutex or
 * through atomics, so a script has to wait for a frame before it reads them. The last test starts
 * the runner itself, because there the run ends by a command from inside.
 */
#include "ui/shell/internal/glfw_platform_window.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/shell/window_runner.hpp"
#include "ui/testing/scripted_run.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::shell {
namespace {

using namespace std::chrono_literals;
using testing::WindowGeometry;
using testing::XProbe;
using testing::wait_until;

// The same id shows the window and asks for its repaint in the close test; with another one the
// request would not reach the window shown.
constexpr WindowId kExtraWindow = 3;

WindowSettings window(const char* title, float width, float height) {
  WindowSettings settings;
  settings.title = title;
  settings.inner_size = {width, height};
  settings.decorated = false;
  return settings;
}

// Runs one command at a time on the UI thread, in the main window's next frame, and records the
// main window's facts of every frame.
class CommandingApp final : public RunnerApp {
 public:
  // The facts are recorded before the command runs, so what a command changes can show up in a
  // later frame at the earliest.
  void update(Frame& frame) override {
    PlatformWindow& platform = frame.platform_window();
    std::function<void(Frame&)> command;
    {
      // The lock covers the copying alone. The command runs after it is released, so a script can
      // read facts or post while a long command is still running.
      const std::lock_guard lock(mutex_);
      inner_ = platform.inner_rect();
      motion_sum_.x += platform.pointer_motion().x;
      motion_sum_.y += platform.pointer_motion().y;
      button_held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
      // Leaves an empty function behind, so a command runs once and not again in the next frame.
      command = std::exchange(command_, {});
    }
    if (command) {
      command(frame);
      // Counted after the command has returned, because run() takes the higher count as proof that
      // it is done.
      ++commands_run;
    }
    if (show_extra) {
      frame.show_window(kExtraWindow, window("extra", 300, 200), [this](Frame& extra) {
        // Checked ahead of the close below, so a request is counted when a later frame of the
        // window reports it.
        if (extra.close_requested()) ++extra_close_requests;
        // The exchange clears the flag as it reads it, so setting it once sends one close however
        // many frames follow.
        if (close_extra.exchange(false)) extra.platform_window().close();
      });
    }
    ++passes;
  }
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals&) const override {
    return {0, 0, 0, 1};
  }

  // Runs `command` in the next main frame and waits until it has run.
  void run(const RepaintHandle& repaint, std::function<void(Frame&)> command) {
    // Read before posting: the frame may run the command at once, and a count read afterwards
    // would already include it, leaving the wait to time out.
    const int before = commands_run;
    post(repaint, std::move(command));
    ASSERT_TRUE(wait_until([&] { return commands_run > before; }, 10s));
  }
  // Does not wait. There is room for one command, so a second post before the next frame replaces
  // the first.
  void post(const RepaintHandle& repaint, std::function<void(Frame&)> command) {
    {
      const std::lock_guard lock(mutex_);
      command_ = std::move(command);
    }
    // Asked for after the command is stored, so the frame it wakes finds the command.
    repaint.request_repaint();
  }
  std::optional<ScreenRect> inner() {
    const std::lock_guard lock(mutex_);
    return inner_;
  }
  ScreenPoint motion_sum() {
    const std::lock_guard lock(mutex_);
    return motion_sum_;
  }

  // Runs empty frames until one sees the left button `held` or not: the X server's button
  // event reaches the window's own connection some time after the probe's XSync.
  void run_until_button(const RepaintHandle& repaint, bool held) {
    // Each try costs a full frame, since run() returns only after update() has recorded the
    // button's state anew.
    ASSERT_TRUE(wait_until(
        [&] {
          run(repaint, [](Frame&) {});
          return button_held == held;
        },
        10s));
  }

  std::atomic<int> passes{0};
  std::atomic<int> commands_run{0};
  std::atomic<bool> button_held{false};
  std::atomic<bool> show_extra{false};
  std::atomic<bool> close_extra{false};
  std::atomic<int> extra_close_requests{0};

 private:
  std::mutex mutex_;
  std::function<void(Frame&)> command_;
  std::optional<ScreenRect> inner_;
  ScreenPoint motion_sum_;
};

TEST(GlfwPlatformWindowOnXvfb, FactsAndCommandsMatchTheXWindow) {
  CommandingApp app;
  auto ran = testing::run_scripted(window("main", 400, 300), app, [&](const RepaintHandle& repaint) {
    XProbe probe;
    // The X window can exist before its first frame has run, so both are waited for.
    ASSERT_TRUE(wait_until([&] { return !probe.windows_named("main").empty() && app.passes > 0; }));
    const Window x_window = probe.windows_named("main").front();

    app.run(repaint, [](Frame& frame) { frame.platform_window().set_outer_position({40, 50}); });
    // The X server applies the move in its own time, so the script polls the geometry instead of
    // reading it once.
    ASSERT_TRUE(wait_until([&] { return probe.geometry(x_window).x == 40; }, 10s));
    app.run(repaint, [](Frame& frame) { frame.platform_window().set_inner_size(520, 410); });
    ASSERT_TRUE(wait_until([&] { return probe.geometry(x_window).width == 520; }, 10s));
    const WindowGeometry geometry = probe.geometry(x_window);
    EXPECT_EQ(geometry.y, 50);
    EXPECT_EQ(geometry.height, 410);
    // One more frame after the X geometry has settled, because inner() returns what the last frame
    // recorded.
    app.run(repaint, [](Frame&) {});
    ASSERT_TRUE(app.inner().has_value());
    // The corners follow from position and size: 40 + 520 = 560 and 50 + 410 = 460. The window is
    // undecorated, so no frame shifts the inner rectangle.
    EXPECT_EQ(*app.inner(), (ScreenRect{40, 50, 560, 460}));

    // The pointer's motion on the screen, while the button is held: the window moving under it
    // changes nothing.
    XTestFakeMotionEvent(probe.display(), -1, 100, 100, CurrentTime);
    // Button 1 is the left button in X.
    XTestFakeButtonEvent(probe.display(), 1, True, CurrentTime);
    XSync(probe.display(), False);
    app.run_until_button(repaint, true);
    // The sum runs over the app's whole life, so later checks compare against this value.
    const ScreenPoint before = app.motion_sum();
    XTestFakeMotionEvent(probe.display(), -1, 130, 90, CurrentTime);
    XSync(probe.display(), False);
    // Moves the window by (20, 20) in the middle of the drag, which would spoil any motion
    // measured relative to the window.
    app.run(repaint, [](Frame& frame) { frame.platform_window().set_outer_position({60, 70}); });
    XTestFakeMotionEvent(probe.display(), -1, 125, 95, CurrentTime);
    XSync(probe.display(), False);
    app.run(repaint, [](Frame&) {});
    app.run(repaint, [](Frame&) {});
    XTestFakeButtonEvent(probe.display(), 1, False, CurrentTime);
    XSync(probe.display(), False);
    app.run_until_button(repaint, false);
    // Across goes 100, 130, 125, so +25; down goes 100, 90, 95, so -5. Measured inside the window,
    // which moved by 20 each way, it would have been 5 and -25.
    EXPECT_EQ(app.motion_sum().x - before.x, 25);
    EXPECT_EQ(app.motion_sum().y - before.y, -5);
    // Released: no motion counts.
    XTestFakeMotionEvent(probe.display(), -1, 200, 200, CurrentTime);
    XSync(probe.display(), False);
    app.run(repaint, [](Frame&) {});
    EXPECT_EQ(app.motion_sum().x - before.x, 25);
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

// Closing an extra window by command is its system close button: the window reports the request
// in its next frame and stays until the main window stops showing it.
TEST(GlfwPlatformWindowOnXvfb, CloseOfAnExtraWindowIsACloseRequest) {
  CommandingApp app;
  // Set before the run starts, so the first main frame already shows the extra window.
  app.show_extra = true;
  auto ran = testing::run_scripted(window("main", 400, 300), app, [&](const RepaintHandle& repaint) {
    XProbe probe;
    ASSERT_TRUE(wait_until([&] { return !probe.windows_named("extra").empty(); }));
    app.close_extra = true;
    // The flag is read in the extra window's own callback, so it is that window which needs a
    // frame.
    repaint.request_repaint_of(kExtraWindow);
    ASSERT_TRUE(wait_until([&] { return app.extra_close_requests == 1; }, 10s));
    // The request has been reported by now, yet the X window is still there.
    EXPECT_FALSE(probe.windows_named("extra").empty());
    app.show_extra = false;
    // The main window's frame decides whether the extra one is shown, so that frame has to run for
    // the window to go.
    repaint.request_repaint();
    ASSERT_TRUE(wait_until([&] { return probe.windows_named("extra").empty(); }, 10s));
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

// The main window's close command ends the run.
TEST(GlfwPlatformWindowOnXvfb, CloseOfTheMainWindowEndsTheRun) {
  CommandingApp app;
  std::atomic<bool> closed{false};
  // Declared outside the creation callback so that it outlives it and can be joined once the run
  // has ended.
  std::thread watcher;
  auto ran = run_native({"tolvane-test", window("main", 300, 200), nullptr},
                        [&](CreationContext& context) {
                          // The repaint handle is copied into the thread, as the context is only
                          // borrowed for the callback. The other captures are locals of the test,
                          // which stay alive until the join.
                          watcher = std::thread([&, repaint = context.repaint] {
                            ASSERT_TRUE(wait_until([&] { return app.passes > 0; }));
                            app.post(repaint, [&](Frame& frame) {
                              frame.platform_window().close();
                              // Reached only if close() returns to its caller, so the check at the
                              // end also shows that the command ran through.
                              closed = true;
                            });
                          });
                          // The runner takes ownership of the app it is given, while the test
                          // still needs its own afterwards. This wrapper is handed over instead
                          // and forwards both calls to the test's app.
                          struct Borrowed final : RunnerApp {
                            CommandingApp& app;
                            explicit Borrowed(CommandingApp& a) : app(a) {}
                            void update(Frame& frame) override { app.update(frame); }
                            [[nodiscard]] std::array<float, 4> clear_color(
                                const Visuals& visuals) const override {
                              return app.clear_color(visuals);
                            }
                          };
                          return std::make_unique<Borrowed>(app);
                        });
  watcher.join();
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace tolvane::ui::shell
