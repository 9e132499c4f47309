#include "ui/shell/animated_bool.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace tolvane::ui::shell {
namespace {

// Storage keys of the value's last update time, apart from the values' own ids.
constexpr ImGuiID kTimeSeed = 0x7a1d'0b00;
// A value that no animated value takes: the id has none yet.
constexpr float kUnset = -1.0F;

}  // namespace

float animate_bool(ImGuiID id, bool value, float duration_seconds,
                   const std::function<void()>& request_frame) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID time_key = ImHashData(&id, sizeof id, kTimeSeed);
  const float target = value ? 1.0F : 0.0F;
  const auto now = static_cast<float>(ImGui::GetTime());
  float current = storage->GetFloat(id, kUnset);
  if (current == kUnset || duration_seconds <= 0) {
    current = target;
  } else {
    const float step = (now - storage->GetFloat(time_key, now)) / duration_seconds;
    current = current < target ? std::min(target, current + step) : std::max(target, current - step);
  }
  storage->SetFloat(id, current);
  storage->SetFloat(time_key, now);
  if (current != target && request_frame) request_frame();
  return current;
}

}  // namespace tolvane::ui::shell
