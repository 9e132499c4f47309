// The source cards' geometry, read back from the draw list of headless frames.

#include "ui/library/source_rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Source;
using domain::entities::SourceType;
using testing::ImGuiFrames;
using theme::kDarkPalette;

// Builds on `Source::create` and then overwrites the type and the count, so each test states both
// itself. A `count` of nullopt stands for a source that has no count.
Source source(std::string name, std::string path, SourceType type,
              std::optional<std::int64_t> count) {
  Source made = Source::create(std::move(name), std::move(path));
  made.source_type = type;
  made.comic_count = count;
  return made;
}

// Each card's fill as drawn: the vertices of one filled shape in `surface` lie together in the
// buffer, and its opaque ones span the card less the half-point fringe.
std::vector<ImRect> card_fills(const ImDrawList* list) {
  // Vertices are matched by exact packed colour, so this must be the same palette the frames were
  // drawn with.
  const ImU32 fill = testing::packed(kDarkPalette.surface);
  std::vector<ImRect> cards;
  bool in_run = false;
  for (const ImDrawVert& vertex : list->VtxBuffer) {
    if (vertex.col != fill) {
      // A transparent vertex of the fill's own RGB is the anti-aliasing fringe and keeps the run
      // open; a vertex of another colour ends it. Two fills with nothing but fringe between them
      // would come back as one rectangle.
      in_run = in_run && (vertex.col & IM_COL32_A_MASK) == 0 &&
               (vertex.col | IM_COL32_A_MASK) == (fill | IM_COL32_A_MASK);
      continue;
    }
    if (!in_run) cards.emplace_back(vertex.pos, vertex.pos);
    cards.back().Add(vertex.pos);
    in_run = true;
  }
  // Gives back the half point on each side: opaque vertices from 20.5 to 599.5 become a card from
  // 20 to 600.
  for (ImRect& card : cards) card.Expand(0.5F);
  return cards;
}

class SourceRowsTest : public ::testing::Test {
 protected:
  // The tests count on this size: 600 is the right edge expected of the cards, and 500 bounds how
  // many fit in view.
  ImGuiFrames frames_{kDarkPalette, {600, 500}};
  testing::FakeTextureContext textures_;
  testing::FakePlatformWindow window_;
  widgets::WidgetResources resources_;
  // Built from the three members above, so it has to be declared after them.
  widgets::WidgetScope scope_{resources_, textures_, window_};
  std::vector<Source> sources_ = {
      source("Comics", "/srv/comics", SourceType::Local, std::nullopt),
      source("Book", "/srv/book.cbz", SourceType::Single, 1),
      source("NAS", "smb://nas.local/share/manga", SourceType::Smb, 12),
  };
};

TEST_F(SourceRowsTest, CardsFollowInOrderWithTheirButtonsAtTheRightEdge) {
  // Two entries a card in call order: card i has its buttons at 2i and 2i + 1, so card 1 has
  // entries 2 and 3.
  std::vector<std::pair<std::string, ImRect>> buttons;
  frames_.frame([&] {
    // The list begins 20 points in from the host's left and top edges.
    ImGui::Indent(20);
    ImGui::SetCursorPosY(20);
    // The button made first is expected rightmost and the next one to its left, so the order of
    // these calls matters to the checks below.
    source_list(sources_, kDarkPalette, [&](const Source& s) {
      buttons.emplace_back(s.name, widgets::icon_button("x", "Delete", kDarkPalette).rect);
      buttons.emplace_back(s.name, widgets::icon_button("refresh-cw", "Refresh", kDarkPalette).rect);
    });
    ImGui::Unindent(20);
  });
  const std::vector<ImRect> cards = card_fills(ImGuiFrames::host_draw_list());
  // Both sizes are asserted, not just expected, because the loop indexes up to `buttons[5]` and
  // would run past a shorter vector.
  ASSERT_EQ(cards.size(), 3u);
  ASSERT_EQ(buttons.size(), 6u);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(cards[i].Min.x, 20, 1);
    EXPECT_NEAR(cards[i].Max.x, 600, 1) << "the list's whole width";
    EXPECT_EQ(buttons[2 * i].first, sources_[i].name) << "in the list's order";
    const ImRect& first = buttons[2 * i].second;
    const ImRect& second = buttons[2 * i + 1].second;
    EXPECT_NEAR(first.Max.x, cards[i].Max.x - widgets::kListCardMargin, 1) << "the first at the edge";
    EXPECT_NEAR(second.Max.x, first.Min.x - ImGui::GetStyle().ItemSpacing.x, 1);
    EXPECT_NEAR(first.GetCenter().y, cards[i].GetCenter().y, 1) << "centred on the row";
    EXPECT_GE(first.Min.y, cards[i].Min.y + widgets::kListCardMargin - 1);
    if (i + 1 < cards.size()) {
      EXPECT_NEAR(cards[i + 1].Min.y - cards[i].Max.y, kSourceCardGap + spacing, 1);
    }
  }
  EXPECT_NEAR(ImGui::FindWindowByName("host")->DC.CursorMaxPos.y,
              cards.back().Max.y + spacing + kSourceCardGap, 1)
      << "the space after the last card counts too";
}

TEST_F(SourceRowsTest, AListReplacedAtTheFirstCardIsDrawnWholeThenShorter) {
  std::vector<Source> page_sources = sources_;
  const auto draw = [&] {
    source_list(page_sources, kDarkPalette, [&](const Source& s) {
      // The erase happens in the first frame only, as no "Comics" is left afterwards. `s` is not
      // read again after it, since erasing shifts the vector's elements.
      if (s.name == "Comics") page_sources.erase(page_sources.begin());
    });
  };
  frames_.frame(draw);
  EXPECT_EQ(card_fills(ImGuiFrames::host_draw_list()).size(), 3u);
  frames_.frame(draw);
  EXPECT_EQ(card_fills(ImGuiFrames::host_draw_list()).size(), 2u);
}

// A list far longer than a draw list's 16-bit indices could hold if every card were drawn.
TEST_F(SourceRowsTest, AVeryLongListDrawsOnlyTheCardsInViewButLaysOutAll) {
  // At 33 vertices a card, 2000 cards would already pass the 65536 that 16-bit indices can
  // address.
  constexpr int kCount = 2000;
  std::vector<Source> many;
  for (int i = 0; i < kCount; ++i) {
    many.push_back(source("Source " + std::to_string(i), "/srv/source/" + std::to_string(i),
                          i % 2 == 0 ? SourceType::Local : SourceType::Ftp, i));
  }
  std::vector<std::string> with_buttons;
  ImGuiWindow* list = nullptr;
  const auto draw = [&] {
    // `draw` runs once in each of two frames; without this the second frame's names would follow
    // the first's.
    with_buttons.clear();
    ImGui::BeginChild("list", {0, 0});
    // Taken between `BeginChild` and `EndChild`, while the child is the current window; its layout
    // and draw list are read after the frame.
    list = ImGui::GetCurrentWindow();
    source_list(many, kDarkPalette, [&](const Source& s) {
      with_buttons.push_back(s.name);
      widgets::icon_button("x", "Delete", kDarkPalette);
      widgets::icon_button("refresh-cw", "Refresh", kDarkPalette);
    });
    ImGui::EndChild();
  };
  frames_.frame(draw);
  const std::vector<ImRect> first_cards = card_fills(list->DrawList);
  ASSERT_GE(first_cards.size(), 2u);
  // Measured from drawn cards, so the test holds no card height of its own. The check below
  // multiplies it by 2000: an error of 0.001 would grow to 2 points and fail.
  const float pitch = first_cards[1].Min.y - first_cards[0].Min.y;
  // Each card's space, gap and spacing included, as the first test measures the last one's.
  EXPECT_NEAR(list->DC.CursorMaxPos.y - list->DC.CursorStartPos.y, kCount * pitch, 1)
      << "every card takes its space";

  constexpr int kFirstShown = 1500;
  frames_.frame([&] {
    // Applies to the next window begun, so it must precede `draw`. ImGui clamps the scroll to the
    // content size known from the frame before, which is why the list was laid out once already.
    ImGui::SetNextWindowScroll({0, kFirstShown * pitch});
    draw();
  });
  const std::vector<ImRect> cards = card_fills(list->DrawList);
  ASSERT_FALSE(cards.empty());
  ASSERT_EQ(cards.size(), with_buttons.size()) << "only drawn cards run their buttons";
  // The 2 allows for a card cut off at each end: a pitch of 100 would permit 5 + 2 = 7 cards.
  EXPECT_LE(cards.size(), static_cast<std::size_t>(500 / pitch) + 2);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(with_buttons[i], "Source " + std::to_string(kFirstShown + i));
    // The scroll puts card 1500 at the window's top, so the card at i = 2 is "Source 1502" and
    // starts two pitches down.
    EXPECT_NEAR(cards[i].Min.y, list->Pos.y + static_cast<float>(i) * pitch, 1);
    EXPECT_LT(cards[i].Min.y, list->Pos.y + list->Size.y) << "in view";
  }
  EXPECT_LT(list->DrawList->VtxBuffer.Size, 1 << 16);
}

TEST(SourceCountTextTest, CountsInTheLanguagesPluralWithZeroForNoCount) {
  // A missing count and a count of zero must read the same, and 1 is the one case here in the
  // singular.
  const std::pair<std::optional<std::int64_t>, std::string> cases[] = {
      {std::nullopt, "0 comics"}, {0, "0 comics"}, {1, "1 comic"}, {12, "12 comics"}};
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(source_count_text(source("S", "/s", SourceType::Local, count)), text);
  }
}

}  // namespace
}  // namespace tolvane::ui::library
