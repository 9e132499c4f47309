/*
 * Puts good and bad values into ImGui's IO, runs check_platform_inputs() on it and compares what
 * is left there. Values in range must come through unchanged, others are replaced by a fallback.
 * The return value reports a bad size alone; a bad scale, time or pointer is replaced without
 * being reported.
 */
#include "ui/shell/internal/platform_inputs.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tolvane::ui::shell::internal {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct InputCase {
  const char* what;
  ImVec2 size;
  ImVec2 scale;
  float delta;
  ImVec2 pointer;
  // What the toolkit is then given.
  ImVec2 given_size;
  ImVec2 given_scale;
  float given_delta;
  ImVec2 given_pointer;
  bool size_out_of_range;
};

TEST(PlatformInputs, WhatIsOutOfTheToolkitsRangeIsReplaced) {
  // Stands in for a bad size as a whole: with a width that is not a number, the good height of 600
  // gives way to 480 too.
  const ImVec2 last{640, 480};
  // ImGui's own mark for a pointer whose place is unknown. One bad coordinate is enough to replace
  // both.
  const ImVec2 none{-FLT_MAX, -FLT_MAX};
  const InputCase cases[] = {
      {"in range", {800, 600}, {2, 2}, 0.016F, {10, 20}, {800, 600}, {2, 2}, 0.016F, {10, 20}, false},
      {"an empty window", {0, 0}, {1, 1}, 0.016F, {0, 0}, {0, 0}, {1, 1}, 0.016F, {0, 0}, false},
      {"a size never filled in", {-21845, -1}, {1, 1}, 0.016F, {5, 5}, last, {1, 1}, 0.016F, {5, 5},
       true},
      {"a size not a number", {kNan, 600}, {1, 1}, 0.016F, {5, 5}, last, {1, 1}, 0.016F, {5, 5},
       true},
      {"no scale", {800, 600}, {0, 0}, 0.016F, {5, 5}, {800, 600}, {1, 1}, 0.016F, {5, 5}, false},
      {"a scale not finite", {800, 600}, {kInf, 1}, 0.016F, {5, 5}, {800, 600}, {1, 1}, 0.016F,
       {5, 5}, false},
      {"time standing still", {800, 600}, {1, 1}, 0.0F, {5, 5}, {800, 600}, {1, 1}, 0.5F, {5, 5},
       false},
      {"time going back", {800, 600}, {1, 1}, -3.0F, {5, 5}, {800, 600}, {1, 1}, 0.5F, {5, 5},
       false},
      {"a pointer not a number", {800, 600}, {1, 1}, 0.016F, {kNan, 3}, {800, 600}, {1, 1}, 0.016F,
       none, false},
      {"the toolkit's own unknown pointer", {800, 600}, {1, 1}, 0.016F, none, {800, 600}, {1, 1},
       0.016F, none, false},
  };
  // GetIO() needs a current context. One serves all the cases, because each sets the four inputs
  // again.
  ImGuiContext* context = ImGui::CreateContext();
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = c.size;
    io.DisplayFramebufferScale = c.scale;
    io.DeltaTime = c.delta;
    io.MousePos = c.pointer;
    // The 0.5 is the fallback for the time step, chosen apart from the 0.016 of the good cases so
    // that the two cannot be confused.
    EXPECT_EQ(check_platform_inputs(io, last, 0.5F), c.size_out_of_range);
    // Exact comparison fits, as values are kept or replaced, not computed. A NaN left in place
    // would fail here, since it equals nothing.
    EXPECT_EQ(io.DisplaySize.x, c.given_size.x);
    EXPECT_EQ(io.DisplaySize.y, c.given_size.y);
    EXPECT_EQ(io.DisplayFramebufferScale.x, c.given_scale.x);
    EXPECT_EQ(io.DisplayFramebufferScale.y, c.given_scale.y);
    EXPECT_EQ(io.DeltaTime, c.given_delta);
    EXPECT_EQ(io.MousePos.x, c.given_pointer.x);
    EXPECT_EQ(io.MousePos.y, c.given_pointer.y);
  }
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace tolvane::ui::shell::internal
