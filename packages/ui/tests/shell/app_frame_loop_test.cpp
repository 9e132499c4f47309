// The frame loop of `App` over fake views, in the real runner under Xvfb.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "ui/menus/dropdown_queue.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/shell/app.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/shell/window_chrome.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/testing/fake_shell_views.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::shell {
namespace {

using namespace std::chrono_literals;
using core::state::AppState;
using persistence::settings::Settings;
using platform::runtime::Runtime;
using testing::FakeViews;
using testing::wait_until;
using testing::WindowGeometry;
using testing::XProbe;

const core::testing::AppStateTestHome& test_home() {
  static const core::testing::AppStateTestHome home;
  return home;
}

std::shared_ptr<AppState> app_state_with(bool single_window, std::string theme = "dark") {
  static int libraries = 0;
  Settings settings = Settings::defaults();
  settings.ui.theme = std::move(theme);
  settings.ui.single_window = single_window;
  settings.paths.database =
      (test_home().home() / fmt::format("frames-{}.db", libraries++)).string();
  return test_home().app_state(std::move(settings));
}

void set_single_window(AppState& app_state, bool on) {
  (*app_state.settings().lock())->ui.single_window = on;
}

using FrameStep = std::function<void(int frame, App& app, Frame& window)>;

// Runs the App for `frames` frames of the main window, one after another: `before` ahead of each
// frame's update, `after` after it. The App is made as `create_app` makes it, with the sending
// side of its prompt channel given to `prompt_tx` when asked for.
void run_frames(const std::shared_ptr<AppState>& app_state, FakeViews& views, int frames,
                const FrameStep& before, const FrameStep& after = {},
                std::optional<passwords::PromptSender>* prompt_tx = nullptr) {
  struct Driver final : RunnerApp {
    std::unique_ptr<App> app;
    int frames;
    const FrameStep& before;
    const FrameStep& after;
    int done = 0;
    Driver(std::unique_ptr<App> a, int f, const FrameStep& b, const FrameStep& af)
        : app(std::move(a)), frames(f), before(b), after(af) {}
    void update(Frame& frame) override {
      if (before) before(done, *app, frame);
      app->update(frame);
      if (after) after(done, *app, frame);
      if (++done >= frames) {
        glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
      } else {
        frame.repaint().request_repaint();
      }
    }
    [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
      return app->clear_color(visuals);
    }
  };
  std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 1});
  WindowSettings main = main_window_settings();
  main.inner_size = {900, 600};
  auto ran = run_native({"tolvane-test", main, nullptr}, [&](CreationContext& context) {
    auto [tx, rx] = platform::runtime::make_channel<passwords::PasswordPromptRequest>();
    if (prompt_tx != nullptr) prompt_tx->emplace(tx);
    auto app = std::make_unique<App>(
        app_state, runtime, std::move(rx),
        std::make_shared<passwords::ChannelPasswordPromptHandler>(tx), std::nullopt,
        views.views(),
        profiling::PerfState({}, [repaint = context.repaint] { repaint.request_repaint(); }));
    return std::make_unique<Driver>(std::move(app), frames, before, after);
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

TEST(AppFrameLoop, MenuIdsGoWhereTheirFormSays) {
  FakeViews views;
  views.library->choices = {"c1"};
  (void)menus::drain_menu_events();
  run_frames(app_state_with(false), views, 3, [&](int frame, App&, Frame&) {
    if (frame != 1) return;
    for (const char* id : {"comic|c9|favorite", "comic|c9|favorite|x", "comic|c9", "dropdown",
                           "dropdown|x|3", "dropdown|a|b|c", "reader|gone|save", "reader|c1|save",
                           "reader|c1|save|x", "reader|c1", "library|c1|x", "comic|c9|"}) {
      menus::post_menu_event(id);
    }
  });
  EXPECT_EQ(views.library->card_actions,
            (std::vector<std::pair<std::string, std::string>>{{"c9", "favorite"}, {"c9", ""}}));
  EXPECT_EQ(views.readers.at("c1")->page_actions, std::vector<std::string>{"save"});
  // Dropdown ids go to the queue whole, whatever follows the prefix; "dropdown" alone does not.
  EXPECT_EQ(menus::take_dropdown_selection("dropdown|x|3"), "dropdown|x|3");
  EXPECT_EQ(menus::take_dropdown_selection("dropdown|a|b|c"), "dropdown|a|b|c");
  EXPECT_EQ(menus::take_dropdown_selection("dropdown"), std::nullopt);
  EXPECT_TRUE(menus::drain_menu_events().empty());
}

TEST(AppFrameLoop, PasswordRequestsGoToTheWindowThatAsked) {
  // Readers open one per frame, so the last one listed is the active one.
  struct Case {
    const char* what;
    const char* context;
    const char* comic_id;
    std::vector<std::string> readers;
    // "library" or the comic id of the reader that shows the prompt.
    std::string shown_in;
  };
  const Case cases[]{
      {"reader context, its comic's reader is active", "reader", "c1", {"c1"}, "c1"},
      {"reader context, no reader", "reader", "c1", {}, "library"},
      {"library context while a reader is active", "library", "c1", {"c1"}, "library"},
      {"other case is not the reader's", "Reader", "c1", {"c1"}, "library"},
      {"reader context, its comic's reader is not the active one", "reader", "c1", {"c1", "c2"},
       "c1"},
      {"reader context, its comic has no reader: the active one", "reader", "c9", {"c1", "c2"},
       "c2"},
  };
  for (const Case& c : cases) {
    FakeViews views;
    views.library->choices.assign(c.readers.begin(), c.readers.end());
    const int ask_at = static_cast<int>(c.readers.size());
    std::optional<passwords::PromptSender> sender;
    std::optional<platform::runtime::OneshotReceiver<passwords::PasswordReply>> reply;
    run_frames(
        app_state_with(false), views, ask_at + 2,
        [&](int frame, App&, Frame&) {
          if (frame == ask_at) {
            reply = passwords::request_password(*sender, c.comic_id, "Vol. 1", c.context, {});
          }
        },
        [&](int frame, App& app, Frame&) {
          if (frame != ask_at) return;
          std::vector<std::string> shown;
          if (app.library_prompt() && app.library_prompt()->request) shown.emplace_back("library");
          for (const std::string& id : c.readers) {
            const auto& prompt = views.readers.at(id)->password_prompt;
            if (prompt && prompt->request) shown.push_back(id);
          }
          EXPECT_EQ(shown, std::vector<std::string>{c.shown_in}) << c.what;
          const auto& state = c.shown_in == "library"
                                  ? app.library_prompt()
                                  : views.readers.at(c.shown_in)->password_prompt;
          if (state) {
            EXPECT_TRUE(state->password.empty());
            EXPECT_TRUE(state->save_to_library);
            EXPECT_EQ(state->request->comic_name, "Vol. 1");
            EXPECT_EQ(state->request->comic_id, c.comic_id);
          }
        },
        &sender);
    ASSERT_TRUE(reply.has_value()) << c.what;
  }
}

// A second request to a window answers the first with none; the library's dialog runs each
// frame and, once finished, drops its state.
TEST(AppFrameLoop, ASecondRequestToOneWindowAnswersTheFirstWithNone) {
  FakeViews views;
  std::optional<passwords::PromptSender> sender;
  std::optional<platform::runtime::OneshotReceiver<passwords::PasswordReply>> first;
  std::optional<platform::runtime::OneshotReceiver<passwords::PasswordReply>> second;
  run_frames(
      app_state_with(false), views, 5,
      [&](int frame, App&, Frame&) {
        if (frame == 0) first = passwords::request_password(*sender, "c1", "Vol. 1", "library", {});
        if (frame == 1) second = passwords::request_password(*sender, "c2", "Vol. 2", "library", {});
        if (frame == 3) views.finish_prompt = true;
      },
      [&](int frame, App& app, Frame&) {
        if (frame == 1) {
          ASSERT_TRUE(app.library_prompt().has_value());
          EXPECT_EQ(app.library_prompt()->request->comic_name, "Vol. 2");
          EXPECT_EQ(first->wait(), std::nullopt) << "closed unanswered";
        }
        if (frame == 3) {
          EXPECT_FALSE(app.library_prompt().has_value());
        }
      },
      &sender);
  EXPECT_EQ(views.prompts_drawn, 4);
}

TEST(AppFrameLoop, TurningSingleWindowOnKeepsTheActiveReaderEmbedded) {
  FakeViews views;
  views.library->choices = {"c1", "c2"};
  auto app_state = app_state_with(false);
  std::vector<std::uint64_t> generations;
  run_frames(
      app_state, views, 5,
      [&](int frame, App&, Frame&) {
        if (frame == 3) set_single_window(*app_state, true);
      },
      [&](int, App& app, Frame&) { generations.push_back(app.library()->refresh_generation); });
  EXPECT_EQ(generations, (std::vector<std::uint64_t>{0, 0, 0, 1, 1}));
  const auto& c1 = *views.readers.at("c1");
  const auto& c2 = *views.readers.at("c2");
  EXPECT_EQ(c1.closes, 1) << "dropped with its closing steps";
  // c2 opened last is the active one: drawn into the main window from frame 3 on, and the
  // library no longer.
  EXPECT_EQ(c2.embedded_calls.back(), true);
  ASSERT_GE(c2.renders.size(), 2u);
  EXPECT_EQ(c2.renders[c2.renders.size() - 1], kMainWindowId);
  EXPECT_EQ(c2.renders[c2.renders.size() - 2], kMainWindowId);
  EXPECT_EQ(views.library->shows, 3);
  EXPECT_EQ(c2.closes, 1) << "closed when the window closed";
}

TEST(AppFrameLoop, AnEmbeddedReaderThatClosesGivesTheLibraryItsFrame) {
  FakeViews views;
  views.library->choices = {"c1"};
  std::vector<int> shows;
  std::vector<std::uint64_t> generations;
  run_frames(
      app_state_with(true), views, 4,
      [&](int frame, App&, Frame&) {
        if (frame == 2) views.readers.at("c1")->open = false;
      },
      [&](int, App& app, Frame&) {
        shows.push_back(views.library->shows);
        generations.push_back(app.library()->refresh_generation);
      });
  const auto& c1 = *views.readers.at("c1");
  // Opened embedded in frame 0 and first drawn in frame 1, in the main window, never in one of
  // its own; in frame 2 it closes and the library draws in that same frame.
  EXPECT_EQ(shows, (std::vector<int>{1, 1, 2, 3}));
  EXPECT_EQ(generations, (std::vector<std::uint64_t>{0, 0, 1, 1}));
  EXPECT_EQ(c1.renders, std::vector<WindowId>{kMainWindowId});
  EXPECT_EQ(c1.embedded_calls.front(), true);
  EXPECT_EQ(c1.closes, 1);
}

// Turning single-window on drops all but the active reader, whose closing in the same frame
// counts again; the library then opens a comic embedded.
TEST(AppFrameLoop, EachRemovalAfterTheSwitchCountsOnce) {
  FakeViews views;
  auto app_state = app_state_with(false);
  views.library->choices = {"c1", "c2"};
  std::vector<std::uint64_t> generations;
  run_frames(
      app_state, views, 4,
      [&](int frame, App&, Frame&) {
        if (frame == 2) {
          set_single_window(*app_state, true);
          views.readers.at("c2")->open = false;  // c2 embedded closes: the library shows
          views.library->choices = {"c1"};
        }
      },
      [&](int, App& app, Frame&) { generations.push_back(app.library()->refresh_generation); });
  // Frame 2: c1 dropped (active c2 kept, +1), c2 closes (+1); the library opens c1 again.
  EXPECT_EQ(generations, (std::vector<std::uint64_t>{0, 0, 2, 2}));
  EXPECT_EQ(views.opens.at("c1"), 2);
  EXPECT_EQ(views.readers.at("c2")->closes, 1);
}

TEST(AppFrameLoop, AComicAlreadyOpenIsNotOpenedTwice) {
  FakeViews views;
  views.library->choices = {"c1", "c2", "c1"};
  std::optional<std::string> active;
  run_frames(app_state_with(false), views, 4, {},
             [&](int, App& app, Frame&) { active = app.active_reader(); });
  EXPECT_EQ(views.opens.at("c1"), 1);
  EXPECT_EQ(views.opens.at("c2"), 1);
  EXPECT_EQ(active, "c1");
}

// The palette is applied in the first frame and again only when the choice or the style's theme
// changes: a colour the test writes over survives frames that change nothing.
TEST(AppFrameLoop, ThePaletteIsAppliedOnlyOnAChange) {
  FakeViews views;
  auto app_state = app_state_with(false, "dark");
  const ImVec4 sentinel{0.1F, 0.2F, 0.3F, 1.0F};
  std::vector<bool> kept;
  run_frames(
      app_state, views, 4,
      [&](int frame, App&, Frame&) {
        if (frame == 2) (*app_state->settings().lock())->ui.theme = "light";
      },
      [&](int, App&, Frame&) {
        ImVec4& colour = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        kept.push_back(colour.x == sentinel.x && colour.y == sentinel.y);
        colour = sentinel;
      });
  // Frame 0 applies; frame 1 keeps the sentinel; frame 2 applies light; frame 3 keeps.
  EXPECT_EQ(kept, (std::vector<bool>{false, true, false, true}));
}

// Two readers are two X windows; closing one removes its reader, and choosing an open comic
// brings its window to the front with the focus.
TEST(AppFrameLoopOnXvfb, ReaderWindowsAreWindowsOfTheirOwn) {
  FakeViews views;
  std::atomic<int> step{0};
  std::atomic<std::size_t> reader_count{0};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> stop{false};
  std::thread user;
  struct Driver final : RunnerApp {
    std::unique_ptr<App> app;
    FakeViews& views;
    std::atomic<int>& step;
    std::atomic<std::size_t>& count;
    std::atomic<std::uint64_t>& generation;
    std::atomic<bool>& stop;
    Driver(std::unique_ptr<App> a, FakeViews& v, std::atomic<int>& s, std::atomic<std::size_t>& c,
           std::atomic<std::uint64_t>& g, std::atomic<bool>& st)
        : app(std::move(a)), views(v), step(s), count(c), generation(g), stop(st) {}
    void update(Frame& frame) override {
      if (step == 1) {
        views.library->choices = {"c1", "c2"};
        step = 2;
      } else if (step == 3) {
        views.library->choices = {"c1"};
        step = 4;
      }
      app->update(frame);
      count = app->readers().size();
      generation = app->library()->refresh_generation;
      if (!views.library->choices.empty()) frame.repaint().request_repaint();
      if (stop) glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
    }
    [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
      return app->clear_color(visuals);
    }
  };
  std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 1});
  auto ran = run_native({"tolvane-test", main_window_settings(), nullptr},
                        [&](CreationContext& context) {
                          user = std::thread([&, repaint = context.repaint] {
                            XProbe probe;
                            step = 1;
                            repaint.request_repaint();
                            ASSERT_TRUE(wait_until([&] {
                              return probe.windows_named("reader c1").size() == 1 &&
                                     probe.windows_named("reader c2").size() == 1;
                            }));
                            const Window c1 = probe.windows_named("reader c1").front();
                            const Window c2 = probe.windows_named("reader c2").front();
                            EXPECT_NE(c1, c2);
                            ASSERT_TRUE(wait_until([&] { return probe.focused() == c2; }, 5s));
                            if (const char* folder = std::getenv("TOLVANE_SCREENSHOT_DIR")) {
                              std::this_thread::sleep_for(200ms);
                              EXPECT_TRUE(probe.save_png({0, 0, 1920, 1080},
                                                         std::string(folder) + "/reader-windows.png"));
                            }
                            step = 3;
                            repaint.request_repaint();
                            EXPECT_TRUE(wait_until([&] { return probe.focused() == c1; }, 5s));
                            EXPECT_EQ(views.opens.at("c1"), 1);
                            probe.send_delete_window(c2);
                            EXPECT_TRUE(wait_until([&] {
                              return reader_count == 1 &&
                                     probe.windows_named("reader c2").empty();
                            }));
                            EXPECT_EQ(generation, 1u);
                            EXPECT_EQ(probe.windows_named("reader c1").size(), 1u);
                            stop = true;
                            repaint.request_repaint();
                          });
                          return std::make_unique<Driver>(
                              create_app(context, app_state_with(false), runtime, std::nullopt,
                                         views.views()),
                              views, step, reader_count, generation, stop);
                        });
  user.join();
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(views.readers.at("c2")->closes, 1);
  EXPECT_EQ(views.readers.at("c1")->closes, 1) << "closed with the main window";
}

// The App's frames in the real runner, recording what each frame saw of the pointer and of its
// window.
class RecordingDriver final : public RunnerApp {
 public:
  explicit RecordingDriver(std::unique_ptr<App> app) : app_(std::move(app)) {}

  void update(Frame& frame) override {
    {
      const std::lock_guard lock(mutex_);
      if (auto inner = frame.platform_window().inner_rect()) rects_.push_back(*inner);
      pointer_ = ImGui::GetIO().MousePos;
      ++frames_;
    }
    app_->update(frame);
    if (stop) glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
  }
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
    return app_->clear_color(visuals);
  }

  // Waits for a frame that sees the pointer at `pointer` in the window.
  bool wait_for_frame_seeing(ImVec2 pointer) {
    return wait_until([&] {
      const std::lock_guard lock(mutex_);
      return pointer_.x == pointer.x && pointer_.y == pointer.y;
    });
  }
  [[nodiscard]] int frames() {
    const std::lock_guard lock(mutex_);
    return frames_;
  }
  [[nodiscard]] std::vector<ScreenRect> rects() {
    const std::lock_guard lock(mutex_);
    return rects_;
  }

  std::atomic<bool> stop{false};

 private:
  std::unique_ptr<App> app_;
  std::mutex mutex_;
  int frames_ = 0;
  ImVec2 pointer_;
  std::vector<ScreenRect> rects_;
};

struct LeftEdgeDrag {
  const char* what;
  // A frame sees the pointer on the edge before the press.
  bool rests_before_press;
  // Each step waits until the window has followed it; else steps are `pause` apart.
  bool follows_each_step;
  std::chrono::milliseconds pause;
};

// The user's side of a drag of the left edge of the window named "Tolvane" 100 pixels to the
// left in 20 steps of 5.
void drag_left_edge(const LeftEdgeDrag& c, RecordingDriver& driver) {
  constexpr int kSteps = 20;
  constexpr int kStep = 5;
  SCOPED_TRACE(c.what);  // on this thread, where the checks run
  XProbe probe;
  ASSERT_TRUE(
      wait_until([&] { return !probe.windows_named("Tolvane").empty() && driver.frames() > 0; }));
  const Window x_window = probe.windows_named("Tolvane").front();
  const WindowGeometry before = probe.geometry(x_window);
  const int start_x = before.x + 2;
  const int y = before.y + before.height / 2;
  XTestFakeMotionEvent(probe.display(), -1, start_x, y, CurrentTime);
  XSync(probe.display(), False);
  if (c.rests_before_press) {
    ASSERT_TRUE(driver.wait_for_frame_seeing({2, static_cast<float>(before.height / 2)}));
  }
  XTestFakeButtonEvent(probe.display(), 1, True, CurrentTime);
  XSync(probe.display(), False);
  for (int step = 1; step <= kSteps; ++step) {
    XTestFakeMotionEvent(probe.display(), -1, start_x - kStep * step, y, CurrentTime);
    XSync(probe.display(), False);
    if (c.follows_each_step) {
      EXPECT_TRUE(
          wait_until([&] { return probe.geometry(x_window).x == before.x - kStep * step; }, 10s))
          << "step " << step;
      EXPECT_EQ(probe.geometry(x_window).width, before.width + kStep * step);
    } else {
      std::this_thread::sleep_for(c.pause);
    }
  }
  XTestFakeButtonEvent(probe.display(), 1, False, CurrentTime);
  XSync(probe.display(), False);
  const int moved = kSteps * kStep;
  EXPECT_TRUE(wait_until([&] { return probe.geometry(x_window).x == before.x - moved; }, 10s))
      << "ended at " << probe.geometry(x_window).x;
  const WindowGeometry after = probe.geometry(x_window);
  EXPECT_EQ(after.width, before.width + moved);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.height, before.height);
  // No jitter: in every frame the right edge stayed put and the left edge never went back.
  const std::vector<ScreenRect> rects = driver.rects();
  for (const ScreenRect& rect : rects) {
    EXPECT_EQ(rect.x1, static_cast<float>(before.x + before.width));
  }
  EXPECT_TRUE(std::is_sorted(rects.begin(), rects.end(),
                             [](const ScreenRect& a, const ScreenRect& b) { return a.x0 > b.x0; }));
}

// The drag ends where the pointer did in each way a user may drag. GLFW reports no motion whose
// place in the window repeats, which is most of the motion once the window follows the pointer;
// the frame that sees the press may run after the pointer has moved on off the edge, and the one
// that sees the release may never have seen the last steps.
TEST(AppFrameLoopOnXvfb, ADragOfTheLeftEdgeMovesAndWidensTheWindow) {
  const LeftEdgeDrag cases[]{
      {"rests on the edge, each step followed", true, true, 0ms},
      {"rests on the edge, steps 5 ms apart, released at once", true, false, 5ms},
      {"pressed as it arrives, moved on at once", false, false, 0ms},
  };
  for (const LeftEdgeDrag& c : cases) {
    FakeViews views;
    std::thread user;
    std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 1});
    auto ran = run_native(
        {"tolvane-test", main_window_settings(), nullptr}, [&](CreationContext& context) {
          auto driver = std::make_unique<RecordingDriver>(
              create_app(context, app_state_with(false), runtime, std::nullopt, views.views()));
          user = std::thread([&c, &driver = *driver, repaint = context.repaint] {
            drag_left_edge(c, driver);
            driver.stop = true;
            repaint.request_repaint();
          });
          return driver;
        });
    user.join();
    ASSERT_TRUE(ran.has_value()) << ran.error();
  }
}

}  // namespace
}  // namespace tolvane::ui::shell
