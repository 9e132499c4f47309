/*
 * Checks that upscale strategies come paired with their display names in the current language. The
 * label functions take no locale argument but follow the process-wide one, so it has to be set
 * before each call, and the fixture restores "en" afterwards.
 */
#include "ui/texts/upscale_strategy_labels.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::texts {
namespace {

using domain::entities::UpscaleStrategy;
using Labels = std::vector<std::pair<UpscaleStrategy, std::string>>;

class UpscaleStrategyLabels : public ::testing::Test {
 protected:
  void TearDown() override { set_current_locale("en"); }
};

TEST_F(UpscaleStrategyLabels, PairEachValueWithItsNameInEitherLanguage) {
  const struct {
    const char* locale;
    // Compared as a whole list, so the order of the entries counts. NoDenoise has to stay last,
    // because the single-label check takes its expected name from back().
    Labels labels;
  } cases[] = {
      {"en",
       {{UpscaleStrategy::Conservative, "Conservative"},
        {UpscaleStrategy::Denoise1x, "Light Denoise"},
        {UpscaleStrategy::Denoise2x, "Medium Denoise"},
        {UpscaleStrategy::Denoise3x, "Heavy Denoise"},
        {UpscaleStrategy::NoDenoise, "No Denoise"}}},
      {"zh-CN",
       {{UpscaleStrategy::Conservative, "保守策略"},
        {UpscaleStrategy::Denoise1x, "轻度去噪"},
        {UpscaleStrategy::Denoise2x, "中度去噪"},
        {UpscaleStrategy::Denoise3x, "重度去噪"},
        {UpscaleStrategy::NoDenoise, "保持细节"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    set_current_locale(c.locale);
    EXPECT_EQ(all_upscale_strategy_labels(), c.labels);
    EXPECT_EQ(upscale_strategy_label(UpscaleStrategy::NoDenoise), c.labels.back().second);
  }
}

TEST_F(UpscaleStrategyLabels, KeepTheOrderGivenAndShowTheKeyWhereALanguageLacksIt) {
  const std::vector<UpscaleStrategy> asked{UpscaleStrategy::NoDenoise, UpscaleStrategy::Conservative,
                                           UpscaleStrategy::NoDenoise};
  // The result follows the request entry by entry: nothing is sorted, and the repeated value gives
  // a repeated pair.
  EXPECT_EQ(upscale_strategy_labels(asked), (Labels{{UpscaleStrategy::NoDenoise, "No Denoise"},
                                                   {UpscaleStrategy::Conservative, "Conservative"},
                                                   {UpscaleStrategy::NoDenoise, "No Denoise"}}));
  // No texts exist for this tag, so the key is shown rather than the English name.
  set_current_locale("xx-test");
  EXPECT_EQ(upscale_strategy_label(UpscaleStrategy::Denoise2x), "upscale.strategy.denoise2x");
}

}  // namespace
}  // namespace tolvane::ui::texts
