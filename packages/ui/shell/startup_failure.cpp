/*
 * Shows why the library could not be opened, in a small window driven by the same runner as the
 * main one. The entry function hands the runner a creator that installs the fonts and builds the
 * app. Each frame then lays out the texts and a button, and closing the platform window lets the
 * blocked call return.
 */
#include "ui/shell/startup_failure.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "ui/fonts/font_atlas.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::shell {
namespace {

constexpr SizePoints kWindowSize{560, 240};
constexpr float kPadding = 24;
constexpr float kLineGap = 10;

class StartupFailureApp final : public RunnerApp {
 public:
  StartupFailureApp(const StartupFailure& failure, persistence::settings::UiSettings ui)
      : failure_(failure), ui_(std::move(ui)) {}

  void update(Frame& frame) override {
    const theme::ThemePalette& palette = theme::select_theme_palette(ui_.theme, frame.system_theme());
    if (!styled_) {
      style::apply_theme_palette(frame.gui(), palette);
      styled_ = true;
    }
    if (!resources_) {
      // Made in the first frame because the scale is read from the frame's window, then reused by
      // later frames.
      resources_ =
          std::make_unique<widgets::WidgetResources>(frame.platform_window().pixels_per_point());
    }
    const widgets::WidgetScope scope(*resources_, frame.textures(), frame.platform_window());
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("startup failure", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoNav);
    ImGui::SetCursorPos({kPadding, kPadding});
    ImGui::PushTextWrapPos(size.x - kPadding);
    ImGui::TextUnformatted(texts::ui_text("startup.failure.library").c_str());
    ImGui::Dummy({0, kLineGap});
    // ImGui returns to the window's own left padding after each item, so the margin is set again
    // for each line.
    ImGui::SetCursorPosX(kPadding);
    ImGui::TextUnformatted(failure_.path.c_str());
    ImGui::SetCursorPosX(kPadding);
    ImGui::TextUnformatted(failure_.cause.c_str());
    ImGui::PopTextWrapPos();
    const texts::UiText close = texts::ui_text("startup.failure.close");
    const ImVec2 button = widgets::action_button_size(close);
    // Puts the button's far corner one padding in from the window's: with a display size of 560 ×
    // 240, a 100 × 30 button starts at (436, 186).
    ImGui::SetCursorPos({size.x - kPadding - button.x, size.y - kPadding - button.y});
    // Enter and Escape close it too.
    const bool keyed = std::ranges::any_of(frame.key_downs(), [](const KeyDown& key) {
      return key.key == GLFW_KEY_ENTER || key.key == GLFW_KEY_KP_ENTER || key.key == GLFW_KEY_ESCAPE;
    });
    if (widgets::action_button(close, widgets::ButtonVariant::kPrimary, palette).clicked || keyed) {
      // Only sets the window's close flag: this frame is still finished, and the run loop ends at
      // its next check.
      frame.platform_window().close();
    }
    ImGui::End();
  }

  [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
    const theme::Color32 colour =
        theme::select_theme_palette(ui_.theme, visuals.dark_mode ? theme::SystemTheme::kDark
                                                                 : theme::SystemTheme::kLight)
            .background;
    return {colour.r / 255.0F, colour.g / 255.0F, colour.b / 255.0F, colour.a / 255.0F};
  }

 private:
  // The caller's object, not a copy, so it must outlive the app. It does: run_native returns only
  // after the runner and its app are gone.
  const StartupFailure& failure_;
  persistence::settings::UiSettings ui_;
  std::unique_ptr<widgets::WidgetResources> resources_;
  bool styled_ = false;
};

}  // namespace

std::expected<void, std::string> show_startup_failure(const StartupFailure& failure,
                                                      const persistence::settings::UiSettings& ui) {
  WindowSettings window;
  window.title = "Tolvane";
  window.inner_size = kWindowSize;
  window.centred = true;
  window.icon = main_window_settings().icon;
  // Without a theme source the frame's system theme is empty and visuals.dark_mode is false.
  RunnerOptions options{std::string(kApplicationId), std::move(window), nullptr};
  return run_native(options, [&](CreationContext& context) -> std::unique_ptr<RunnerApp> {
    fonts::install_fonts(context.gui, ui.use_system_font);
    return std::make_unique<StartupFailureApp>(failure, ui);
  });
}

}  // namespace tolvane::ui::shell
