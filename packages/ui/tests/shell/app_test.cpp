/*
 * Tests an App's clear colour, its queue of password requests, how it follows theme and font
 * settings, and its update prompt. The colour tests build an App without window or runtime and
 * call it directly. The others go through `run_native` with a RunnerApp local to the test, which
 * owns the App, passes `update` and `clear_color` on to it and closes the window once it has seen
 * enough. Such a driver records into locals of the test by reference, so these are declared ahead
 * of the run, and the checks on them follow its return.
 */
#include "ui/shell/app.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>
#include <memory>
#include <stdexcept>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::shell {
namespace {

using namespace std::chrono_literals;
using passwords::PasswordReply;
using persistence::settings::Settings;
using platform::runtime::Runtime;

// The tests compare these arrays with ==, float by float, so the channels are written as divisions
// by 255.0F; a rounded decimal such as 0.118 for 30 / 255.0F would not match.
constexpr std::array<float, 4> kDark{30 / 255.0F, 27 / 255.0F, 19 / 255.0F, 1.0F};
constexpr std::array<float, 4> kLight{245 / 255.0F, 244 / 255.0F, 237 / 255.0F, 1.0F};

using core::state::AppState;

// One user for the whole test program; every container of it has a library of its own.
const core::testing::AppStateTestHome& test_home() {
  // Built on the first call and kept until the program exits, so it outlives the containers the
  // tests make from it.
  static const core::testing::AppStateTestHome home;
  return home;
}

std::shared_ptr<AppState> app_state_with_theme(std::string theme) {
  // Counts calls to give each container its own file: library-0.db, then library-1.db. It is a
  // plain int, so calls must not overlap on several threads.
  static int libraries = 0;
  const auto& home = test_home();
  Settings settings = Settings::defaults();
  settings.ui.theme = std::move(theme);
  settings.paths.database = (home.home() / fmt::format("library-{}.db", libraries++)).string();
  return home.app_state(std::move(settings));
}

// The App gets a null runtime, empty views and no update hooks. That is enough for `clear_color`,
// which is all the tests here call on it.
std::unique_ptr<App> app_without_window(std::shared_ptr<AppState> app_state) {
  auto [tx, rx] = platform::runtime::make_channel<passwords::PasswordPromptRequest>();
  return std::make_unique<App>(std::move(app_state), nullptr, std::move(rx),
                               std::make_shared<passwords::ChannelPasswordPromptHandler>(tx),
                               std::nullopt, ShellViews{}, profiling::PerfState({}, {}));
}

TEST(ClearColor, FollowsTheThemeSettingElseTheVisuals) {
  struct Case {
    const char* theme;
    bool dark_visuals;
    std::array<float, 4> colour;
  };
  // Only the exact strings "dark" and "light" override the visuals. The near misses are paired
  // with the opposite visuals, so a looser match would fail: "Dark" with light visuals must give
  // kLight, and so must "dark " with its trailing space.
  const Case cases[] = {
      {"dark", false, kDark},   {"dark", true, kDark},     {"light", true, kLight},
      {"light", false, kLight}, {"system", true, kDark},   {"system", false, kLight},
      {"Dark", false, kLight},  {"Light", true, kDark},    {"", true, kDark},
      {"dark ", false, kLight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_EQ(theme_clear_color(c.theme, Visuals{c.dark_visuals}), c.colour);
    // The same case again through the App, which has to read the theme from its settings instead
    // of being handed it.
    EXPECT_EQ(app_without_window(app_state_with_theme(c.theme))
                  ->clear_color(Visuals{c.dark_visuals}),
              c.colour);
  }
}

TEST(ClearColor, APoisonedSettingsLockFollowsTheVisuals) {
  auto app_state = app_state_with_theme("light");
  try {
    // The guard has to be destroyed by the exception unwinding past it, which is what poisons the
    // lock. Hence the throw inside the guard's scope and the catch outside it; a guard released
    // normally would leave the lock usable.
    auto guard = app_state->settings().lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(app_state->settings().is_poisoned());
  auto app = app_without_window(app_state);
  // The stored theme is "light", so kDark here shows that the setting was not used; the light case
  // alone could not tell the two apart.
  EXPECT_EQ(app->clear_color(Visuals{true}), kDark);
  EXPECT_EQ(app->clear_color(Visuals{false}), kLight);
}

// A request sent before the first frame waits in `prompt_rx`; once the App is gone the handler
// answers none at once.
TEST(AppOnXvfb, PasswordRequestsBeforeTheFirstFrameAreQueued) {
  // Made outside the creation callback because the test still runs a prompt on it after the window
  // has gone.
  std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 2});
  // A second owner of the handler, so that it can be asked again once the App and the receiving
  // end of its channel no longer exist.
  std::shared_ptr<passwords::ChannelPasswordPromptHandler> handler;
  std::optional<std::string> first_frame_request;
  struct FirstFrame final : RunnerApp {
    std::unique_ptr<App> app;
    std::optional<std::string>& seen;
    FirstFrame(std::unique_ptr<App> a, std::optional<std::string>& s)
        : app(std::move(a)), seen(s) {}
    void update(Frame& frame) override {
      // Read ahead of `App::update`, which takes requests from the same queue itself and would
      // leave nothing to see here.
      if (auto request = app->prompt_rx().try_recv()) {
        seen = request->comic_name + "|" + request->context;
      }
      app->update(frame);
      glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
    }
    [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
      return app->clear_color(visuals);
    }
  };
  auto ran = run_native({"tolvane-test", main_window_settings(), nullptr}, [&](CreationContext& context) {
    auto app = create_app(context, app_state_with_theme("dark"), runtime, std::nullopt, ShellViews{});
    handler = app->prompt_handler();
    // Sent from a runtime thread; the asking task gives up waiting, the request stays queued.
    auto asked = runtime->block_on(
        platform::runtime::with_timeout(handler->prompt("c1", "Vol. 1", "reader"), 50ms));
    EXPECT_TRUE(asked.has_value());
    return std::make_unique<FirstFrame>(std::move(app), first_frame_request);
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  // With an empty queue the optional stays unset and compares unequal to the string, so a lost
  // request fails here too.
  EXPECT_EQ(first_frame_request, "Vol. 1|reader");

  ASSERT_TRUE(handler != nullptr);
  auto after = runtime->block_on(handler->prompt("c2", "Vol. 2", "library"));
  // There are two layers: the outer value says that `block_on` delivered a result, the inner one
  // is the handler's answer, which is none.
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, std::nullopt);
}

// The password service asks through the App's handler in both contexts from `create_app` on;
// a request the frame loop drops unanswered is no password.
TEST(AppOnXvfb, CreateAppRegistersItsHandlerForTheLibraryAndTheReader) {
  std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 2});
  auto app_state = app_state_with_theme("dark");
  const domain::entities::Source shelf =
      domain::entities::Source::create("Shelf", TOLVANE_COMIC_FIXTURES_DIR);
  ASSERT_TRUE(app_state->source_service()->source_repo().add(shelf).has_value());
  const domain::entities::Comic locked =
      domain::entities::Comic::create(shelf.id, "locked/encrypted.cbz", "Vol. 1");
  ASSERT_TRUE(app_state->comic_repo().insert_many({locked}).has_value());

  using Unlock = platform::runtime::JoinHandle<std::expected<bool, std::string>>;
  std::vector<Unlock> unlocks;
  std::vector<std::string> requests;
  struct Draining final : RunnerApp {
    std::unique_ptr<App> app;
    std::vector<std::string>& seen;
    // Counted from the driver's construction. If a request does not arrive, the window closes
    // after 20 seconds and the check on `requests` fails, instead of the run going on for ever.
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 20s;
    Draining(std::unique_ptr<App> a, std::vector<std::string>& s) : app(std::move(a)), seen(s) {}
    void update(Frame& frame) override {
      // Each request is dropped unanswered.
      while (auto request = app->prompt_rx().try_recv()) {
        // Only the texts are kept. The request itself is destroyed at the end of this pass of the
        // loop, and that is what ends the wait of the task that asked.
        seen.push_back(request->comic_name + "|" + request->context);
      }
      app->update(frame);
      if (seen.size() == 2 || std::chrono::steady_clock::now() > deadline) {
        glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
      } else {
        // The requests come from runtime threads at any moment, so the window keeps drawing every
        // 10 ms or so to look for them and to check the deadline.
        frame.repaint().request_repaint_after(10ms);
      }
    }
    [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
      return app->clear_color(visuals);
    }
  };
  auto ran = run_native({"tolvane-test", main_window_settings(), nullptr}, [&](CreationContext& context) {
    auto app = create_app(context, app_state, runtime, std::nullopt, ShellViews{});
    for (const char* window : {"library", "reader"}) {
      // Both tasks start before the first frame, and their requests wait in the queue until the
      // driver takes them.
      unlocks.push_back(
          runtime->spawn(app_state->password_service()->unlock_interactive(locked, window)));
    }
    return std::make_unique<Draining>(std::move(app), requests);
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  // The two tasks run side by side on two workers, so either may ask first.
  EXPECT_THAT(requests, ::testing::UnorderedElementsAre("Vol. 1|library", "Vol. 1|reader"));
  for (Unlock& unlock : unlocks) {
    // `value()` throws if the task gave no result. Inside it, an error string would mean that
    // unlocking failed, while false means it ended without a password, which is what a dropped
    // request must lead to.
    const std::expected<bool, std::string> unlocked = unlock.wait().value();
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error();
    EXPECT_FALSE(*unlocked);
  }
}

// A system theme the test flips, asking for a frame as the portal probe does.
class FlippingTheme final : public SystemThemeSource {
 public:
  void watch(const RepaintHandle& repaint) override { repaint_.emplace(repaint); }
  [[nodiscard]] std::optional<theme::SystemTheme> current() const override { return theme_; }
  // Needs an earlier `watch`, since `repaint_` is empty until then. The theme is stored before the
  // repaint is requested, so the frame that follows finds the new value.
  void flip(theme::SystemTheme to) {
    theme_ = to;
    repaint_->request_repaint();
  }

 private:
  std::atomic<theme::SystemTheme> theme_{theme::SystemTheme::kDark};
  std::optional<RepaintHandle> repaint_;
};

// With the theme setting "system" the style follows the system theme from one frame to the next.
TEST(AppOnXvfb, TheStyleFollowsTheSystemTheme) {
  auto source = std::make_shared<FlippingTheme>();
  std::vector<ImVec4> panels;
  struct Recording final : RunnerApp {
    std::unique_ptr<App> app;
    std::vector<ImVec4>& panels;
    std::shared_ptr<FlippingTheme> source;
    Recording(std::unique_ptr<App> a, std::vector<ImVec4>& p, std::shared_ptr<FlippingTheme> s)
        : app(std::move(a)), panels(p), source(std::move(s)) {}
    void update(Frame& frame) override {
      app->update(frame);
      panels.push_back(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
      // Flipped after the first colour is recorded, so `panels[0]` is from the dark theme and
      // `panels[1]` from the frame that the flip asked for.
      if (panels.size() == 1) source->flip(theme::SystemTheme::kLight);
      if (panels.size() == 2) glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
    }
    [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
      return app->clear_color(visuals);
    }
  };
  std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 1});
  auto ran = run_native({"tolvane-test", main_window_settings(), source},
                        [&](CreationContext& context) {
                          return std::make_unique<Recording>(
                              create_app(context, app_state_with_theme("system"), runtime, std::nullopt, ShellViews{}),
                              panels, source);
                        });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  ASSERT_EQ(panels.size(), 2u);
  // Converts with the same function that the palette code offers, so that the floats can be
  // compared exactly. The checks below look at the x channel alone.
  const auto panel_of = [](const theme::ThemePalette& palette) {
    return style::to_imgui(palette.panel);
  };
  EXPECT_EQ(panels[0].x, panel_of(theme::kDarkPalette).x);
  EXPECT_EQ(panels[1].x, panel_of(theme::kLightPalette).x);
}

// The fonts are installed at creation for the setting then, and again only in the frame after the
// setting changed.
TEST(AppOnXvfb, TheFontsFollowTheSystemFontSetting) {
  auto app_state = app_state_with_theme("dark");
  struct Step {
    bool system_font;
    std::uint64_t builds;
  };
  std::vector<Step> steps;
  struct Recording final : RunnerApp {
    std::unique_ptr<App> app;
    std::shared_ptr<AppState> app_state;
    std::vector<Step>& steps;
    Recording(std::unique_ptr<App> a, std::shared_ptr<AppState> s, std::vector<Step>& st)
        : app(std::move(a)), app_state(std::move(s)), steps(st) {}
    void update(Frame& frame) override {
      app->update(frame);
      // Read after `App::update`, so fonts installed in this frame already show in the flag, while
      // the build they lead to is counted from the next step on.
      const fonts::FontAtlas* fonts = fonts::FontAtlas::of(frame.gui());
      steps.push_back({fonts->installed_system_font(), fonts->builds()});
      // The first update to see the change is that of the second frame. The lock's guard is a
      // temporary and is released at the end of this statement, before that update needs it.
      if (steps.size() == 1) (*app_state->settings().lock())->ui.use_system_font = true;
      if (steps.size() == 4) glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
      // Nothing else need ask for a frame once the setting has settled, yet the fourth one is
      // needed to show that the count stays at 3.
      frame.repaint().request_repaint();
    }
    [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
      return app->clear_color(visuals);
    }
  };
  std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 1});
  auto ran = run_native({"tolvane-test", main_window_settings(), nullptr},
                        [&](CreationContext& context) {
                          return std::make_unique<Recording>(
                              create_app(context, app_state, runtime, std::nullopt, ShellViews{}), app_state, steps);
                        });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_FALSE(steps[0].system_font);
  EXPECT_EQ(steps[0].builds, 1u) << "what the first frame draws, built before it";
  EXPECT_EQ(steps[1].builds, 2u) << "the rest of the base set, built right after the first frame";
  EXPECT_TRUE(steps[1].system_font) << "installed in the frame that saw the change";
  EXPECT_EQ(steps[2].builds, 3u) << "built between that frame and the next";
  EXPECT_EQ(steps[3].builds, 3u) << "an unchanged setting installs nothing";
}

// Update hooks given: the prompt starts its first check at creation and stays `Checking` until
// a frame polls the result; the check's result wakes the idle main window. The check ends only
// after the first frame, so nothing else asks for the frame that takes it.
TEST(AppOnXvfb, UpdateHooksGiveAPromptWhoseCheckWakesTheWindow) {
  // The check runs apart from the frames, so its closure holds shared copies of the counter and
  // the flag, which keep both alive for as long as it runs.
  auto checks = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::atomic<bool>>(false);
  const update::UpdateHooks hooks{
      .check = std::make_shared<const std::function<update::UpdateCheckResult()>>([=] {
        checks->fetch_add(1);
        while (!release->load()) std::this_thread::sleep_for(5ms);
        // The first frame sets `release` while still in its update. This pause lets that frame
        // finish, so the result comes to a window that has gone idle and has to be woken.
        std::this_thread::sleep_for(100ms);
        return update::UpdateCheckResult{update::UpdateCheckResult::NoUpdate{}};
      }),
      .apply = std::make_shared<const std::function<std::string()>>([] { return std::string(); })};
  // Before and after each frame's poll.
  std::vector<std::pair<update::UpdateStatus, update::UpdateStatus>> seen;
  std::atomic<bool> gave_up{false};
  struct Polling final : RunnerApp {
    std::unique_ptr<App> app;
    std::vector<std::pair<update::UpdateStatus, update::UpdateStatus>>& seen;
    std::atomic<bool>& release;
    std::atomic<bool>& gave_up;
    // `decltype(seen)` names the member, whose type is a reference, so `s` refers to the test's
    // vector and nothing is copied.
    Polling(std::unique_ptr<App> a, decltype(seen) s, std::atomic<bool>& r, std::atomic<bool>& g)
        : app(std::move(a)), seen(s), release(r), gave_up(g) {}
    void update(Frame& frame) override {
      app->update(frame);
      // A copy, since `poll` may change the status and the pair must hold both sides of it.
      const update::UpdateStatus before = app->update_prompt()->status();
      app->update_prompt()->poll();
      seen.emplace_back(before, app->update_prompt()->status());
      // Set after the poll, so the first frame finds `Checking` both before and after it; released
      // earlier, the check could end in between.
      release = true;
      // No repaint is requested when the check is still running: that would keep the frames coming
      // and hide a result that wakes nothing.
      if (std::holds_alternative<update::UpdateStatus::UpToDate>(seen.back().second.value) ||
          gave_up) {
        glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
      }
    }
    [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
      return app->clear_color(visuals);
    }
  };
  std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 1});
  std::thread watchdog;
  std::atomic<bool> ended{false};
  auto ran = run_native({"tolvane-test", main_window_settings(), nullptr},
                        [&](CreationContext& context) {
                          auto app = create_app(context, app_state_with_theme("dark"), runtime,
                                                hooks, ShellViews{});
                          EXPECT_TRUE(app->update_prompt().has_value());
                          watchdog = std::thread([&, repaint = context.repaint] {
                            const auto deadline = std::chrono::steady_clock::now() + 20s;
                            while (!ended && std::chrono::steady_clock::now() < deadline) {
                              std::this_thread::sleep_for(10ms);
                            }
                            // True only if the deadline passed before the run ended. It is stored
                            // before the repaint request, so that the frame this wakes sees it and
                            // closes the window.
                            gave_up = !ended;
                            repaint.request_repaint();
                          });
                          return std::make_unique<Polling>(std::move(app), seen, *release,
                                                           gave_up);
                        });
  // Set before the join, or the join would wait out the rest of the 20 seconds. After the join
  // `gave_up` no longer changes.
  ended = true;
  watchdog.join();
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_FALSE(gave_up) << "the check's result did not wake the window";
  EXPECT_EQ(checks->load(), 1);
  // One frame has to see the check running and a later one takes its result. Other redraws may
  // fall between them, so the checks use the first and last entries and not a fixed count.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().first, update::UpdateStatus{update::UpdateStatus::Checking{}});
  EXPECT_EQ(seen.front().second, update::UpdateStatus{update::UpdateStatus::Checking{}});
  EXPECT_EQ(seen.back().first, update::UpdateStatus{update::UpdateStatus::Checking{}})
      << "Checking until polled";
  EXPECT_EQ(seen.back().second, update::UpdateStatus{update::UpdateStatus::UpToDate{}});
}

}  // namespace
}  // namespace tolvane::ui::shell
