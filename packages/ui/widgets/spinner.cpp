/*
 * Draws an arc whose angle comes from ImGui's clock alone, so it keeps no state and spinners in
 * one frame turn in step. A visible spinner then asks the open scope for a later frame.
 */
#include "ui/widgets/spinner.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::widgets {
namespace {

constexpr float kStrokeShare = 0.12F;
constexpr float kMinStroke = 1.5F;
constexpr int kArcSegments = 24;

}  // namespace

void spinner(float size, theme::Color32 colour) {
  const ImRect rect = place_item({size, size});
  ImGui::ItemSize(rect);
  // Scrolled out of sight it neither draws nor keeps the window busy.
  if (!ImGui::ItemAdd(rect, 0)) return;
  // A stroke lies half on each side of its path, so the radius gives up half of it: size 18 has
  // stroke 2.16 and radius 7.92, ending at 9.
  const float stroke = std::max(size * kStrokeShare, kMinStroke);
  const float radius = size / 2 - stroke / 2;
  constexpr float kFullTurn = 2 * std::numbers::pi_v<float>;
  // Reduced before narrowing to float, so a long-running clock loses no smoothness.
  const float turned = static_cast<float>(std::fmod(ImGui::GetTime(), kSpinnerTurnSeconds));
  const float start = turned / kSpinnerTurnSeconds * kFullTurn;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->PathArcTo(rect.GetCenter(), radius, start, start + kSpinnerSweep * kFullTurn,
                       kArcSegments);
  draw_list->PathStroke(internal::to_u32(colour), ImDrawFlags_None, stroke);
  if (WidgetScope* scope = current_widget_scope()) scope->request_frame_after(kSpinnerFrameInterval);
}

void spinner(const theme::ThemePalette& palette) { spinner(kSpinnerSize, palette.text); }

}  // namespace tolvane::ui::widgets
