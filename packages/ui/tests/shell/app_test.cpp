#include "ui/shell/app.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "ui/shell/run_ui.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::shell {
namespace {

using namespace std::chrono_literals;
using passwords::PasswordReply;
using persistence::settings::Settings;
using platform::runtime::Runtime;

constexpr std::array<float, 4> kDark{30 / 255.0F, 27 / 255.0F, 19 / 255.0F, 1.0F};
constexpr std::array<float, 4> kLight{245 / 255.0F, 244 / 255.0F, 237 / 255.0F, 1.0F};

std::shared_ptr<SharedSettings> settings_with_theme(std::string theme) {
  Settings settings;
  settings.ui.theme = std::move(theme);
  return std::make_shared<SharedSettings>(std::move(settings));
}

std::unique_ptr<App> app_without_window(std::shared_ptr<SharedSettings> settings) {
  auto [tx, rx] = platform::runtime::make_channel<passwords::PasswordPromptRequest>();
  return std::make_unique<App>(std::move(settings), nullptr, std::move(rx),
                               std::make_shared<passwords::ChannelPasswordPromptHandler>(tx));
}

TEST(ClearColor, FollowsTheThemeSettingElseTheVisuals) {
  struct Case {
    const char* theme;
    bool dark_visuals;
    std::array<float, 4> colour;
  };
  const Case cases[] = {
      {"dark", false, kDark},   {"dark", true, kDark},     {"light", true, kLight},
      {"light", false, kLight}, {"system", true, kDark},   {"system", false, kLight},
      {"Dark", false, kLight},  {"Light", true, kDark},    {"", true, kDark},
      {"dark ", false, kLight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_EQ(theme_clear_color(c.theme, Visuals{c.dark_visuals}), c.colour);
    EXPECT_EQ(app_without_window(settings_with_theme(c.theme))
                  ->clear_color(Visuals{c.dark_visuals}),
              c.colour);
  }
}

TEST(ClearColor, APoisonedSettingsLockFollowsTheVisuals) {
  auto settings = settings_with_theme("light");
  try {
    auto guard = settings->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(settings->is_poisoned());
  auto app = app_without_window(settings);
  EXPECT_EQ(app->clear_color(Visuals{true}), kDark);
  EXPECT_EQ(app->clear_color(Visuals{false}), kLight);
}

// A request sent before the first frame waits in `prompt_rx`; once the App is gone the handler
// answers none at once.
TEST(AppOnXvfb, PasswordRequestsBeforeTheFirstFrameAreQueued) {
  std::shared_ptr<Runtime> runtime = *Runtime::create({.worker_threads = 2});
  std::shared_ptr<passwords::ChannelPasswordPromptHandler> handler;
  std::optional<std::string> first_frame_request;
  struct FirstFrame final : RunnerApp {
    std::unique_ptr<App> app;
    std::optional<std::string>& seen;
    FirstFrame(std::unique_ptr<App> a, std::optional<std::string>& s)
        : app(std::move(a)), seen(s) {}
    void update(Frame& frame) override {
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
  auto ran = run_native({"tolvane-test", main_window_settings()}, [&](CreationContext& context) {
    auto app = create_app(context, settings_with_theme("dark"), runtime);
    handler = app->prompt_handler();
    // Sent from a runtime thread; the asking task gives up waiting, the request stays queued.
    auto asked = runtime->block_on(
        platform::runtime::with_timeout(handler->prompt("Vol. 1", "reader"), 50ms));
    EXPECT_TRUE(asked.has_value());
    return std::make_unique<FirstFrame>(std::move(app), first_frame_request);
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(first_frame_request, "Vol. 1|reader");

  ASSERT_TRUE(handler != nullptr);
  auto after = runtime->block_on(handler->prompt("Vol. 2", "library"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, std::nullopt);
}

}  // namespace
}  // namespace tolvane::ui::shell
