/*
 * Pairs upscale strategies with their display names by looking up each strategy's label key in the
 * current UI locale. The list for all strategies follows the order of the domain's table and goes
 * through the same path as a list given by the caller.
 */
#include "ui/texts/upscale_strategy_labels.hpp"

#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::texts {

using domain::entities::UpscaleStrategy;

std::vector<std::pair<UpscaleStrategy, std::string>> upscale_strategy_labels(
    std::span<const UpscaleStrategy> strategies) {
  std::vector<std::pair<UpscaleStrategy, std::string>> labels;
  labels.reserve(strategies.size());
  for (const UpscaleStrategy strategy : strategies) {
    labels.emplace_back(strategy, upscale_strategy_label(strategy));
  }
  return labels;
}

std::vector<std::pair<UpscaleStrategy, std::string>> all_upscale_strategy_labels() {
  std::vector<UpscaleStrategy> all;
  for (const auto& info : domain::entities::kUpscaleStrategies) all.push_back(info.strategy);
  return upscale_strategy_labels(all);
}

std::string upscale_strategy_label(UpscaleStrategy strategy) {
  // Copied into a string because the temporary UiText may own the characters its view points to.
  return std::string(ui_text(domain::entities::upscale_strategy_info(strategy).label_key).view());
}

}  // namespace tolvane::ui::texts
