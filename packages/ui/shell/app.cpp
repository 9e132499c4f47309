#include "ui/shell/app.hpp"

#include <string>
#include <utility>

namespace tolvane::ui::shell {
namespace {

struct Rgb {
  float red;
  float green;
  float blue;
};

constexpr Rgb kDarkBackground{30, 27, 19};
constexpr Rgb kLightBackground{245, 244, 237};

std::array<float, 4> opaque(const Rgb& colour) {
  return {colour.red / 255.0F, colour.green / 255.0F, colour.blue / 255.0F, 1.0F};
}

}  // namespace

std::array<float, 4> theme_clear_color(std::string_view theme, const Visuals& visuals) {
  if (theme == "dark") return opaque(kDarkBackground);
  if (theme == "light") return opaque(kLightBackground);
  return opaque(visuals.dark_mode ? kDarkBackground : kLightBackground);
}

App::App(std::shared_ptr<SharedSettings> settings,
         std::shared_ptr<platform::runtime::Runtime> runtime, passwords::PromptReceiver prompt_rx,
         std::shared_ptr<passwords::ChannelPasswordPromptHandler> prompt_handler)
    : settings_(std::move(settings)),
      runtime_(std::move(runtime)),
      prompt_rx_(std::move(prompt_rx)),
      prompt_handler_(std::move(prompt_handler)) {}

void App::update(Frame&) {}

std::array<float, 4> App::clear_color(const Visuals& visuals) const {
  std::string theme;
  if (auto settings = settings_->lock()) theme = (*settings)->ui.theme;
  return theme_clear_color(theme, visuals);
}

std::unique_ptr<App> create_app(CreationContext& context, std::shared_ptr<SharedSettings> settings,
                                std::shared_ptr<platform::runtime::Runtime> runtime) {
  auto [prompt_tx, prompt_rx] = platform::runtime::make_channel<passwords::PasswordPromptRequest>(
      [repaint = context.repaint] { repaint.request_repaint(); });
  auto handler = std::make_shared<passwords::ChannelPasswordPromptHandler>(std::move(prompt_tx));
  return std::make_unique<App>(std::move(settings), std::move(runtime), std::move(prompt_rx),
                               std::move(handler));
}

}  // namespace tolvane::ui::shell
