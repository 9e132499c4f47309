/*
 * Checks how a directive string such as "warn,tolvane_core=debug" is parsed and which events it
 * then lets through. A table of cases runs parse() and then enabled() for one level and target
 * each. Separate tests cover strings that parse() must refuse and the max_level() of a parsed
 * filter.
 */
#include "platform/logging/internal/level_filter.hpp"

#include <gtest/gtest.h>

namespace tolvane::platform::logging::internal {
namespace {

// One question to a filter: whether an event of this level and target passes under these
// directives.
struct FilterCase {
  const char* directives;
  Level level;
  const char* target;
  bool enabled;
};

class LevelFilterCases : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LevelFilterCases, DecidesLikeTheDirectivesSay) {
  const FilterCase& c = GetParam();
  auto filter = LevelFilter::parse(c.directives);
  // Has to be an ASSERT, since the next line dereferences the result and an empty one must end the
  // test here.
  ASSERT_TRUE(filter.has_value()) << c.directives;
  EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled)
      << "directives '" << c.directives << "' target '" << c.target << "' level "
      << static_cast<int>(c.level);
}

// The longest match is chosen before levels are compared. With "debug,tolvane=off" an error from
// tolvane is dropped although the bare debug would allow it, while tolvane_core is a different
// name and keeps debug. Order matters only between equal targets: "a=trace,a=error" ends as error,
// so a warning from a is off. Empty items are skipped as long as a directive remains, which is why
// "info,," parses.
INSTANTIATE_TEST_SUITE_P(
    Directives, LevelFilterCases,
    ::testing::Values(
        // A bare level covers every target.
        FilterCase{"info", Level::Info, "tolvane_core", true},
        FilterCase{"info", Level::Warn, "anything::at::all", true},
        FilterCase{"info", Level::Debug, "tolvane_core", false},
        FilterCase{"INFO", Level::Info, "x", true}, FilterCase{"off", Level::Error, "x", false},
        FilterCase{"trace", Level::Trace, "x", true},
        // Target directives match whole "::" segments, never part of a name.
        FilterCase{"tolvane_core=debug", Level::Debug, "tolvane_core", true},
        FilterCase{"tolvane_core=debug", Level::Debug, "tolvane_core::services::reader", true},
        FilterCase{"tolvane_core=debug", Level::Debug, "tolvane_core_extra", false},
        FilterCase{"tolvane=error", Level::Error, "tolvane::perf", true},
        FilterCase{"tolvane=error", Level::Error, "tolvane_ui", false},
        FilterCase{"tolvane_core::services=debug", Level::Debug, "tolvane_core", false},
        // Without a bare level, targets no directive covers are off.
        FilterCase{"tolvane_core=debug", Level::Error, "tolvane_ui", false},
        FilterCase{"warn,tolvane_core=debug", Level::Warn, "tolvane_ui", true},
        FilterCase{"warn,tolvane_core=debug", Level::Info, "tolvane_ui", false},
        // The longest matching target wins, in whichever order they are given.
        FilterCase{"tolvane_core=error,tolvane_core::services=trace", Level::Trace,
                   "tolvane_core::services::x", true},
        FilterCase{"tolvane_core::services=trace,tolvane_core=error", Level::Trace,
                   "tolvane_core::services::x", true},
        FilterCase{"tolvane_core::services=trace,tolvane_core=error", Level::Warn,
                   "tolvane_core::state", false},
        FilterCase{"debug,tolvane=off", Level::Error, "tolvane", false},
        FilterCase{"debug,tolvane=off", Level::Debug, "tolvane_core", true},
        // The later of two equal targets wins.
        FilterCase{"a=error,a=trace", Level::Trace, "a", true},
        FilterCase{"a=trace,a=error", Level::Warn, "a", false},
        // A bare target means everything for it; blanks around items do not matter.
        FilterCase{"tolvane_ui", Level::Trace, "tolvane_ui::reader", true},
        FilterCase{" info , tolvane_ui = debug ", Level::Debug, "tolvane_ui", true},
        FilterCase{"info,,", Level::Info, "x", true}));

TEST(LevelFilter, RefusesWhatDoesNotParse) {
  // A single bad directive refuses the whole string, as "info,tolvane_core=loud" shows. A string
  // with nothing but blanks or commas is refused as well, and so is a target with a single colon
  // or an empty segment.
  for (const char* directives :
       {"", " ", ",", "=info", "tolvane_core=", "tolvane_core=loud", "tolvane core=info",
        "tolvane:core=info", "tolvane::=info", "::tolvane=info", "tolvane[span]=info",
        "info,tolvane_core=loud"}) {
    EXPECT_FALSE(LevelFilter::parse(directives).has_value()) << "'" << directives << "'";
  }
}

TEST(LevelFilter, MaxLevelIsTheMostVerboseDirective) {
  EXPECT_EQ(LevelFilter::parse("info")->max_level(), Level::Info);
  // The maximum is taken over bare levels and target directives alike: trace for one target raises
  // it above the general warn. An event more verbose than this maximum cannot pass for any target.
  EXPECT_EQ(LevelFilter::parse("warn,tolvane_core=trace")->max_level(), Level::Trace);
  EXPECT_EQ(LevelFilter::parse("tolvane_core=debug")->max_level(), Level::Debug);
  // With nothing enabled the maximum is Off, not the lowest real level, Error.
  EXPECT_EQ(LevelFilter::parse("off")->max_level(), Level::Off);
}

}  // namespace
}  // namespace tolvane::platform::logging::internal
