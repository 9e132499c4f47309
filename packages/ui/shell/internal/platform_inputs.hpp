#pragma once

// What the window system reports for a window is handed to the toolkit only once it is in the
// toolkit's range: a window another client destroyed reports sizes and positions that were never
// filled in, and the toolkit asserts on them. UI thread; never fails.

#include <imgui.h>

namespace tolvane::ui::shell::internal {

// Replaces, in `io`, the display size, framebuffer scale, frame time and pointer position that
// are out of range by safe values: a size that is negative or not finite by `last_size` (the
// window's last good one), a scale that is not positive and finite by 1, a frame time that is
// not positive and finite by `fallback_delta`, a pointer position that is not finite by "no
// pointer". Returns whether the display size was out of range: the window may be gone.
bool check_platform_inputs(ImGuiIO& io, ImVec2 last_size, float fallback_delta);

}  // namespace tolvane::ui::shell::internal
