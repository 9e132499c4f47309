#include "ui/shell/window_runner.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <X11/keysym.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "ui/testing/scripted_run.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace tolvane::ui::shell {
namespace {

using namespace std::chrono_literals;
using testing::WindowGeometry;
using testing::XProbe;
using testing::wait_until;

constexpr WindowId kExtraWindow = 7;
constexpr std::uint32_t kBackground = 0x1E1B13;

// An application whose frames a test drives from a script thread.
class ScriptedApp final : public RunnerApp {
 public:
  std::function<void(Frame&)> draw_main;
  std::atomic<int> passes{0};

  void update(Frame& frame) override {
    if (draw_main) draw_main(frame);
    ++passes;
  }
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals&) const override {
    return {0x1E / 255.0F, 0x1B / 255.0F, 0x13 / 255.0F, 1.0F};
  }
};

void run_with_script(const WindowSettings& main_window, ScriptedApp& app,
                     const std::function<void(ScriptedApp&, const RepaintHandle&)>& script,
                     std::optional<RepaintHandle>* handle_out = nullptr) {
  auto ran = testing::run_scripted(
      main_window, app, [&](const RepaintHandle& repaint) { script(app, repaint); }, handle_out);
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

WindowSettings window(const char* title, float width, float height, bool centred) {
  WindowSettings settings;
  settings.title = title;
  settings.inner_size = {width, height};
  settings.decorated = false;
  settings.centred = centred;
  return settings;
}

// A button over the whole window; counts its clicks.
void full_window_button(const char* id, std::atomic<int>& clicks) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration);
  if (ImGui::Button(id, {-1, -1})) ++clicks;
  ImGui::End();
}

void record_position(GLFWwindow* glfw, std::atomic<int>& x, std::atomic<int>& y) {
  int px = 0;
  int py = 0;
  glfwGetWindowPos(glfw, &px, &py);
  x = px;
  y = py;
}

TEST(WindowRunnerOnXvfb, ClicksReachOnlyTheContextOfTheirWindow) {
  ScriptedApp app;
  std::atomic<int> main_clicks{0};
  std::atomic<int> extra_clicks{0};
  std::atomic<int> extra_passes{0};
  std::atomic<int> main_x{0}, main_y{0}, extra_x{0}, extra_y{0};
  app.draw_main = [&](Frame& frame) {
    record_position(frame.native_handle(), main_x, main_y);
    full_window_button("main", main_clicks);
    frame.show_window(kExtraWindow, window("extra", 300, 200, false), [&](Frame& extra) {
      record_position(extra.native_handle(), extra_x, extra_y);
      full_window_button("extra", extra_clicks);
      ++extra_passes;
    });
  };
  run_with_script(window("main", 400, 300, true), app, [&](ScriptedApp&, const RepaintHandle&) {
    XProbe probe;
    ASSERT_TRUE(wait_until([&] { return extra_passes > 0 && !probe.windows_named("extra").empty(); }));
    std::this_thread::sleep_for(100ms);
    probe.click(extra_x + 150, extra_y + 100);
    ASSERT_TRUE(wait_until([&] { return extra_clicks == 1; }, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(main_clicks, 0);

    probe.click(main_x + 200, main_y + 150);
    ASSERT_TRUE(wait_until([&] { return main_clicks == 1; }, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(extra_clicks, 1);
  });
}

TEST(WindowRunnerOnXvfb, AnExtraWindowDrawsWithTheStyleTheMainWindowWasGiven) {
  ScriptedApp app;
  std::atomic<int> extra_passes{0};
  std::mutex mutex;
  ImGuiStyle seen;
  app.draw_main = [&](Frame& frame) {
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = {13, 17};
    style.Colors[ImGuiCol_ButtonHovered] = {0.25F, 0.5F, 0.75F, 1.0F};
    frame.show_window(kExtraWindow, window("extra", 300, 200, false), [&](Frame&) {
      const std::lock_guard lock(mutex);
      seen = ImGui::GetStyle();
      ++extra_passes;
    });
  };
  run_with_script(window("main", 400, 300, true), app, [&](ScriptedApp&, const RepaintHandle&) {
    ASSERT_TRUE(wait_until([&] { return extra_passes > 0; }));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(seen.ItemSpacing.x, 13);
    EXPECT_EQ(seen.ItemSpacing.y, 17);
    EXPECT_EQ(seen.Colors[ImGuiCol_ButtonHovered].z, 0.75F);
  });
}

// A click counts where the button went up: on a loaded machine the frame that sees the release
// may run after the pointer has moved on off what was clicked.
TEST(WindowRunnerOnXvfb, AClickCountsWhereItWasReleasedThoughThePointerMovedOffBeforeTheFrame) {
  struct Case {
    const char* name;
    bool tapped;  // press and release in one batch, as a touchpad tap sends them
  };
  for (const Case& c : {Case{"held", false}, Case{"tapped", true}}) {
    SCOPED_TRACE(c.name);
    ScriptedApp app;
    std::atomic<int> clicks{0};
    std::atomic<bool> moved_off{false};
    std::atomic<int> window_x{0}, window_y{0};
    app.draw_main = [&](Frame& frame) {
      record_position(frame.native_handle(), window_x, window_y);
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
      if (ImGui::Button("target", {100, 60})) ++clicks;
      ImGui::End();
      // A long frame while the button is down: the release and the move off arrive before the
      // next one.
      if (ImGui::GetIO().MouseDown[0]) wait_until([&] { return moved_off.load(); }, 10s);
    };
    run_with_script(window("main", 400, 300, true), app,
                    [&](ScriptedApp& scripted, const RepaintHandle&) {
                      XProbe probe;
                      ASSERT_TRUE(wait_until([&] { return scripted.passes > 0; }));
                      const int x = window_x + 50;
                      const int y = window_y + 40;
                      if (c.tapped) {
                        probe.move(x, y);
                        std::this_thread::sleep_for(testing::kHandRest);
                        probe.instant_click(x, y);
                      } else {
                        probe.click(x, y);
                      }
                      probe.move(window_x + 300, window_y + 200);
                      moved_off = true;
                      EXPECT_TRUE(wait_until([&] { return clicks == 1; }, 10s));
                      std::this_thread::sleep_for(200ms);
                      EXPECT_EQ(clicks, 1);
                    });
  }
}

// The primary button down or up, each `after` the X server handled the one before, all sent at
// once: the server stamps each event with the time it handles it, so the run keeps its pace
// however late this thread or the program runs. Returns once the server has handled them all.
struct PacedButton {
  bool down;
  std::chrono::milliseconds after;
};
void send_paced_buttons(std::initializer_list<PacedButton> buttons) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const PacedButton& button : buttons) {
    XTestFakeButtonEvent(display, 1, button.down ? True : False,
                         static_cast<unsigned long>(button.after.count()));
  }
  XSync(display, False);
  XCloseDisplay(display);
}

// A double click is judged by when the presses were made, not by when frames got to them: two
// presses 150 ms apart made while a blocking step holds the frame loop for 200 ms, taken in by
// one poll after it, are a click and a double click; two 600 ms apart, the first held up the
// same way, are two clicks.
TEST(WindowRunnerOnXvfb, TwoPressesAreADoubleClickByWhenTheyWereMadeHoweverLateTheFramesRun) {
  struct Case {
    const char* name;
    std::chrono::milliseconds apart;
    int double_clicks;
  };
  for (const Case& c : {Case{"150 ms apart", 150ms, 1}, Case{"600 ms apart", 600ms, 0}}) {
    SCOPED_TRACE(c.name);
    ScriptedApp app;
    std::atomic<int> clicks{0};
    std::atomic<int> double_clicks{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
    std::atomic<int> window_x{0}, window_y{0};
    app.draw_main = [&](Frame& frame) {
      record_position(frame.native_handle(), window_x, window_y);
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ++clicks;
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ++double_clicks;
      if (hold.exchange(false)) {
        holding = true;
        std::this_thread::sleep_for(200ms);
        holding = false;
      }
    };
    run_with_script(window("main", 400, 300, true), app,
                    [&](ScriptedApp& scripted, const RepaintHandle& repaint) {
                      XProbe probe;
                      ASSERT_TRUE(wait_until([&] { return scripted.passes > 0; }));
                      probe.move(window_x + 200, window_y + 150);
                      ASSERT_TRUE(wait_until([&] { return scripted.passes > 1; }));
                      hold = true;
                      repaint.request_repaint();
                      ASSERT_TRUE(wait_until([&] { return holding.load(); }));
                      constexpr auto kHeld = 40ms;
                      send_paced_buttons({{true, 0ms},
                                          {false, kHeld},
                                          {true, c.apart - kHeld},
                                          {false, kHeld}});
                      EXPECT_TRUE(wait_until([&] { return clicks == 2; }, 10s))
                          << "clicks seen: " << clicks;
                      std::this_thread::sleep_for(200ms);
                      EXPECT_EQ(clicks, 2);
                      EXPECT_EQ(double_clicks, c.double_clicks);
                    });
  }
}

TEST(WindowRunnerOnXvfb, TextStillDrawsAfterAnotherWindowCloses) {
  ScriptedApp app;
  std::atomic<bool> show_extra{true};
  std::atomic<int> extra_passes{0};
  std::atomic<int> main_x{0}, main_y{0};
  app.draw_main = [&](Frame& frame) {
    record_position(frame.native_handle(), main_x, main_y);
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("text", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImGui::TextUnformatted("Tolvane reads comics, manga and books ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    ImGui::End();
    if (show_extra) {
      frame.show_window(kExtraWindow, window("extra", 300, 200, false), [&](Frame&) {
        ImGui::TextUnformatted("extra window");
        ++extra_passes;
      });
    }
  };
  // White text on the background: glyph ink, and nowhere the black of an unbound font texture.
  const auto count_text_pixels = [&](const XProbe& probe) {
    std::pair<int, int> white_and_black{0, 0};
    for (std::uint32_t pixel : probe.screen_pixels({main_x, main_y, 400, 40})) {
      if (pixel == 0) ++white_and_black.second;
      if ((pixel & 0xFF) > 0xC0 && ((pixel >> 8) & 0xFF) > 0xC0 && (pixel >> 16) > 0xC0) {
        ++white_and_black.first;
      }
    }
    return white_and_black;
  };
  run_with_script(window("main", 400, 300, true), app, [&](ScriptedApp& scripted,
                                                           const RepaintHandle& repaint) {
    XProbe probe;
    ASSERT_TRUE(wait_until([&] { return extra_passes > 0; }));
    repaint.request_repaint();
    // Drawn text, and nowhere black (a loaded X server may show the frame a little later).
    const auto text_drawn = [&] {
      auto [ink, black] = count_text_pixels(probe);
      return ink > 50 && black == 0;
    };
    EXPECT_TRUE(wait_until(text_drawn, 5s));

    show_extra = false;
    repaint.request_repaint();
    ASSERT_TRUE(wait_until([&] { return probe.windows_named("extra").empty(); }));
    // The pass after the close is the one that would draw with a deleted font texture.
    const int passes = scripted.passes;
    repaint.request_repaint();
    ASSERT_TRUE(wait_until([&] { return scripted.passes > passes; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(wait_until(text_drawn, 5s));
    EXPECT_EQ(probe.screen_pixel(main_x + 390, main_y + 290), kBackground);
  });
}

// Another client destroys an extra window's X window: the window's next frame sees a close
// request, the main window goes on drawing and can open the window again.
TEST(WindowRunnerOnXvfb, AnExtraWindowDestroyedByAnotherClientClosesAndTheMainOneGoesOn) {
  ScriptedApp app;
  std::atomic<bool> show_extra{true};
  std::atomic<int> extra_passes{0};
  std::atomic<int> close_requests{0};
  app.draw_main = [&](Frame& frame) {
    if (!show_extra) return;
    frame.show_window(kExtraWindow, window("doomed", 300, 200, false), [&](Frame& extra) {
      if (extra.close_requested()) {
        ++close_requests;
        show_extra = false;
      }
      ImGui::TextUnformatted("doomed window");
      ++extra_passes;
    });
  };
  run_with_script(window("main", 400, 300, true), app, [&](ScriptedApp& scripted,
                                                           const RepaintHandle& repaint) {
    XProbe probe;
    ASSERT_TRUE(wait_until([&] { return extra_passes > 0 && !probe.windows_named("doomed").empty(); }));
    const Window doomed = probe.windows_named("doomed").front();
    XDestroyWindow(probe.display(), doomed);
    XSync(probe.display(), False);
    ASSERT_TRUE(wait_until([&] { return close_requests == 1; }, 10s));
    // The main window still draws, and its window is gone for good.
    const int passes = scripted.passes;
    repaint.request_repaint();
    ASSERT_TRUE(wait_until([&] { return scripted.passes > passes; }));
    EXPECT_TRUE(probe.windows_named("doomed").empty());

    show_extra = true;
    const int extra_before = extra_passes;
    repaint.request_repaint();
    ASSERT_TRUE(wait_until([&] { return extra_passes > extra_before && !probe.windows_named("doomed").empty(); }));
    EXPECT_EQ(close_requests, 1);
  });
}

TEST(WindowRunnerOnXvfb, AWindowMadeAheadIsTheNextOneShownAndGoesWhenNoPassAsksForIt) {
  ScriptedApp app;
  std::atomic<bool> prepare{true};
  std::atomic<bool> show_extra{false};
  std::atomic<int> extra_passes{0};
  std::atomic<Window> extra_window{0};
  app.draw_main = [&](Frame& frame) {
    if (prepare) frame.prepare_window(window("", 300, 200, false));
    if (show_extra) {
      frame.show_window(kExtraWindow, window("extra", 320, 240, false), [&](Frame& extra) {
        extra_window = glfwGetX11Window(extra.native_handle());
        ImGui::TextUnformatted("extra window");
        ++extra_passes;
      });
    }
  };
  run_with_script(window("main", 400, 300, true), app, [&](ScriptedApp& scripted,
                                                           const RepaintHandle& repaint) {
    XProbe probe;
    const auto hidden = [&] { return probe.hidden_windows_of("tolvane-test"); };
    ASSERT_TRUE(wait_until([&] { return hidden().size() == 1; }));
    const Window ahead = hidden().front();

    show_extra = true;
    repaint.request_repaint();
    ASSERT_TRUE(wait_until([&] { return extra_passes > 0 && !probe.windows_named("extra").empty(); }));
    EXPECT_EQ(extra_window.load(), ahead);
    const WindowGeometry shown = probe.geometry(probe.windows_named("extra").front());
    EXPECT_EQ(shown.width, 320);
    EXPECT_EQ(shown.height, 240);
    // None is made while a window of that kind is open: making one would hold its frames.
    for (int i = 0; i < 10; ++i) {
      repaint.request_repaint();
      std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(hidden().empty());

    show_extra = false;
    repaint.request_repaint();
    ASSERT_TRUE(wait_until([&] { return probe.windows_named("extra").empty(); }));
    ASSERT_TRUE(wait_until([&] { return hidden().size() == 1; }));
    EXPECT_NE(hidden().front(), ahead);

    prepare = false;
    const int passes = scripted.passes;
    repaint.request_repaint();
    ASSERT_TRUE(wait_until([&] { return scripted.passes > passes; }));
    EXPECT_TRUE(wait_until([&] { return hidden().empty(); }));
  });
}

// What the passes of the main window were given, for a script thread to look at.
struct InputLog {
  std::mutex mutex;
  std::vector<KeyDown> keys;
  std::vector<float> scroll_deltas;  // the non-zero ones, in pass order

  void record(const Frame& frame) {
    const std::scoped_lock lock(mutex);
    keys.insert(keys.end(), frame.key_downs().begin(), frame.key_downs().end());
    if (frame.scroll_delta() != 0.0F) scroll_deltas.push_back(frame.scroll_delta());
  }
  std::vector<KeyDown> keys_seen() {
    const std::scoped_lock lock(mutex);
    return keys;
  }
  std::vector<float> take_scroll() {
    const std::scoped_lock lock(mutex);
    return std::exchange(scroll_deltas, {});
  }
};

float total(const std::vector<float>& deltas) {
  float sum = 0;
  for (const float delta : deltas) sum += delta;
  return sum;
}

TEST(WindowRunnerOnXvfb, FramesGiveEveryKeyDownInOrderAndTheWheelInPoints) {
  ScriptedApp app;
  InputLog log;
  std::atomic<int> main_x{0}, main_y{0};
  app.draw_main = [&](Frame& frame) {
    record_position(frame.native_handle(), main_x, main_y);
    log.record(frame);
  };
  run_with_script(window("input", 400, 300, true), app, [&](ScriptedApp& scripted,
                                                            const RepaintHandle&) {
    XProbe probe;
    ASSERT_TRUE(wait_until([&] { return scripted.passes > 0 && !probe.windows_named("input").empty(); }));
    probe.focus(probe.windows_named("input").front());
    probe.move(main_x + 200, main_y + 150);
    std::this_thread::sleep_for(200ms);

    // A held key: its press, then the server's auto-repeats, then the next key.
    ASSERT_TRUE(probe.key(XK_Right, true));
    std::this_thread::sleep_for(1500ms);
    probe.key(XK_Right, false);
    probe.key(XK_Home, true);
    probe.key(XK_Home, false);
    ASSERT_TRUE(wait_until([&] {
      const auto keys = log.keys_seen();
      return !keys.empty() && keys.back().key == GLFW_KEY_HOME;
    }));
    const auto keys = log.keys_seen();
    ASSERT_GE(keys.size(), 4U);
    EXPECT_EQ(keys.front(), (KeyDown{GLFW_KEY_RIGHT, 0, false}));
    for (std::size_t i = 1; i + 1 < keys.size(); ++i) {
      EXPECT_EQ(keys[i], (KeyDown{GLFW_KEY_RIGHT, 0, true})) << i;
    }
    EXPECT_EQ(keys.back(), (KeyDown{GLFW_KEY_HOME, 0, false}));

    // One notch away from the user (button 4), then one toward (button 5): 50 points each,
    // spread over passes that come without further input, the first at least 10.
    log.take_scroll();
    for (const auto& [button, sign] : {std::pair{4U, 1.0F}, std::pair{5U, -1.0F}}) {
      probe.button(button, true);
      probe.button(button, false);
      std::vector<float> deltas;
      ASSERT_TRUE(wait_until([&] {
        for (const float delta : log.take_scroll()) deltas.push_back(delta);
        return std::abs(total(deltas)) >= 49.99F;
      }, 5s)) << button << ": " << total(deltas);
      std::this_thread::sleep_for(300ms);
      for (const float delta : log.take_scroll()) deltas.push_back(delta);
      EXPECT_NEAR(total(deltas), sign * 50.0F, 1e-3F) << button;
      EXPECT_GE(deltas.size(), 2U) << button;
      EXPECT_GE(sign * deltas.front(), 10.0F) << button;
    }
  });
}

TEST(WindowRunnerOnXvfb, AnIdleLoopDrawsNothingUntilARepaintIsRequested) {
  ScriptedApp app;
  std::optional<RepaintHandle> handle;
  run_with_script(
      window("main", 400, 300, true), app,
      [&](ScriptedApp& scripted, const RepaintHandle& repaint) {
        // The window's first events (exposure, pointer entry) settle first; a loaded machine
        // may spread them out.
        int settled = -1;
        ASSERT_TRUE(wait_until(
            [&] {
              std::this_thread::sleep_for(500ms);
              const int now = scripted.passes;
              const bool stable = now == settled;
              settled = now;
              return stable;
            },
            30s));
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(scripted.passes, settled) << "frames drawn while idle";

        repaint.request_repaint();
        EXPECT_TRUE(wait_until([&] { return scripted.passes > settled; }, 5s));

        const int before_delay = scripted.passes;
        const auto asked = std::chrono::steady_clock::now();
        repaint.request_repaint_after(300ms);
        EXPECT_TRUE(wait_until([&] { return scripted.passes > before_delay; }, 5s));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
      },
      &handle);
  // After the run every request is a no-op.
  ASSERT_TRUE(handle.has_value());
  handle->request_repaint();
  handle->request_repaint_of(kExtraWindow);
}

TEST(WindowRunnerOnXvfb, AWindowSizingItselfInAHiddenFrameIsShownInTheNextWithoutInput) {
  ScriptedApp app;
  std::atomic<bool> open_dialog{false};
  std::atomic<bool> dialog_shown{false};
  app.draw_main = [&](Frame&) {
    if (!open_dialog) return;
    ImGui::Begin("dialog", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted("shown after a pick");
    dialog_shown = !ImGui::GetCurrentWindow()->Hidden;
    ImGui::End();
  };
  run_with_script(window("main", 400, 300, true), app,
                  [&](ScriptedApp& scripted, const RepaintHandle& repaint) {
                    ASSERT_TRUE(wait_until([&] { return scripted.passes > 0; }));
                    // As a menu choice does: one frame asked, no input after it.
                    open_dialog = true;
                    repaint.request_repaint();
                    EXPECT_TRUE(wait_until([&] { return dialog_shown.load(); }, 5s));
                  });
}

}  // namespace
}  // namespace tolvane::ui::shell
