#include "ui/library/cards.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using testing::FakeTextureContext;
using testing::ImGuiFrames;
using testing::packed;

float max_x(const std::vector<ImVec2>& points) {
  float x = -1;
  for (const ImVec2& point : points) x = std::max(x, point.x);
  return x;
}

TEST(ProgressStrip, CoversTheBottomBandUpToTheProgressAndLeavesTheFinishedToTheBadge) {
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
    EXPECT_NEAR(max_x(strip), c.right, 0.01);
    for (const ImVec2& point : strip) {
      EXPECT_GE(point.y, 176 - 0.001);
      EXPECT_LE(point.y, 180 + 0.001);
    }
  }
}

TEST(RoundedBottomOutline, RunsAlongTheTopThenRoundsBothBottomCorners) {
  const std::vector<ImVec2> outline = rounded_bottom_outline(ImRect(0, 176, 140, 180), 12);
  ASSERT_EQ(outline.size(), 18U);
  // The band is 4 high: its top meets the corner circle 3.06 in from each side.
  EXPECT_NEAR(outline[0].x, 12 - std::sqrt(80.0F), 1e-4);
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
  EXPECT_EQ(as_pairs(clip_polygon_at_x(triangle, 5)), (Pairs{{0, 0}, {5, 0}, {5, 5}, {0, 10}}));
  EXPECT_EQ(as_pairs(clip_polygon_at_x(square, 20)), as_pairs(square));
  EXPECT_TRUE(clip_polygon_at_x(square, -1).empty());
}

TEST(PlaceholderCover, SchemeComesFromTheNameHash) {
  EXPECT_EQ(name_hash("abc"), 96354U);
  EXPECT_EQ(placeholder_scheme("abc"), 0U);
  EXPECT_EQ(name_hash(""), 0U);
  // Wrapping arithmetic over UTF-8 bytes: a long name still picks a scheme in range.
  EXPECT_LT(placeholder_scheme(std::string(500, '\xE5')), 6U);
  // One picture per scheme: names of one scheme share it, others do not.
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    EXPECT_EQ(&generate_placeholder_cover(name) == &generate_placeholder_cover("abc"),
              placeholder_scheme(name) == 0)
        << name;
  }
}

// The expected colour of pixel (x, y) away from the highlight, from the gradient alone.
std::array<int, 3> gradient_at(const PlaceholderScheme& scheme, int x, int y) {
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
      EXPECT_NEAR(pixel(9, y)[c], plain[c] * 0.92, 1);
      EXPECT_NEAR(pixel(10, y)[c], gradient_at(scheme, 10, y)[c], 1);
    }
  }
  // The highlight lightens the top left.
  EXPECT_GT(pixel(30, 30)[2], gradient_at(scheme, 30, 30)[2] + 5);
}

TEST(IsMostlyCjk, CountsIdeographsAndKanaAmongTheCharactersThatAreNotWhiteSpace) {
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

class CardFrames : public ::testing::Test {
 protected:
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
        if (i > 0) ImGui::SameLine(0, 16);
        responses_.push_back(comic_card(resources_, cards[i], palette_));
      }
    });
  }
  // Vertices of the host window in `colour` inside the cover of card `index`.
  static bool in_cover(ImU32 colour, int index = 0) {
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
  CardResources resources_{covers_, textures_, cover_keys_};
  std::vector<ComicCardResponse> responses_;
};

TEST_F(CardFrames, ComicsOfOneNameShareOneGeneratedTexture) {
  draw({comic_named("a", "Same Name"), comic_named("b", "Same Name"), comic_named("c", "星之海")});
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
    EXPECT_TRUE(long_name.starts_with(cut.text.substr(0, cut.text.size() - 3)));
    EXPECT_LE(ImGui::CalcTextSize(cut.text.c_str()).x, kTitleRight - kTitleLeft);
    const FittedLine whole = fit_line("Short", kTitleTextSize, kTitleRight - kTitleLeft);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.text, "Short");
  });
  const auto tooltip_shown = [] {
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

// A cover rewritten under its path is another texture once the keys are read again.
TEST_F(CardFrames, ARewrittenCoverIsAnotherKeyAfterAReset) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / "cards-rewritten.webp";
  std::ofstream(path, std::ios::binary) << "first";
  Comic comic = comic_named("a", "Rewritten");
  comic.thumbnail_path = path.string();
  draw({comic});
  ASSERT_EQ(jobs_.size(), 1U);
  EXPECT_NE(jobs_[0].key, path.string());
  EXPECT_EQ(jobs_[0].path, path.string());

  std::ofstream(path, std::ios::binary | std::ios::trunc) << "second picture";
  draw({comic});
  EXPECT_EQ(jobs_.size(), 1U);  // same key until the data is read again
  cover_keys_.reset();
  draw({comic});
  ASSERT_EQ(jobs_.size(), 2U);
  EXPECT_NE(jobs_[1].key, jobs_[0].key);
  EXPECT_EQ(jobs_[1].path, path.string());

  std::filesystem::remove(path);
  cover_keys_.reset();
  EXPECT_EQ(cover_keys_.key_of(path.string()), path.string());
}

}  // namespace
}  // namespace tolvane::ui::library
