/*
 * Turns a number of seconds into a short duration text and draws it in the current ImGui text
 * colour.
 */
#include "ui/library/reading_time.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "ui/style/apply_theme_palette.hpp"
#include "ui/widgets/internal/text.hpp"

namespace tolvane::ui::library {

std::string reading_time_text(std::uint64_t seconds) {
  constexpr std::uint64_t kMinute = 60;
  constexpr std::uint64_t kHour = 60 * kMinute;
  if (seconds < kMinute) return fmt::format("{}s", seconds);
  if (seconds < kHour) return fmt::format("{}m", seconds / kMinute);
  // 7384 seconds give 2 hours, and the remaining 184 give 3 minutes: "2h 3m".
  return fmt::format("{}h {}m", seconds / kHour, seconds % kHour / kMinute);
}

void reading_time_label(const domain::entities::DailyComicDuration& duration) {
  const ImVec4 text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  // Maps 0..1 to 0..255; adding 0.5 makes the truncating cast round to nearest.
  const auto channel = [](float value) { return static_cast<std::uint8_t>(value * 255 + 0.5F); };
  widgets::internal::label(reading_time_text(duration.seconds), style::TextSizes::kBody,
                           {channel(text.x), channel(text.y), channel(text.z), channel(text.w)});
}

}  // namespace tolvane::ui::library
