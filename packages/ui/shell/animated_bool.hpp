#pragma once

// A per-id animated value of a bool, for transitions such as a sheet sliding in: 1 while the
// bool is true and 0 while it is false, moving linearly between them over the given duration
// after each change. The value lives in the current ImGui window's storage under the id.
//
// Main thread, inside a frame.

#include <imgui.h>

#include <functional>

namespace tolvane::ui::shell {

// The value for `id` in this frame. The first call for an id starts at the bool's value; a
// duration of 0 or less jumps. While the value is still moving, `request_frame` is called, so
// that an idle window keeps drawing until it arrives.
[[nodiscard]] float animate_bool(ImGuiID id, bool value, float duration_seconds,
                                 const std::function<void()>& request_frame);

}  // namespace tolvane::ui::shell
