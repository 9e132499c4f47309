/*
 * Paints the card into the current window as shadow, fill and outline, in that order so that the
 * later ones lie on top, then runs the page's callback in a child area without a background laid
 * exactly over it.
 */
#include "ui/library/page_card.hpp"

#include "ui/widgets/internal/text.hpp"

namespace tolvane::ui::library {

void page_card(const ImRect& central, const theme::ThemePalette& palette,
               const std::function<void()>& page) {
  const ImRect card{{central.Min.x + kPageCardInset, central.Min.y + kPageCardInset},
                    {central.Max.x - kPageCardInset, central.Max.y - kPageCardInset}};
  // With an inset of 8 on each side, a central area of 16 points or less either way leaves no
  // card, and `page` is not called.
  if (card.GetWidth() <= 0 || card.GetHeight() <= 0) return;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  widgets::draw_card_shadow(draw_list, card, kPageCardShadow);
  draw_list->AddRectFilled(card.Min, card.Max, widgets::internal::to_u32(palette.background_alt),
                           kPageCardRounding);
  draw_list->AddRect(card.Min, card.Max, widgets::internal::to_u32(palette.border),
                     kPageCardRounding, 0, kPageCardOutline);

  ImGui::SetCursorScreenPos(card.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kPageMargin, 0});
  const bool shown = ImGui::BeginChild(
      "library-page", card.GetSize(), false,
      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
  // The child has taken its padding by now; popping it before `page` runs keeps it from windows
  // the page opens.
  ImGui::PopStyleVar();
  if (shown) {
    ImGui::SetCursorPosY(kPageMargin);
    page();
  }
  // ImGui wants this call whatever BeginChild returned.
  ImGui::EndChild();
}

}  // namespace tolvane::ui::library
