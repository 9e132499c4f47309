/*
 * Checks what a comic or series card is made of: first geometry, pixels and strings as plain
 * values, then the drawn cards as vertices in ImGui's draw list. The drawing tests share a fixture
 * whose texture cache puts load requests in a list instead of running them, so a picture arrives
 * only when a test uploads it. The checks read the draw list of the latest frame, so a draw has to
 * come first. Pointer tests draw twice, since ImGui finds what is under the pointer from the
 * previous frame's windows. Menu entries are compared as data, with no frame at all.
 */
#include "ui/library/cards.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "ui/fonts/font_atlas.hpp"
#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using domain::entities::Series;
using testing::FakeTextureContext;
using testing::ImGuiFrames;
using testing::packed;

// Gives -1 for an empty list, which no point of a strip can have, as the cover starts at x = 0.
float max_x(const std::vector<ImVec2>& points) {
  float x = -1;
  for (const ImVec2& point : points) x = std::max(x, point.x);
  return x;
}

TEST(ProgressStrip, CoversTheBottomBandUpToTheProgressAndLeavesTheFinishedToTheBadge) {
  // One progress value in ten-thousandths with the expected outline: the strip is cut at 140 *
  // progress / 10000, so 5000 gives 70.
  struct Case {
    std::uint32_t progress;
    std::size_t points;
    float right;  // the strip's rightmost x; unused without points
  };
  // 218 ends left of the rounded corner's first point (3.06): nothing; 219 a sliver of three.
  for (const Case& c : {Case{0, 0, 0}, Case{218, 0, 0}, Case{219, 3, 3.066F}, Case{5000, 11, 70},
                        Case{9999, 18, 136.94F}, Case{10000, 0, 0}, Case{12000, 0, 0}}) {
    SCOPED_TRACE(c.progress);
    const std::vector<ImVec2> strip = progress_strip(c.progress);
    EXPECT_EQ(strip.size(), c.points);
    if (c.points == 0) continue;
    // For 9999 the cut lies at 139.99, but at the band's height the rounded corner reaches only
    // 128 + sqrt(80) = 136.94, so the clip takes nothing off the 18 points.
    EXPECT_NEAR(max_x(strip), c.right, 0.01);
    for (const ImVec2& point : strip) {
      EXPECT_GE(point.y, 176 - 0.001);
      EXPECT_LE(point.y, 180 + 0.001);
    }
  }
}

TEST(RoundedBottomOutline, RunsAlongTheTopThenRoundsBothBottomCorners) {
  // Eighteen points: two along the top, then eight for each corner, at indices 2 to 9 and 10 to
  // 17.
  const std::vector<ImVec2> outline = rounded_bottom_outline(ImRect(0, 176, 140, 180), 12);
  ASSERT_EQ(outline.size(), 18U);
  // The band is 4 high: its top meets the corner circle 3.06 in from each side.
  EXPECT_NEAR(outline[0].x, 12 - std::sqrt(80.0F), 1e-4);
  // The corner circles have radius 12 and centres at y = 168. The band's top is 8 below that, so
  // it meets them sqrt(144 - 64) = sqrt(80) = 8.94 to the side of the centre.
  EXPECT_NEAR(outline[1].x, 128 + std::sqrt(80.0F), 1e-4);
  EXPECT_NEAR(outline[9].x, 128, 1e-4);  // the right corner ends at the bottom edge
  EXPECT_NEAR(outline[9].y, 180, 1e-4);
  EXPECT_NEAR(outline[10].x, 12, 1e-4);  // the left corner starts there
  EXPECT_NEAR(outline[17].y, 176.5, 1e-4);
}

TEST(ClipPolygonAtX, KeepsWhatLiesLeftAndInsertsTheCrossings) {
  const std::vector<ImVec2> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<ImVec2> triangle{{0, 0}, {10, 0}, {0, 10}};
  const auto as_pairs = [](const std::vector<ImVec2>& points) {
    std::vector<std::pair<float, float>> pairs;
    for (const ImVec2& point : points) pairs.emplace_back(point.x, point.y);
    return pairs;
  };
  using Pairs = std::vector<std::pair<float, float>>;
  EXPECT_EQ(as_pairs(clip_polygon_at_x(square, 4)), (Pairs{{0, 0}, {4, 0}, {4, 10}, {0, 10}}));
  // The slanted edge from (10, 0) to (0, 10) meets x = 5 at y = 5. Both crossings go in between
  // the kept corners, so the order round the shape stays the same.
  EXPECT_EQ(as_pairs(clip_polygon_at_x(triangle, 5)), (Pairs{{0, 0}, {5, 0}, {5, 5}, {0, 10}}));
  EXPECT_EQ(as_pairs(clip_polygon_at_x(square, 20)), as_pairs(square));
  EXPECT_TRUE(clip_polygon_at_x(square, -1).empty());
}

TEST(PlaceholderCover, SchemeComesFromTheNameHash) {
  // The three bytes give 97 * 31 * 31 + 98 * 31 + 99 = 96354, so a change of the hash shows up
  // here before it gives names other covers.
  EXPECT_EQ(name_hash("abc"), 96354U);
  EXPECT_EQ(placeholder_scheme("abc"), 0U);
  EXPECT_EQ(name_hash(""), 0U);
  // Wrapping arithmetic over UTF-8 bytes: a long name still picks a scheme in range.
  EXPECT_LT(placeholder_scheme(std::string(500, '\xE5')), 6U);
  // One picture per scheme: names of one scheme share it, others do not.
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    // Compares addresses, not pixels: the returned reference must be the very picture of "abc"
    // exactly when the name has scheme 0 too.
    EXPECT_EQ(&generate_placeholder_cover(name) == &generate_placeholder_cover("abc"),
              placeholder_scheme(name) == 0)
        << name;
  }
}

// The expected colour of pixel (x, y) away from the highlight, from the gradient alone.
std::array<int, 3> gradient_at(const PlaceholderScheme& scheme, int x, int y) {
  // The gradient runs mostly downwards: the centre (140, 180) has t = 0.175 + 0.325 = 0.5, halfway
  // between the two colours. The cast drops the fraction, so the comparisons for equality allow a
  // difference of 1.
  const double t = std::min(1.0, 0.35 * x / 280 + 0.65 * y / 360);
  const auto channel = [t](int top, int bottom) { return static_cast<int>(top + (bottom - top) * t); };
  return {channel(scheme.top.r, scheme.bottom.r), channel(scheme.top.g, scheme.bottom.g),
          channel(scheme.top.b, scheme.bottom.b)};
}

TEST(PlaceholderCover, GradientSpineHighlightAndTransparentCorners) {
  const textures::ColorImage& image = generate_placeholder_cover("abc");
  ASSERT_EQ(image.width, 280U);
  ASSERT_EQ(image.height, 360U);
  const auto pixel = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 280 + x) * 4;
    return std::array<int, 4>{image.rgba[at], image.rgba[at + 1], image.rgba[at + 2],
                              image.rgba[at + 3]};
  };
  for (const auto& [x, y] : {std::pair{0, 0}, {279, 0}, {0, 359}, {279, 359}, {3, 3}}) {
    EXPECT_EQ(pixel(x, y), (std::array<int, 4>{0, 0, 0, 0})) << x << "," << y;
  }
  const PlaceholderScheme& scheme = kPlaceholderSchemes[0];
  for (const auto& [x, y] : {std::pair{200, 200}, {150, 10}, {20, 300}, {279, 180}, {140, 358}}) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    const std::array<int, 4> got = pixel(x, y);
    const std::array<int, 3> want = gradient_at(scheme, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1);
    EXPECT_EQ(got[3], 255);
  }
  // The spine: 8 % darker left of x = 10, the gradient itself from there on.
  for (int y : {160, 250}) {
    const std::array<int, 3> plain = gradient_at(scheme, 9, y);
    for (int c = 0; c < 3; ++c) {
      // Column 9 is the spine's last: where the gradient gives 200 the pixel is 184, while column
      // 10 already has the plain value of its own gradient.
      EXPECT_NEAR(pixel(9, y)[c], plain[c] * 0.92, 1);
      EXPECT_NEAR(pixel(10, y)[c], gradient_at(scheme, 10, y)[c], 1);
    }
  }
  // The highlight lightens the top left.
  EXPECT_GT(pixel(30, 30)[2], gradient_at(scheme, 30, 30)[2] + 5);
}

TEST(IsMostlyCjk, CountsIdeographsAndKanaAmongTheCharactersThatAreNotWhiteSpace) {
  // Half is enough: "ab ひか" has 2 of 4 and passes, "abc ひか" has 2 of 5 and fails. If U+3000
  // counted as another character, the text with 星 would have 1 of 3 and fail; if it counted as
  // CJK, the last text would have 2 of 3 and pass.
  const std::pair<const char*, bool> cases[] = {
      {"星之海 第三卷", true},      // six ideographs and a space
      {"Night Harbor 12", false},   // Latin letters and digits
      {"   ", false},               // only spaces: nothing counted
      {"", false},
      {"ab ひか", true},            // as many kana as Latin letters
      {"abc ひか", false},
      {"\u3000星a", true},  // U+3000 is white space, not CJK
      {"\u3000\u3000a", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_mostly_cjk(text), expected) << text;
}

TEST(VerticalTitleChars, OneCharacterPerLineEndingInAnEllipsisWhenCut) {
  // The limit counts lines, with the ellipsis as one of them: six characters in 4 lines keep three
  // and end in "…", three characters in 3 lines are not cut, and a limit of 1 leaves the ellipsis
  // alone. Characters are whole code points, not bytes.
  const std::pair<std::pair<const char*, std::size_t>, const char*> cases[] = {
      {{"星之海第三卷", 4}, "星\n之\n海\n…"},
      {{"星之海", 3}, "星\n之\n海"},
      {{"ab", 5}, "a\nb"},
      {{"abc", 1}, "…"},
      {{"", 3}, ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(vertical_title_chars(input.first, input.second), expected) << input.first;
  }
}

// --- Drawing, on an ImGui context of the test's own.

Comic comic_named(std::string id, std::string name) {
  Comic comic;
  comic.id = std::move(id);
  comic.name = std::move(name);
  return comic;
}

// Draws cards in ImGui frames with load requests recorded rather than run. Members refer to one
// another: the card resources are built from the textures, cache, keys and texts declared before
// them, so that order has to stay.
class CardFrames : public ::testing::Test {
 protected:
  // The clock stands still, and the loader stores the request and answers true, as if the job had
  // been taken.
  CardFrames()
      : covers_([] { return textures::TextureCache::Clock::time_point{}; },
                [this](textures::ImageLoadRequest request) {
                  jobs_.push_back(std::move(request));
                  return true;
                }) {}

  // One frame of `cards` drawn side by side from (0, 0).
  void draw(const std::vector<Comic>& cards) {
    frames_.frame([&] {
      responses_.clear();
      for (std::size_t i = 0; i < cards.size(); ++i) {
        // The gap of 16 puts card i at x = i * (kCardWidth + 16), the place in_cover works out for
        // it.
        if (i > 0) ImGui::SameLine(0, 16);
        responses_.push_back(comic_card(resources_, cards[i], palette_));
      }
    });
  }
  // Vertices of the host window in `colour` inside the cover of card `index`.
  static bool in_cover(ImU32 colour, int index = 0) {
    // For index 1 the cover starts at 156. The half point added at the bottom lets the
    // anti-aliased edge count.
    const float left = static_cast<float>(index) * (kCardWidth + 16);
    return ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(), colour,
                                 ImRect(left, 0, left + kCardWidth, kCoverHeight + 0.5F));
  }

  const theme::ThemePalette& palette_ = theme::kDarkPalette;
  ImGuiFrames frames_{palette_, {800, 400}};
  FakeTextureContext textures_;
  std::vector<textures::ImageLoadRequest> jobs_;
  textures::TextureCache covers_;
  CoverKeys cover_keys_;
  CardTexts texts_;
  CardResources resources_{covers_, textures_, cover_keys_, texts_};
  std::vector<ComicCardResponse> responses_;
};

TEST_F(CardFrames, ComicsOfOneNameShareOneGeneratedTexture) {
  draw({comic_named("a", "Same Name"), comic_named("b", "Same Name"), comic_named("c", "星之海")});
  // The second draw must find both textures again: with one created per card or per frame, the
  // list would be longer than its two names.
  draw({comic_named("a", "Same Name"), comic_named("b", "Same Name"), comic_named("c", "星之海")});
  EXPECT_EQ(textures_.created, (std::vector<std::string>{"generated:Same Name", "generated:星之海"}));
  EXPECT_TRUE(jobs_.empty());
  EXPECT_TRUE(covers_.has_stamp("generated:Same Name"));
}

TEST_F(CardFrames, TheThumbnailWinsOverTheCoverAndIsAskedForAtMost280By360) {
  Comic both = comic_named("a", "Both");
  both.thumbnail_path = "/nowhere/a.webp";
  both.cover_path = "/nowhere/cover.jpg";
  Comic cover_only = comic_named("b", "Cover");
  cover_only.cover_path = "/nowhere/cover-b.jpg";
  draw({both, cover_only});
  ASSERT_EQ(jobs_.size(), 2U);
  EXPECT_EQ(jobs_[0].path, "/nowhere/a.webp");
  EXPECT_EQ(jobs_[1].path, "/nowhere/cover-b.jpg");
  for (const auto& job : jobs_) {
    ASSERT_TRUE(job.max_size.has_value());
    EXPECT_EQ(job.max_size->width, 280U);
    EXPECT_EQ(job.max_size->height, 360U);
  }
  // While they load, and after a load failed, the covers are the plain fill.
  EXPECT_TRUE(in_cover(packed(palette_.faint), 0));
  EXPECT_TRUE(in_cover(packed(palette_.faint), 1));
  // An empty reply stands for a failed load. The next draw takes it in, keeps the plain fill, and
  // neither tries the cover path nor asks again, so two jobs remain.
  jobs_[0].reply_tx.send({jobs_[0].key, std::nullopt});
  draw({both, cover_only});
  EXPECT_TRUE(in_cover(packed(palette_.faint), 0));
  EXPECT_EQ(jobs_.size(), 2U);
}

TEST_F(CardFrames, HoverAndPressShowTheirOverlaysForThatFrameOnly) {
  const std::vector<Comic> cards{comic_named("a", "One"), comic_named("b", "Two")};
  const ImU32 hover = IM_COL32(255, 255, 255, kHoverOverlayAlpha);
  const ImU32 pressed = IM_COL32(0, 0, 0, kPressedOverlayAlpha);
  frames_.move_to({70, 90});
  // ImGui takes the hovered window from the frame before, so the card can only know of the pointer
  // on the second draw.
  draw(cards);
  draw(cards);
  EXPECT_TRUE(in_cover(hover, 0));
  EXPECT_FALSE(in_cover(hover, 1));
  EXPECT_FALSE(in_cover(pressed, 0));
  frames_.press();
  draw(cards);
  EXPECT_TRUE(in_cover(pressed, 0));
  EXPECT_FALSE(in_cover(hover, 0));
  frames_.release();
  draw(cards);
  // The click is reported on the frame of the release, and by the card under the pointer alone.
  EXPECT_TRUE(responses_[0].clicked);
  EXPECT_FALSE(responses_[1].clicked);
  frames_.move_to({700, 390});
  draw(cards);
  EXPECT_FALSE(in_cover(hover, 0));
  EXPECT_FALSE(in_cover(pressed, 0));
}

TEST_F(CardFrames, ProgressDrawsTheStripOrTheFinishedBadge) {
  const ImU32 strip = packed(palette_.accent_mid);
  const ImU32 badge = packed(palette_.success);
  struct Case {
    std::uint32_t progress;
    bool strip;
    bool badge;
  };
  for (const Case& c : {Case{0, false, false}, Case{218, false, false}, Case{5000, true, false},
                        Case{10000, false, true}}) {
    SCOPED_TRACE(c.progress);
    Comic comic = comic_named("a", "Progress");
    comic.read_progress = c.progress;
    draw({comic});
    const ImDrawList* list = ImGuiFrames::host_draw_list();
    // At 5000 the strip must have vertices in the left half; the rectangle is widened a little for
    // rounding, and the next one finds anything drawn past the middle.
    EXPECT_EQ(ImGuiFrames::draws_in(list, strip, ImRect(0, 175.9F, 70.01F, 180.1F)), c.strip);
    EXPECT_FALSE(ImGuiFrames::draws_in(list, strip, ImRect(70.5F, 170, 140, 181)));
    EXPECT_EQ(ImGuiFrames::draws_in(list, badge, ImRect(107.5F, 147.5F, 132.5F, 172.5F)), c.badge);
  }
}

TEST_F(CardFrames, ACutTitleEndsInAnEllipsisAndShowsTheWholeTitleAsTooltip) {
  const std::string long_name = "The Night Harbor Lantern Circus of the Quiet Meridian Garden";
  frames_.frame([&] {
    const FittedLine cut = fit_line(long_name, kTitleTextSize, kTitleRight - kTitleLeft);
    EXPECT_TRUE(cut.cut);
    EXPECT_TRUE(cut.text.ends_with("…"));
    // The ellipsis takes three bytes in UTF-8; without them the text must be a prefix of the full
    // title.
    EXPECT_TRUE(long_name.starts_with(cut.text.substr(0, cut.text.size() - 3)));
    EXPECT_LE(ImGui::CalcTextSize(cut.text.c_str()).x, kTitleRight - kTitleLeft);
    const FittedLine whole = fit_line("Short", kTitleTextSize, kTitleRight - kTitleLeft);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.text, "Short");
  });
  const auto tooltip_shown = [] {
    // ImGui keeps a window it has once made, so finding it by name is not enough: Active tells
    // whether it was used in the latest frame.
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    return tooltip != nullptr && tooltip->Active;
  };
  frames_.move_to({70, 198});
  draw({comic_named("a", long_name)});
  draw({comic_named("a", long_name)});
  EXPECT_TRUE(tooltip_shown());
  draw({comic_named("a", "Short")});
  draw({comic_named("a", "Short")});
  EXPECT_FALSE(tooltip_shown());
}

// Titles are measured once, and again after the fonts were built anew (here with another face,
// whose letters are wider or narrower).
TEST(CardTexts, KeepsEachMeasureUntilTheFontsAreBuiltAgain) {
  // Declared before the context is made and alive after it is destroyed, as the context uses this
  // atlas without owning it.
  fonts::FontAtlas fonts;
  ImGuiContext* context = ImGui::CreateContext(fonts.atlas());
  fonts.attach(context);
  fonts.install(false);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = {400, 300};
  io.DeltaTime = 1.0F / 60;
  const std::string title = "Night Harbor and the Quiet Lantern";
  CardTexts texts;
  const auto frame = [&](const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::Begin("host");
    draw();
    ImGui::End();
    ImGui::Render();
  };
  const FittedLine* first = nullptr;
  FittedLine embedded;
  frame([&] {
    // Equal addresses show that the stored measure was returned, not an equal one made afresh.
    // Another width is an entry of its own, and adding it must not move the first.
    first = &texts.line(title, kTitleTextSize, 132);
    embedded = *first;
    EXPECT_EQ(&texts.line(title, kTitleTextSize, 132), first);
    EXPECT_NE(&texts.line(title, kTitleTextSize, 100), first);
  });
  frame([&] { EXPECT_EQ(&texts.line(title, kTitleTextSize, 132), first); });
  // Another read of the library shows the title again: still the same measure.
  texts.renew();
  frame([&] { EXPECT_EQ(&texts.line(title, kTitleTextSize, 132), first); });
  fonts.install(true);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  frame([&] {
    const FittedLine& measured = texts.line(title, kTitleTextSize, 132);
    const FittedLine fresh = fit_line(title, kTitleTextSize, 132);
    // The new face must change the result, or the two checks after this would pass on the old
    // measure too.
    EXPECT_NE(std::pair(measured.text, measured.width), std::pair(embedded.text, embedded.width));
    EXPECT_EQ(measured.text, fresh.text);
    EXPECT_EQ(measured.width, fresh.width);
  });
  ImGui::DestroyContext(context);
}

// A cover rewritten under its path is another texture once the keys are read again.
TEST_F(CardFrames, ARewrittenCoverIsAnotherKeyAfterAReset) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / "cards-rewritten.webp";
  std::ofstream(path, std::ios::binary) << "first";
  Comic comic = comic_named("a", "Rewritten");
  comic.thumbnail_path = path.string();
  draw({comic});
  ASSERT_EQ(jobs_.size(), 1U);
  // The key is not the bare path, while the loader still gets the plain path to open.
  EXPECT_NE(jobs_[0].key, path.string());
  EXPECT_EQ(jobs_[0].path, path.string());

  // The new content is 14 bytes against 5, so the file's size differs even if the file time is the
  // same for both writes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "second picture";
  draw({comic});
  EXPECT_EQ(jobs_.size(), 1U);  // same key until the data is read again
  cover_keys_.reset();
  draw({comic});
  ASSERT_EQ(jobs_.size(), 2U);
  EXPECT_NE(jobs_[1].key, jobs_[0].key);
  EXPECT_EQ(jobs_[1].path, path.string());

  std::filesystem::remove(path);
  // For a file that is gone the key falls back to the bare path.
  cover_keys_.reset();
  EXPECT_EQ(cover_keys_.key_of(path.string()), path.string());
}

// --- Series cards.

// What one texture was drawn with: the bounds, turn and texture range of its opaque vertices
// (ImGui's anti-aliased fringe fades out around them).
struct DrawnLayer {
  ImVec2 centre;
  float angle = 0;
  textures::CoverUv uv{1, 1, 0, 0};
  std::size_t vertices = 0;
};

// Walks the indices of the commands that use the texture, so a vertex shared by two triangles is
// counted twice; `vertices` tells whether something was drawn, not how many corners there are.
DrawnLayer drawn_with(const ImDrawList* list, ImTextureID texture, ImU32 colour) {
  std::vector<ImDrawVert> found;
  for (const ImDrawCmd& command : list->CmdBuffer) {
    if (command.TextureId != texture) continue;
    for (unsigned i = 0; i < command.ElemCount; ++i) {
      const ImDrawVert& vertex =
          list->VtxBuffer[command.VtxOffset + list->IdxBuffer[command.IdxOffset + i]];
      if (vertex.col == colour) found.push_back(vertex);
    }
  }
  DrawnLayer layer;
  layer.vertices = found.size();
  if (found.empty()) return layer;
  ImRect bounds(found[0].pos, found[0].pos);
  for (const ImDrawVert& vertex : found) {
    bounds.Add(vertex.pos);
    layer.uv = {std::min(layer.uv.u0, vertex.uv.x), std::min(layer.uv.v0, vertex.uv.y),
                std::max(layer.uv.u1, vertex.uv.x), std::max(layer.uv.v1, vertex.uv.y)};
  }
  // Turning a shape that is symmetric about its middle leaves the middle of its bounds in place,
  // so this is the layer's centre at an angle too.
  layer.centre = bounds.GetCenter();
  // The top edge is the vertices at the smallest v: the leftmost and rightmost give its slope.
  const ImDrawVert* left = nullptr;
  const ImDrawVert* right = nullptr;
  for (const ImDrawVert& vertex : found) {
    if (std::abs(vertex.uv.y - layer.uv.v0) > 1e-5F) continue;
    if (left == nullptr || vertex.pos.x < left->pos.x) left = &vertex;
    if (right == nullptr || vertex.pos.x > right->pos.x) right = &vertex;
  }
  // Both pointers are set by now: the vertex that gave the smallest v passes the test above. A
  // level edge gives 0.
  layer.angle = std::atan2(right->pos.y - left->pos.y, right->pos.x - left->pos.x);
  return layer;
}

ImTextureID id_of(const textures::TextureHandle* texture) {
  return reinterpret_cast<ImTextureID>((*texture)->native_id());
}

// Adds a widget scope, from which the layer shadows come, and members whose pictures are already
// in the cache.
class SeriesCardFrames : public CardFrames {
 protected:
  SeriesCardFrames() : scope_(resources_widgets_, textures_, window_) {}

  // A member whose thumbnail is loaded as a picture of `width` × `height`.
  Comic member(std::string id, std::uint32_t width, std::uint32_t height) {
    Comic comic = comic_named(id, id);
    comic.thumbnail_path = "/nowhere/" + id + ".webp";
    // Uploaded under the key the card will ask for, so no job is queued. Only the size matters for
    // the crop, so the pixels stay empty.
    covers_.upload(textures_, cover_keys_.key_of(*comic.thumbnail_path), {width, height, {}});
    return comic;
  }
  void draw_series(const Series& series, const std::vector<Comic>& previews, std::size_t count) {
    frames_.frame([&] { clicked_ = series_card(resources_, series, previews, count, palette_); });
  }
  ImTextureID texture_of(const Comic& comic) {
    return id_of(covers_.request(textures_, cover_keys_.key_of(*comic.thumbnail_path), {}));
  }

  testing::FakePlatformWindow window_;
  widgets::WidgetResources resources_widgets_;
  widgets::WidgetScope scope_;
  bool clicked_ = false;
};

TEST_F(SeriesCardFrames, StacksTheLastPreviewsFrontmostTurnedAndCroppedToFill) {
  const Series series{"series-1", "Night Harbor", 0};
  // Wide pictures lose their sides, tall ones their top and bottom.
  const Comic wide = member("wide", 560, 360);
  const Comic tall = member("tall", 140, 720);
  const Comic flat = member("flat", 200, 0);
  // The cover's shape is 140 to 180. Of 560 by 360 it takes 280 columns, half the width, from 0.25
  // to 0.75; of 140 by 720 it takes 180 rows, a quarter, from 0.375 to 0.625. A height of 0 has no
  // ratio, and the whole range is used.
  const textures::CoverUv wide_uv{0.25F, 0, 0.75F, 1};
  const textures::CoverUv tall_uv{0, 0.375F, 1, 0.625F};
  const textures::CoverUv whole{0, 0, 1, 1};
  struct Case {
    std::vector<Comic> previews;
    std::vector<textures::CoverUv> uvs;
  };
  for (const Case& c : {Case{{wide}, {wide_uv}}, Case{{tall, wide}, {tall_uv, wide_uv}},
                        Case{{wide, tall, flat}, {wide_uv, tall_uv, whole}}}) {
    SCOPED_TRACE(c.previews.size());
    draw_series(series, c.previews, 6);
    for (std::size_t i = 0; i < c.previews.size(); ++i) {
      // The last preview takes layer 2, the front: one preview gets 2, two get 1 and 2, three get
      // 0 to 2. Adding before subtracting keeps the unsigned value from wrapping.
      const std::size_t layer = i + 3 - c.previews.size();
      SCOPED_TRACE(layer);
      const DrawnLayer drawn =
          drawn_with(ImGuiFrames::host_draw_list(), texture_of(c.previews[i]), IM_COL32_WHITE);
      ASSERT_GT(drawn.vertices, 0U);
      EXPECT_NEAR(drawn.centre.x, 70 + kCoverLayers[layer].offset_x, 0.01);
      EXPECT_NEAR(drawn.centre.y, 90 + kCoverLayers[layer].offset_y, 0.01);
      EXPECT_NEAR(drawn.angle, kCoverLayers[layer].angle, 1e-4);
      // The opaque outline lies half a point inside the rectangle: 0.0036 of the range at most.
      EXPECT_NEAR(drawn.uv.u0, c.uvs[i].u0, 0.004);
      EXPECT_NEAR(drawn.uv.v0, c.uvs[i].v0, 0.004);
      EXPECT_NEAR(drawn.uv.u1, c.uvs[i].u1, 0.004);
      EXPECT_NEAR(drawn.uv.v1, c.uvs[i].v1, 0.004);
    }
  }
  // No preview loaded yet: those are asked for and the others keep their layers.
  Comic loading = comic_named("loading", "loading");
  loading.cover_path = "/nowhere/loading.jpg";
  draw_series(series, {loading, wide}, 6);
  ASSERT_EQ(jobs_.size(), 1U);
  EXPECT_EQ(jobs_[0].path, "/nowhere/loading.jpg");
  EXPECT_NEAR(drawn_with(ImGuiFrames::host_draw_list(), texture_of(wide), IM_COL32_WHITE).centre.x,
              70, 0.01);
  // The generated cover is for a series with no previews at all, not for one whose previews are
  // still loading.
  EXPECT_TRUE(std::find(textures_.created.begin(), textures_.created.end(),
                        "generated:Night Harbor") == textures_.created.end());
  // Without previews the series name's generated cover, flat.
  draw_series(series, {}, 0);
  const DrawnLayer generated =
      drawn_with(ImGuiFrames::host_draw_list(),
                 id_of(covers_.animation_frame("generated:Night Harbor")), IM_COL32_WHITE);
  EXPECT_GT(generated.vertices, 0U);
  EXPECT_NEAR(generated.centre.x, 70, 0.01);
  EXPECT_NEAR(generated.angle, 0, 1e-6);
}

TEST_F(SeriesCardFrames, ALayersShadowLiesTwoPointsUnderItAndTurnsWithIt) {
  const Comic wide = member("wide", 560, 360);
  const textures::Texture* shadow = scope_.card_shadow({kLayerShadowBlur, kCoverRounding});
  ASSERT_NE(shadow, nullptr);
  for (std::size_t layer = 0; layer < kCoverLayers.size(); ++layer) {
    SCOPED_TRACE(layer);
    frames_.frame([&] {
      paint_texture_cover_fit(**covers_.animation_frame(cover_keys_.key_of(*wide.thumbnail_path)),
                              ImRect(0, 0, kCardWidth, kCoverHeight), layer);
    });
    const CoverLayer& shape = kCoverLayers[layer];
    const DrawnLayer drawn = drawn_with(ImGuiFrames::host_draw_list(),
                                        reinterpret_cast<ImTextureID>(shadow->native_id()),
                                        IM_COL32(0, 0, 0, kLayerShadowAlpha));
    ASSERT_GT(drawn.vertices, 0U);
    // The drop is a downward step turned by the layer's angle: (0, d) becomes (-d sin a, d cos a),
    // which for a level layer is straight down.
    EXPECT_NEAR(drawn.centre.x, 70 + shape.offset_x - kLayerShadowDrop * std::sin(shape.angle),
                0.01);
    EXPECT_NEAR(drawn.centre.y, 90 + shape.offset_y + kLayerShadowDrop * std::cos(shape.angle),
                0.01);
    EXPECT_NEAR(drawn.angle, shape.angle, 1e-4);
  }
}

TEST_F(SeriesCardFrames, BadgesNameTheSeriesAndCountItsMembers) {
  widgets::ItemLog log;
  // The log that was installed before comes back at the end. Only EXPECTs are used in between, so
  // no failed check can return early and leave a pointer to this local log behind.
  widgets::ItemLog* covered = widgets::install_item_log(&log);
  const auto badge = [](ImU32 colour) {
    // Starts inside out, so the first vertex sets it; with no vertex in the colour the checks on
    // the bounds fail.
    ImRect bounds(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& vertex :
         ImGuiFrames::vertices_in(ImGuiFrames::host_draw_list(), colour)) {
      bounds.Add(vertex.pos);
    }
    return bounds;
  };
  const auto drew_text = [&](std::string_view text) {
    return std::any_of(log.texts.begin(), log.texts.end(),
                       [&](const auto& drawn) { return drawn.text == text; });
  };
  struct Case {
    std::size_t count;
    const char* locale;
    const char* label;
  };
  // With "fr" the badge has no text of its own, so the key itself is shown. The count is the
  // number passed in, not that of the previews, of which there are none here, and 0 is written
  // too.
  for (const Case& c : {Case{6, "en", "Series"}, Case{0, "zh-CN", "系列"},
                        Case{12, "fr", "library.series_badge"}}) {
    SCOPED_TRACE(c.locale);
    texts::set_current_locale(c.locale);
    log = {};
    draw_series({"series-1", "Night Harbor", 0}, {}, c.count);
    // ImGui's anti-aliased fringe reaches half a point beyond each shape.
    const ImRect series_badge = badge(packed(palette_.accent_mid));
    EXPECT_NEAR(series_badge.Max.x, kCardWidth - kBadgeInset, 0.51);
    EXPECT_NEAR(series_badge.Min.y, kBadgeInset, 0.51);
    const ImRect count_badge = badge(IM_COL32(0, 0, 0, kCountBadgeAlpha));
    EXPECT_NEAR(count_badge.Max.x, kCardWidth - kBadgeInset, 0.51);
    EXPECT_NEAR(count_badge.Max.y, kCoverHeight - kBadgeInset, 0.51);
    EXPECT_NEAR(count_badge.GetHeight(), kBadgeTextSize + 2 * kBadgePaddingY, 1.01);
    EXPECT_TRUE(drew_text(c.label));
    EXPECT_TRUE(drew_text(std::to_string(c.count)));
  }
  texts::set_current_locale("en");
  widgets::install_item_log(covered);
}

// --- The comic card's menu.

TEST(ComicMenuEntries, FollowTheSourceThePageAndTheFavourite) {
  using domain::entities::Source;
  using domain::entities::SourceType;
  const auto source_of = [](SourceType type) {
    Source source = Source::create("source", "/library");
    source.source_type = type;
    return std::optional<Source>(source);
  };
  struct Kind {
    std::optional<Source> source;
    // The entry after the favourite and recent ones, if any.
    std::optional<std::pair<std::string, std::string>> last;
  };
  using Entry = std::pair<std::string, std::string>;
  const Kind kinds[] = {
      {source_of(SourceType::Local), Entry{"comic|c-1|delete", "Delete Comic"}},
      {source_of(SourceType::Single), Entry{"comic|c-1|remove", "Remove from Library"}},
      {source_of(SourceType::Smb), std::nullopt},
      {source_of(SourceType::Webdav), std::nullopt},
      {source_of(SourceType::Ftp), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Kind& kind : kinds) {
    for (const ComicSection section :
         {ComicSection::kContinueReading, ComicSection::kAllComics, ComicSection::kFavorites}) {
      for (const auto& [favourite, folder] :
           {std::pair{false, FolderComic::kNo}, std::pair{true, FolderComic::kNo},
            std::pair{false, FolderComic::kYes}}) {
        SCOPED_TRACE(::testing::Message()
                     << (kind.source ? domain::entities::as_str(kind.source->source_type) : "none")
                     << " section " << static_cast<int>(section) << " favourite " << favourite
                     << " folder " << (folder == FolderComic::kYes));
        Comic comic = comic_named("c-1", "Comic");
        comic.is_favorite = favourite;
        // Built in the order the menu must have: favourite, recent, split, then the source's
        // entry. An id joins "comic", the comic's id and the action.
        std::vector<std::pair<std::string, std::string>> expected{
            {"comic|c-1|favorite", favourite ? "Remove from Favorites" : "Add to Favorites"}};
        if (section == ComicSection::kContinueReading) {
          expected.emplace_back("comic|c-1|recent", "Remove from Continue Reading");
        }
        if (folder == FolderComic::kYes) expected.emplace_back("comic|c-1|split", "Split into Books");
        if (kind.last) expected.push_back(*kind.last);
        std::vector<std::pair<std::string, std::string>> got;
        for (const menus::MenuEntry& entry :
             comic_menu_entries(comic, section, kind.source, folder)) {
          EXPECT_TRUE(entry.enabled);
          EXPECT_FALSE(entry.check_mark.has_value());
          got.emplace_back(entry.id, entry.label);
        }
        EXPECT_EQ(got, expected);
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::ui::library
