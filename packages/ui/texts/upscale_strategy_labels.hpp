#pragma once

// The names the interface gives the five upscale strategies, in the current UI language: the
// batch job dialog's strategy choice, the batch job cards and the reader settings sheet all show
// these. Looked up anew at each call, so a change of language shows at the next frame. Any
// thread.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "domain/entities/upscale_strategy.hpp"

namespace tolvane::ui::texts {

// One (strategy, label) pair per strategy given, in the same order.
[[nodiscard]] std::vector<std::pair<domain::entities::UpscaleStrategy, std::string>>
upscale_strategy_labels(std::span<const domain::entities::UpscaleStrategy> strategies);

// The five strategies in discriminant order, as every picker lists them.
[[nodiscard]] std::vector<std::pair<domain::entities::UpscaleStrategy, std::string>>
all_upscale_strategy_labels();

// The label of one strategy.
[[nodiscard]] std::string upscale_strategy_label(domain::entities::UpscaleStrategy strategy);

}  // namespace tolvane::ui::texts
