/*
 * Checks the text key that names a page's texture: the page's own key, an upscale tag and the
 * pixel size the page takes in a target box. The first test fixes that text for single, split,
 * double-page and upscaled settings. The second uses the same function as the reference for a memo
 * that remembers keys by position, so a wrong size rule shows in the first test and a stale key in
 * the second.
 */
#include "ui/reader/page_texture_key.hpp"

#include <gtest/gtest.h>

namespace tolvane::ui::reader {
namespace {

using persistence::settings::ReaderSettings;
using persistence::settings::ReadingMode;

TEST(PageTextureKey, FitsTheBoxByPairingAspectAndUpscaleTag) {
  ReaderSettings single;
  ReaderSettings unsplit;
  unsplit.split_wide_images = false;
  ReaderSettings double_page;
  double_page.reading_mode = ReadingMode::Double;
  ReaderSettings upscaled;
  upscaled.upscale_enabled = true;
  // Holds the spreads that have two pages. Spread 3 is paired, so the row with spread 2 is a page
  // alone even in double-page mode.
  const std::set<std::uint32_t> pairs{3};
  struct Case {
    const char* what;
    double aspect;
    std::uint32_t spread;
    const ReaderSettings* settings;
    TargetSize target;
    const char* expected;
  };
  // A page alone is fitted into the box and rounded: 768 x 0.7 = 537.6 gives 538, and 1024 / 1.1 =
  // 930.9 gives 931. A wide page that is split, a paired page, an aspect of 0.05 and a box with a
  // zero side keep the box as it is. At aspect 0.051 a height of 8 gives a width of 0.4, which is
  // raised to 1.
  const Case cases[] = {
      {"portrait alone: fitted by height", 0.7, 0, &single, {1024, 768}, "p|up_off|538x768"},
      {"landscape alone: fitted by width", 1.1, 0, &single, {1024, 1024}, "p|up_off|1024x931"},
      {"aspect 1.2 is not wide", 1.2, 0, &single, {1024, 1024}, "p|up_off|1024x853"},
      {"wide, split: full height", 3.0, 0, &single, {2048, 768}, "p|up_off|2048x768"},
      {"wide, not split", 3.0, 0, &unsplit, {2048, 768}, "p|up_off|2048x683"},
      {"double, paired spread", 1.1, 3, &double_page, {1024, 1024}, "p|up_off|1024x1024"},
      {"double, spread of one page", 1.1, 2, &double_page, {1024, 1024}, "p|up_off|1024x931"},
      {"double never splits a wide page", 3.0, 0, &double_page, {2048, 768}, "p|up_off|2048x683"},
      {"aspect 0.05 is unknown", 0.05, 0, &single, {1024, 768}, "p|up_off|1024x768"},
      {"aspect just above 0.05", 0.06, 0, &single, {1024, 1024}, "p|up_off|61x1024"},
      {"zero width", 0.7, 0, &single, {0, 768}, "p|up_off|0x768"},
      {"zero height", 0.7, 0, &single, {1024, 0}, "p|up_off|1024x0"},
      {"a half rounds away from zero", 0.5, 0, &single, {1024, 1023}, "p|up_off|512x1023"},
      {"never below one pixel", 0.051, 0, &single, {8, 8}, "p|up_off|1x8"},
      {"upscaled", 0.7, 0, &upscaled, {1024, 768}, "p|up_conservative_t0|538x768"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const infrastructure::layout::PageEntry page{"p", c.aspect, 0, c.spread};
    EXPECT_EQ(page_texture_key(page, *c.settings, c.target, pairs), c.expected);
  }
}

// The memo gives what a fresh key would be after each change it must follow.
TEST(PageKeyMemo, FollowsThePageTheUpscaleSettingsAndTheBox) {
  ReaderSettings plain;
  ReaderSettings upscaled;
  upscaled.upscale_enabled = true;
  ReaderSettings double_page;
  double_page.reading_mode = ReadingMode::Double;
  const std::set<std::uint32_t> pairs{1};
  const infrastructure::layout::PageEntry first{"a", 0.7, 0, 0};
  const infrastructure::layout::PageEntry renamed{"b", 0.7, 0, 0};
  const infrastructure::layout::PageEntry wider{"b", 1.1, 0, 0};
  const infrastructure::layout::PageEntry paired{"b", 1.1, 0, 1};
  struct Step {
    const char* what;
    const infrastructure::layout::PageEntry* page;
    std::size_t position;
    const ReaderSettings* settings;
    TargetSize target;
  };
  // The order matters, as each step changes something against what the memo holds from the step
  // before. Positions 0 and 8 share an entry, so the step at 8 overwrites the one for 0, and the
  // last step must not get the key of page "a" back.
  const Step steps[] = {
      {"first", &first, 0, &plain, {1024, 768}},
      {"the same again", &first, 0, &plain, {1024, 768}},
      {"another box", &first, 0, &plain, {2048, 1536}},
      {"upscaled", &first, 0, &upscaled, {2048, 1536}},
      {"another page at the position", &renamed, 0, &upscaled, {2048, 1536}},
      {"another aspect", &wider, 0, &upscaled, {2048, 1536}},
      {"paired in double-page mode", &paired, 0, &double_page, {2048, 1536}},
      {"a position sharing its entry", &first, 8, &plain, {1024, 768}},
      {"back to the first position", &paired, 0, &double_page, {2048, 1536}},
  };
  // One memo serves all the steps. A new one for each step would have no old key to return by
  // mistake.
  PageKeyMemo memo;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // This compares results only, so it holds whether the memo reused a key or built it again.
    EXPECT_EQ(memo.key(*step.page, step.position, *step.settings, step.target, pairs),
              page_texture_key(*step.page, *step.settings, step.target, pairs));
  }
}

}  // namespace
}  // namespace tolvane::ui::reader
