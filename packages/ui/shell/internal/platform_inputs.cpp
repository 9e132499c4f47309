/*
 * Repairs a frame's ImGui inputs in place and judges each field by itself, so one bad value leaves
 * the good ones as they are.
 */
#include "ui/shell/internal/platform_inputs.hpp"

#include <cfloat>
#include <cmath>

namespace tolvane::ui::shell::internal {

namespace {

bool finite(ImVec2 value) { return std::isfinite(value.x) && std::isfinite(value.y); }

}  // namespace

bool check_platform_inputs(ImGuiIO& io, ImVec2 last_size, float fallback_delta) {
  bool size_out_of_range = false;
  if (!finite(io.DisplaySize) || io.DisplaySize.x < 0 || io.DisplaySize.y < 0) {
    // The fallback size is checked as well: with a `last_size` of (-1, 600) the display becomes
    // (0, 0), not a mix of both.
    io.DisplaySize = finite(last_size) && last_size.x >= 0 && last_size.y >= 0 ? last_size
                                                                                : ImVec2(0, 0);
    size_out_of_range = true;
  }
  const ImVec2 scale = io.DisplayFramebufferScale;
  if (!finite(scale) || scale.x <= 0 || scale.y <= 0) io.DisplayFramebufferScale = ImVec2(1, 1);
  // `fallback_delta` is stored unchecked, so the caller must pass a positive, finite time.
  if (!std::isfinite(io.DeltaTime) || io.DeltaTime <= 0) io.DeltaTime = fallback_delta;
  // The toolkit's own mark of a pointer it does not know.
  if (!finite(io.MousePos)) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  return size_out_of_range;
}

}  // namespace tolvane::ui::shell::internal
