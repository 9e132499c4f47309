/*
 * Checks the page curl as pure geometry: where the fold stands and how tight the roll is at a
 * given progress, the strips of triangles that draw the curled sheet, and the shadow beside the
 * fold. The mesh tests work with a distance s along the sheet from the fold: up to πr the paper
 * lies on a cylinder of radius r, beyond that it is flat. Place, shade and texture coordinate of a
 * vertex follow from s, and pages turning left mirror those turning right. The mesh tests start
 * from the sheet that face_of builds.
 */
#include "ui/reader/curl_mesh.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::reader {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The right-hand page of a 900 x 600 area's spread, 400 wide against the middle.
const Rect kRightPage{450, 0, 850, 600};
const Rect kLeftPage{50, 0, 450, 600};

// Sheet and face start as the same page with the whole texture; tests of the back face replace the
// face, and where needed the uv, afterwards.
CurlFace face_of(const Rect& page, float fold, float radius, bool turning_right, bool back) {
  CurlFace face;
  face.sheet = page;
  face.face = page;
  face.uv = {0, 0, 1, 1};
  face.fold = fold;
  face.radius = radius;
  face.turning_right = turning_right;
  face.back = back;
  return face;
}

TEST(CurlGeometry, TheFoldMovesFromTheOuterEdgeToTheMiddleAndTheRollFlattensAtTheEnd) {
  struct Case {
    float progress;
    bool turning_right;
    float fold;
    float radius;
  };
  // W = 400: the radius is 20 until 70 %, then shrinks to its least at the end.
  for (const Case& c : std::vector<Case>{{0.0001F, true, 850 - 0.04F, 20},
                                         {0, true, 850 - 0.04F, 20},
                                         {0.7F, true, 570, 20},
                                         {0.85F, true, 510, 10},
                                         {1, true, 450, 0.01F},
                                         {0.0001F, false, 50.04F, 20},
                                         {0.7F, false, 330, 20},
                                         {1, false, 450, 0.01F}}) {
    const Rect& page = c.turning_right ? kRightPage : kLeftPage;
    const CurlGeometry geometry = curl_geometry(page, 400, c.progress, c.turning_right);
    // The fold moves 400 × progress from the outer edge: at 0.85 it is 850 − 340 = 510, and the
    // radius, half way through its shrinking, is 10. Progress 0 is raised to 0.0001, so the lifted
    // width stays above 0.
    EXPECT_NEAR(geometry.fold, c.fold, 1e-3) << c.progress << " " << c.turning_right;
    EXPECT_NEAR(geometry.radius, c.radius, 1e-3) << c.progress << " " << c.turning_right;
    EXPECT_NEAR(geometry.lifted, 400 * std::max(c.progress, 0.0001F), 1e-3);
    EXPECT_NEAR(geometry.front_length, std::min(geometry.lifted, kPi * geometry.radius / 2), 1e-3);
  }
  // A wide page's radius stops at 96.
  EXPECT_NEAR(curl_geometry({0, 0, 4000, 10}, 4000, 0.5F, true).radius, 96, 1e-3);
}

TEST(CurlMesh, AHalfTurnTakesFortyStripsAndTheFlatPartOneMore) {
  struct Case {
    float start;
    float length;
    int strips;
  };
  // Lifted 200 points, radius 20: the half turn is 20π ≈ 62.8 long.
  const float half_turn = kPi * 20;
  for (const Case& c : std::vector<Case>{{0, half_turn, 40},
                                         {0, half_turn / 2, 20},
                                         {0, 1000, 41},
                                         {half_turn / 2, 1000, 21},
                                         {0, 0.1F, 1}}) {
    // A strip covers about 20π / 40 ≈ 1.57 points of the roll, and a part of one takes a whole
    // strip, so a range of 0.1 takes 1. From the quarter turn on, 20 strips finish the roll and
    // one holds the flat part.
    const CurlMesh mesh = draw_page_curl(face_of(kRightPage, 650, 20, true, false), c.start, c.length);
    EXPECT_EQ(mesh.vertices.size(), static_cast<std::size_t>(c.strips) * 4) << c.start << " " << c.length;
    ASSERT_EQ(mesh.indices.size(), static_cast<std::size_t>(c.strips) * 6);
    // Strips share no vertices: each has its near edge at b (top) and b + 1 (bottom), its far edge
    // at b + 2 and b + 3, and two triangles that meet on the diagonal from b + 1 to b + 2.
    for (std::size_t strip = 0; strip < static_cast<std::size_t>(c.strips); ++strip) {
      const auto b = static_cast<std::uint16_t>(strip * 4);
      const std::vector<std::uint16_t> triangles(mesh.indices.begin() + static_cast<long>(strip * 6),
                                                 mesh.indices.begin() + static_cast<long>(strip * 6 + 6));
      EXPECT_EQ(triangles, (std::vector<std::uint16_t>{b, static_cast<std::uint16_t>(b + 2),
                                                       static_cast<std::uint16_t>(b + 1),
                                                       static_cast<std::uint16_t>(b + 1),
                                                       static_cast<std::uint16_t>(b + 2),
                                                       static_cast<std::uint16_t>(b + 3)}));
    }
    for (const CurlVertex& vertex : mesh.vertices) {
      EXPECT_GE(vertex.u, 0);
      EXPECT_LE(vertex.u, 1);
    }
  }
}

TEST(CurlMesh, NothingIsBuiltForHalfAPointLiftedOrAnEmptyRange) {
  EXPECT_TRUE(draw_page_curl(face_of(kRightPage, 849.5F, 20, true, false), 0, 100).vertices.empty());
  EXPECT_TRUE(draw_page_curl(face_of(kLeftPage, 50.5F, 20, false, false), 0, 100).vertices.empty());
  EXPECT_FALSE(draw_page_curl(face_of(kLeftPage, 51, 20, false, false), 0, 100).vertices.empty());
  // The last two arguments are where the range starts and ends, not a start and a length, so 30 to
  // 30 is empty.
  EXPECT_TRUE(draw_page_curl(face_of(kRightPage, 650, 20, true, false), 30, 30).vertices.empty());
}

TEST(CurlMesh, ShadeAndPlaceFollowTheCylinderThenLieFlat) {
  // One strip each from the fold (s = 0) to a quarter turn (π r / 2), then flat at s = π r + 10.
  const float r = 20;
  CurlFace face = face_of(kRightPage, 650, r, true, false);
  face.tint = {200, 100, 50, 255};
  CurlMesh mesh;
  push_curl_strip(mesh, face, 0, kPi * r / 2);
  push_curl_strip(mesh, face, kPi * r + 10, kPi * r + 20);
  ASSERT_EQ(mesh.vertices.size(), 8U);
  const CurlVertex& fold = mesh.vertices[0];
  EXPECT_NEAR(fold.x, 650, 1e-3);
  EXPECT_EQ(fold.colour, (theme::Color32{200, 100, 50, 255}));
  EXPECT_NEAR(fold.u, 0.5, 1e-4);  // the fold's own place on the page
  EXPECT_EQ(fold.y, 0);
  EXPECT_EQ(mesh.vertices[1].y, 600);
  const CurlVertex& quarter = mesh.vertices[2];
  EXPECT_NEAR(quarter.x, 650 - r, 1e-3);
  // 0.55 of each channel, truncated.
  EXPECT_EQ(quarter.colour, (theme::Color32{110, 55, 27, 255}));
  EXPECT_NEAR(quarter.u, (200 + kPi * r / 2) / 400, 1e-4);
  // Past the half turn the sheet runs on flat from the fold, here 10 points: 650 − 10 = 640. Its
  // shade is 0.92 of the tint, as in 200 × 0.92 = 184.
  const CurlVertex& flat = mesh.vertices[4];
  EXPECT_NEAR(flat.x, 640, 1e-3);
  EXPECT_EQ(flat.colour, (theme::Color32{184, 92, 46, 255}));

  // The left-hand page rolls the other way.
  CurlFace left = face_of(kLeftPage, 250, r, false, false);
  mesh = {};
  push_curl_strip(mesh, left, 0, kPi * r / 2);
  EXPECT_NEAR(mesh.vertices[2].x, 250 + r, 1e-3);
  EXPECT_NEAR(mesh.vertices[2].u, (200 - kPi * r / 2) / 400, 1e-4);
}

TEST(CurlMesh, TheBackFaceIsMirroredAcrossItsFace) {
  // The underside page lies on the left half; its texture shows its own part 0..0.5 of u.
  CurlFace back = face_of(kRightPage, 650, 20, true, true);
  back.face = kLeftPage;
  back.uv = {0, 0, 0.5F, 1};
  CurlMesh mesh;
  push_curl_strip(mesh, back, 0, 100);
  // s = 0 shows the face's far edge, s = 100 a quarter of its width in from there.
  EXPECT_NEAR(mesh.vertices[0].u, 0.5, 1e-4);
  EXPECT_NEAR(mesh.vertices[2].u, 0.5F * 300 / 400, 1e-4);
  CurlFace left_back = face_of(kLeftPage, 250, 20, false, true);
  left_back.face = kRightPage;
  mesh = {};
  push_curl_strip(mesh, left_back, 0, 100);
  // For a sheet turning left the fraction grows with s instead: 0 at s = 0, then 100 / 400 = 0.25.
  EXPECT_NEAR(mesh.vertices[0].u, 0, 1e-4);
  EXPECT_NEAR(mesh.vertices[2].u, 0.25, 1e-4);
  // Beyond the face, the fraction stops at its edge.
  mesh = {};
  push_curl_strip(mesh, left_back, 500, 600);
  EXPECT_NEAR(mesh.vertices[0].u, 1, 1e-4);
}

TEST(CurlShadow, ABandBesideTheFoldOverTheUncoveredSideFadingLeftToRight) {
  const Rect area{0, 40, 900, 600};
  struct Case {
    float fold;
    bool turning_right;
    float left;
    float right;
  };
  for (const Case& c : std::vector<Case>{{600, true, 600, 644},
                                         {300, false, 256, 300},
                                         {890, true, 890, 900},
                                         {10, false, 0, 10}}) {
    const auto shadow = curl_shadow(area, c.fold, 20, c.turning_right);
    ASSERT_TRUE(shadow.has_value());
    const auto& v = shadow->vertices;
    // The band is 44 points wide at radius 20 and is cut at the area: 890 + 44 would reach 934 but
    // stops at 900. The dark edge is the left one for both directions, so in a left turn the
    // shadow is faintest at the fold.
    EXPECT_EQ(v[0], (CurlVertex{c.left, 40, 0, 0, {0, 0, 0, 130}})) << c.fold;
    EXPECT_EQ(v[1], (CurlVertex{c.left, 600, 0, 0, {0, 0, 0, 130}})) << c.fold;
    EXPECT_EQ(v[2], (CurlVertex{c.right, 40, 0, 0, {0, 0, 0, 0}})) << c.fold;
    EXPECT_EQ(v[3], (CurlVertex{c.right, 600, 0, 0, {0, 0, 0, 0}})) << c.fold;
  }
  EXPECT_EQ(CurlShadow::kIndices, (std::array<std::uint16_t, 6>{0, 2, 1, 1, 2, 3}));
  // An area of no width leaves no band after the cut.
  EXPECT_FALSE(curl_shadow({10, 0, 10, 600}, 10, 20, true).has_value());
}

}  // namespace
}  // namespace tolvane::ui::reader
