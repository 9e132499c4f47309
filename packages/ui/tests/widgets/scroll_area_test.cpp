/*
 * Opens a real window on an X display and drives the scroll area inside it with synthetic XTest
 * pointer events. The window publishes its scroll position and geometry through atomics after each
 * pass, and the script polls these or reads a screen pixel. The script's steps build on each
 * other: pointer outside, pointer inside, drag, glide, then wheel, each starting from the offset
 * the last one left.
 */
#include "ui/widgets/scroll_area.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ui/shell/window_runner.hpp"
#include "ui/testing/scripted_run.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::widgets {
namespace {

using namespace std::chrono_literals;
using shell::Frame;
using shell::RepaintHandle;
using testing::wait_until;
using testing::XProbe;

constexpr int kWidth = 400;
constexpr int kHeight = 300;
// The same colour clear_color returns. The host window has no background, so a screen pixel of
// this value means nothing was drawn there.
constexpr std::uint32_t kBackground = 0x1E1B13;

// A window filled by one scroll area of 200 rows, driven by XTest from the test's thread.
class ScrollingWindow final : public shell::RunnerApp {
 public:
  std::atomic<float> offset{0};
  std::atomic<float> max_offset{0};
  std::atomic<float> content_width{0};
  // Raised last in update, so a script that sees it grow also sees the values that pass stored.
  std::atomic<int> passes{0};
  // The window's place on the screen, added to window coordinates because XTest takes screen ones.
  std::atomic<int> x{0}, y{0};

  void update(Frame& frame) override {
    int px = 0;
    int py = 0;
    glfwGetWindowPos(frame.native_handle(), &px, &py);
    x = px;
    y = py;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // Without padding the content region is as wide as the window, which the exact comparison with
    // kWidth needs.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    const bool moving = scroll_area("rows", {0, 0}, state_, theme::kDarkPalette, [&] {
      content_width = ImGui::GetContentRegionAvail().x;
      for (int row = 0; row < 200; ++row) ImGui::Text("row %d", row);
    });
    ImGui::End();
    ImGui::PopStyleVar();
    offset = state_.offset();
    max_offset = state_.max_offset();
    // While the content moves, each pass asks for the next one, so a glide goes on without input.
    if (moving) frame.repaint().request_repaint();
    ++passes;
  }
  [[nodiscard]] std::array<float, 4> clear_color(const shell::Visuals&) const override {
    return {0x1E / 255.0F, 0x1B / 255.0F, 0x13 / 255.0F, 1.0F};
  }

 private:
  // Used in update alone; the script reads the atomic copies.
  scrolling::ScrollState state_;
};

TEST(ScrollAreaOnXvfb, AFloatingBarWhileActiveAndAGlideAfterADrag) {
  ScrollingWindow app;
  shell::WindowSettings settings;
  settings.title = "scroll";
  settings.inner_size = {kWidth, kHeight};
  settings.decorated = false;
  settings.centred = true;
  auto ran = testing::run_scripted(settings, app, [&](const RepaintHandle& repaint) {
      XProbe probe;
      Display* display = probe.display();
      const auto move = [&](int to_x, int to_y) {
        XTestFakeMotionEvent(display, -1, to_x, to_y, CurrentTime);
        XSync(display, False);
      };
      const auto settle = [&] {
        // The count is read before the request, so the wait cannot miss the pass it causes. The
        // sleep leaves time for the picture to reach the screen.
        const int before = app.passes;
        repaint.request_repaint();
        wait_until([&] { return app.passes > before; });
        std::this_thread::sleep_for(150ms);
      };
      move(5, 5);
      settle();
      const int bar_x = app.x + kWidth - 3;
      const int bar_y = app.y + 20;
      // No width is reserved for the bar, and away from the area it is not drawn.
      EXPECT_EQ(app.content_width, kWidth);
      EXPECT_GT(app.max_offset, 0);
      // (A loaded X server may show the frame a little later.)
      EXPECT_TRUE(wait_until([&] { return probe.screen_pixel(bar_x, bar_y) == kBackground; }, 5s));

      move(app.x + kWidth / 2, app.y + kHeight / 2);
      settle();
      EXPECT_TRUE(wait_until([&] { return probe.screen_pixel(bar_x, bar_y) != kBackground; }, 5s));

      // Drag the content up by 150 points, quickly, and let go.
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XSync(display, False);
      settle();
      // Ten steps of 15 points take the pointer from y = 150 to the window's top edge at y = 0, in
      // some 80 ms.
      for (int step = 1; step <= 10; ++step) {
        move(app.x + kWidth / 2, app.y + kHeight / 2 - step * 15);
        std::this_thread::sleep_for(8ms);
      }
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XSync(display, False);
      const float at_release = app.offset;
      // The glide carries on with no input and then stops, within the content.
      EXPECT_TRUE(wait_until([&] { return app.offset > 150 + 5; }, 5s)) << at_release;
      // The -1 keeps the first poll from counting as still; later, two equal readings 200 ms apart
      // mean the glide has ended.
      float last = -1;
      EXPECT_TRUE(wait_until(
          [&] {
            const float now = app.offset;
            const bool still = now == last;
            last = now;
            std::this_thread::sleep_for(200ms);
            return still;
          },
          10s));
      EXPECT_LE(app.offset, app.max_offset);

      // A long wheel run stops at the end.
      move(app.x + kWidth / 2, app.y + kHeight / 2);
      settle();
      // Button 5 is the wheel turned down in X, and each notch is a press and a release.
      for (int i = 0; i < 200; ++i) {
        XTestFakeButtonEvent(display, 5, True, CurrentTime);
        XTestFakeButtonEvent(display, 5, False, CurrentTime);
      }
      XSync(display, False);
      EXPECT_TRUE(wait_until([&] { return app.offset == app.max_offset; }, 10s));
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

}  // namespace
}  // namespace tolvane::ui::widgets
