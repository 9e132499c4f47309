/*
 * Checks how a number of seconds is turned into a short reading time, at the edges of each unit.
 */
#include "ui/library/reading_time.hpp"

#include <gtest/gtest.h>

#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::library {
namespace {

TEST(ReadingTimeText, SecondsMinutesOrHoursAndMinutesRoundedDownInEveryLanguage) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // 3659 seconds are one hour and 59 seconds, so no full minute; 90000 stay 25 hours, without
  // days.
  const Case cases[] = {{0, "0s"},       {59, "59s"},      {60, "1m"},
                        {119, "1m"},     {3599, "59m"},    {3600, "1h 0m"},
                        {3659, "1h 0m"}, {3660, "1h 1m"},  {90000, "25h 0m"}};
  for (const char* locale : {"en", "zh-CN"}) {
    texts::set_current_locale(locale);
    for (const Case& c : cases) EXPECT_EQ(reading_time_text(c.seconds), c.text) << c.seconds;
  }
  // The locale outlives this test, so English is set again.
  texts::set_current_locale("en");
}

}  // namespace
}  // namespace tolvane::ui::library
