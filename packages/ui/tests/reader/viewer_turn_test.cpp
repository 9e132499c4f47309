// The viewer's page turns read back from the draw list of an ImGui context without a window, over
// real readers of flat.cbz on a hand-moved clock: which pages a curl frame paints flat and where
// it cuts them, the rolled front and the back face with their textures, the shadow beside the
// fold, and the frames the reader asks for while a turn runs.

#include "ui/reader/viewer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/reader/reader_view.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using navigation::NavigationCommand;
using persistence::settings::PageAnimation;
using persistence::settings::PageDirection;
using persistence::settings::ReadingMode;
using testing::ImGuiFrames;
using testing::ReaderTestKit;

// 900 x 600: a spread's pages (60 x 90) are 400 wide at full height, against the middle.
constexpr Rect kArea{0, 0, 900, 600};

// The eased progress 1 - (1 - t)^2 is one half at t = 1 - sqrt(1/2).
std::chrono::steady_clock::duration halfway(std::chrono::duration<double> duration) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      duration * (1 - std::sqrt(0.5)));
}

// A reader of flat.cbz drawn by the viewer alone. In double-page mode its spreads are {1, 2},
// {3, 4}, {5}, {6}, {7}, {8, 9}, {10} (pages numbered from 1).
class TurnRig {
 public:
  TurnRig(ReadingMode mode, PageDirection direction, PageAnimation animation)
      : view_(kit_.open(kit_.add_comic("flat.cbz", "Flat"))) {
    view_->target_size = {1024, 1024};
    if (!kit_.step_until_read(*view_)) throw std::runtime_error("the layout did not come");
    const persistence::settings::ReaderSettings old = view_->settings;
    view_->settings.reading_mode = mode;
    view_->settings.page_direction = direction;
    view_->settings.page_animation = animation;
    view_->apply_settings(old);
    if (!kit_.step_until_read(*view_)) throw std::runtime_error("the layout did not come");
  }

  [[nodiscard]] ReaderView& view() { return *view_; }
  [[nodiscard]] ReaderTestKit& kit() { return kit_; }

  // Shows page `index` at rest with the textures around it in.
  bool rest_at(std::int32_t index) {
    view_->go_to_page(index, true);
    return kit_.step_until(*view_, [&] {
      frame();
      return view_->pending_images.empty();
    });
  }
  void frame() {
    frames_.frame([&] { reader_viewer(*view_, kArea, theme::kDarkPalette, {}); },
                  {kArea.max_x, kArea.max_y});
  }
  void curl_frame(const CurlFrame& curl, std::vector<PageHit>& hits) {
    frames_.frame([&] { draw_curl_turn(*view_, ImGui::GetWindowDrawList(), kArea, curl, hits); },
                  {kArea.max_x, kArea.max_y});
  }

  // The texture of page `number` (from 1); 0 without one.
  [[nodiscard]] ImTextureID texture_of(int number) const {
    const auto* texture = view_->page_textures.animation_frame(
        view_->page_texture_key(view_->pages[static_cast<std::size_t>(number - 1)]));
    return texture == nullptr ? ImTextureID{} : reinterpret_cast<ImTextureID>((*texture)->native_id());
  }
  // Drops page `number`'s texture.
  void drop_texture(int number) {
    ReaderView::KeySet keep;
    const std::string dropped =
        view_->page_texture_key(view_->pages[static_cast<std::size_t>(number - 1)]);
    for (const PageEntry& page : view_->pages) {
      if (std::string key = view_->page_texture_key(page); key != dropped) keep.insert(key);
    }
    view_->page_textures.retain_keys(keep);
  }

 private:
  ReaderTestKit kit_;
  ImGuiFrames frames_{theme::kDarkPalette, {kArea.max_x, kArea.max_y}};
  std::unique_ptr<ReaderView> view_;
};

// One command of the last frame's host draw list with the vertices its triangles use.
struct Drawn {
  ImTextureID texture;
  ImVec4 clip;
  std::vector<ImDrawVert> vertices;
  [[nodiscard]] float min_x() const { return extreme(&ImVec2::x, &ImDrawVert::pos, false); }
  [[nodiscard]] float max_x() const { return extreme(&ImVec2::x, &ImDrawVert::pos, true); }
  [[nodiscard]] float min_u() const { return extreme(&ImVec2::x, &ImDrawVert::uv, false); }
  [[nodiscard]] float max_u() const { return extreme(&ImVec2::x, &ImDrawVert::uv, true); }

 private:
  [[nodiscard]] float extreme(float ImVec2::*axis, ImVec2 ImDrawVert::*field, bool most) const {
    const auto [low, high] = std::ranges::minmax(
        vertices, {}, [&](const ImDrawVert& vertex) { return vertex.*field.*axis; });
    return most ? high.*field.*axis : low.*field.*axis;
  }
};

std::vector<Drawn> drawn_commands() {
  const ImDrawList* list = ImGuiFrames::host_draw_list();
  std::vector<Drawn> found;
  for (const ImDrawCmd& command : list->CmdBuffer) {
    if (command.ElemCount == 0) continue;
    Drawn drawn{command.TextureId, command.ClipRect, {}};
    for (unsigned i = 0; i < command.ElemCount; ++i) {
      drawn.vertices.push_back(
          list->VtxBuffer[static_cast<int>(command.VtxOffset + list->IdxBuffer[static_cast<int>(
                                                                   command.IdxOffset + i)])]);
    }
    found.push_back(std::move(drawn));
  }
  return found;
}

// A page painted flat is one quad; a face of the roll is a strip mesh.
bool flat_image(const Drawn& drawn) { return drawn.vertices.size() == 6; }

const ImU32 kShadowDark = IM_COL32(0, 0, 0, 130);
const ImU32 kShadowClear = IM_COL32(0, 0, 0, 0);

struct Span {
  float min = 0;
  float max = 0;
};
struct Flat {
  int page = 0;
  Span clip;  // x extent of the clip it is painted under
};
struct Face {
  int page = 0;
  Span x;
  Span u;
};

TEST(ViewerCurl, FramesCutTheDepartingSpreadAtTheFoldAndRollOnlyWithBothFaces) {
  struct Case {
    const char* name;
    PageDirection direction;
    std::int32_t rest_at;  // page index
    NavigationCommand command;
    CurlFrame curl;
    std::optional<int> dropped;  // page whose texture is gone
    std::vector<int> target;  // left to right
    // The departing pages painted flat, and where they are cut.
    std::vector<Flat> flat;
    std::optional<Face> front;
    std::optional<Face> back;
    std::optional<Span> shadow;  // alpha 130 at min, 0 at max
  };
  // Halfway the fold lies 200 from the turning page's outer edge; the radius is 20, so the front
  // rolls 10π before its top, and the back comes down flat from there to the fold's far side.
  const float flat_end = 200 - 20 * std::numbers::pi_v<float>;
  const float front_u = 10 * std::numbers::pi_v<float> / 400;
  const std::vector<Case> cases{
      {"forward, left to right: the right-hand page lifts and shows page 3 on its back",
       PageDirection::LeftToRight, 0, NavigationCommand::Next, {0, 1, true, 0.5F}, std::nullopt,
       {3, 4}, {{1, {50, 450}}, {2, {450, 650}}},
       Face{2, {630, 650}, {0.5F, 0.5F + front_u}},
       Face{3, {650 - flat_end, 650}, {0.5F, 1 - front_u}}, Span{650, 694}},
      {"forward, right to left: the left-hand page lifts and rolls to the right",
       PageDirection::RightToLeft, 0, NavigationCommand::Next, {0, 1, true, 0.5F}, std::nullopt,
       {4, 3}, {{2, {250, 450}}, {1, {450, 850}}},
       Face{2, {250, 270}, {0.5F - front_u, 0.5F}},
       Face{3, {250, 250 + flat_end}, {front_u, 0.5F}}, Span{206, 250}},
      {"back, left to right: the left-hand page lifts and shows page 2",
       PageDirection::LeftToRight, 2, NavigationCommand::Previous, {1, 0, false, 0.5F},
       std::nullopt, {1, 2}, {{3, {250, 450}}, {4, {450, 850}}},
       Face{3, {250, 270}, {0.5F - front_u, 0.5F}},
       Face{2, {250, 250 + flat_end}, {front_u, 0.5F}}, Span{206, 250}},
      {"no underside texture: cut at the fold, no roll and no shadow", PageDirection::LeftToRight,
       0, NavigationCommand::Next, {0, 1, true, 0.5F}, 3, {4}, {{1, {50, 450}}, {2, {450, 650}}},
       std::nullopt, std::nullopt, std::nullopt},
      // Without its texture the page is as wide as the area: the fold is 450 from its edge.
      {"no texture for the turning page: the other one is cut, nothing rolls",
       PageDirection::LeftToRight, 0, NavigationCommand::Next, {0, 1, true, 0.5F}, 2, {3, 4},
       {{1, {50, 450}}}, std::nullopt, std::nullopt, std::nullopt},
      {"from a spread of one page: the target alone", PageDirection::LeftToRight, 4,
       NavigationCommand::Next, {2, 3, true, 0.5F}, std::nullopt, {6}, {}, std::nullopt,
       std::nullopt, std::nullopt},
      {"two pages to one, forward, left to right: cut without a roll", PageDirection::LeftToRight,
       2, NavigationCommand::Next, {1, 2, true, 0.5F}, std::nullopt, {5},
       {{3, {50, 450}}, {4, {450, 650}}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurnRig rig(ReadingMode::Double, c.direction, PageAnimation::Curl);
    ASSERT_TRUE(rig.rest_at(c.rest_at));
    rig.view().handle_navigation(c.command);
    // The target's textures in, the departing ones kept.
    ASSERT_TRUE(rig.kit().step_until(rig.view(), [&] {
      rig.frame();
      return rig.view().pending_images.empty();
    }));
    if (c.dropped) rig.drop_texture(*c.dropped);
    std::vector<PageHit> hits;
    rig.curl_frame(c.curl, hits);
    const std::vector<Drawn> drawn = drawn_commands();

    const auto page_of = [&](ImTextureID texture) {
      for (int number = 1; number <= 10; ++number) {
        if (texture != ImTextureID{} && rig.texture_of(number) == texture) return number;
      }
      return 0;
    };
    // The target's pages, the departing ones within their cuts, the faces and the shadow.
    std::vector<int> target;
    std::vector<std::pair<int, Span>> flat;
    std::vector<Face> faces;
    std::vector<Drawn> shadows;
    for (const Drawn& command : drawn) {
      const int page = page_of(command.texture);
      if (page == 0) {
        if (std::ranges::any_of(command.vertices,
                                [](const ImDrawVert& v) { return v.col == kShadowDark; })) {
          shadows.push_back(command);
        }
        continue;
      }
      if (!flat_image(command)) {
        faces.push_back({page, {command.min_x(), command.max_x()}, {command.min_u(), command.max_u()}});
      } else if (std::ranges::find(c.target, page) != c.target.end()) {
        target.push_back(page);
      } else {
        flat.push_back({page, {command.clip.x, command.clip.z}});
      }
    }
    EXPECT_EQ(target, c.target);
    ASSERT_EQ(flat.size(), c.flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) {
      EXPECT_EQ(flat[i].first, c.flat[i].page);
      EXPECT_NEAR(flat[i].second.min, c.flat[i].clip.min, 0.01);
      EXPECT_NEAR(flat[i].second.max, c.flat[i].clip.max, 0.01);
    }
    // Hits: the target's pages, then what shows of the departing ones.
    ASSERT_EQ(hits.size(), c.target.size() + c.flat.size());
    for (std::size_t i = 0; i < c.flat.size(); ++i) {
      const PageHit& hit = hits[c.target.size() + i];
      EXPECT_EQ(hit.page, static_cast<std::size_t>(c.flat[i].page - 1));
      EXPECT_NEAR(hit.rect.min_x, c.flat[i].clip.min, 0.01);
      EXPECT_NEAR(hit.rect.max_x, c.flat[i].clip.max, 0.01);
    }

    std::vector<Face> expected_faces;
    if (c.front) expected_faces.push_back(*c.front);
    if (c.back) expected_faces.push_back(*c.back);
    ASSERT_EQ(faces.size(), expected_faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
      SCOPED_TRACE(i == 0 ? "front" : "back");
      EXPECT_EQ(faces[i].page, expected_faces[i].page);
      EXPECT_NEAR(faces[i].x.min, expected_faces[i].x.min, 0.05);
      EXPECT_NEAR(faces[i].x.max, expected_faces[i].x.max, 0.05);
      EXPECT_NEAR(faces[i].u.min, expected_faces[i].u.min, 1e-3);
      EXPECT_NEAR(faces[i].u.max, expected_faces[i].u.max, 1e-3);
    }
    ASSERT_EQ(shadows.size(), c.shadow ? 1U : 0U);
    if (c.shadow) {
      for (const ImDrawVert& vertex : shadows[0].vertices) {
        EXPECT_TRUE(vertex.col == kShadowDark || vertex.col == kShadowClear);
        EXPECT_NEAR(vertex.pos.x, vertex.col == kShadowDark ? c.shadow->min : c.shadow->max, 0.01);
      }
    }
  }
}

TEST(ViewerTurn, ATurnAsksForFramesOfItsWindowUntilItEndsAtRest) {
  struct Case {
    const char* name;
    ReadingMode mode;
    PageAnimation animation;
    std::chrono::duration<double> duration;
  };
  for (const Case& c : {Case{"curl", ReadingMode::Double, PageAnimation::Curl, kCurlDuration},
                        Case{"slide", ReadingMode::Single, PageAnimation::Slide, kSlideDuration}}) {
    SCOPED_TRACE(c.name);
    TurnRig rig(c.mode, PageDirection::LeftToRight, PageAnimation::Off);
    ASSERT_TRUE(rig.rest_at(0));
    rig.view().settings.page_animation = c.animation;
    const auto asked = [&] {
      std::lock_guard lock(rig.kit().repaints().mutex);
      return rig.kit().repaints().windows.size();
    };
    const std::size_t before = asked();
    rig.view().handle_navigation(NavigationCommand::Next);
    rig.frame();
    EXPECT_EQ(asked(), before + 1);

    rig.kit().clock().advance(halfway(c.duration));
    rig.frame();
    EXPECT_EQ(asked(), before + 2);
    const std::vector<Drawn> drawn = drawn_commands();
    const auto texture_quads = [&](int page) {
      std::vector<Drawn> found;
      for (const Drawn& command : drawn) {
        if (command.texture == rig.texture_of(page)) found.push_back(command);
      }
      return found;
    };
    if (c.mode == ReadingMode::Double) {
      // The shadow shows that the curl is drawn.
      EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), kShadowDark,
                                        ImRect({640, 0}, {660, 600})));
    } else {
      // Halfway through the slide: page 1 centred half an area to the left, page 2 as far right.
      ASSERT_EQ(texture_quads(1).size(), 1U);
      ASSERT_EQ(texture_quads(2).size(), 1U);
      EXPECT_NEAR(texture_quads(1)[0].min_x(), 250 - 450, 0.01);
      EXPECT_NEAR(texture_quads(2)[0].min_x(), 250 + 450, 0.01);
    }

    // Past the end: the target at rest, and no more frames asked for.
    rig.kit().clock().advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(c.duration));
    rig.frame();
    rig.frame();
    EXPECT_EQ(asked(), before + 2);
    EXPECT_FALSE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), kShadowDark,
                                       ImRect({0, 0}, {900, 600})));
    const int first_target = c.mode == ReadingMode::Double ? 3 : 2;
    const std::vector<Drawn> rest = drawn_commands();
    const auto at_rest = std::ranges::find_if(
        rest, [&](const Drawn& command) { return command.texture == rig.texture_of(first_target); });
    ASSERT_NE(at_rest, rest.end());
    EXPECT_NEAR(at_rest->min_x(), c.mode == ReadingMode::Double ? 50 : 250, 0.01);
  }
}

}  // namespace
}  // namespace tolvane::ui::reader
