#pragma once

// The page curl's geometry: where the fold of a turning page lies and how tightly it rolls, the
// rolled part of each face of the sheet as a textured triangle mesh, and the shadow band beside
// the fold. Pure, no GUI toolkit: any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/reader/page_placement.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::reader {

// A full half turn of the cylinder is cut into this many strips.
inline constexpr int kCurlStripsPerHalfTurn = 40;

// A mesh vertex: position, texture coordinates and colour (straight alpha).
struct CurlVertex {
  float x = 0;
  float y = 0;
  float u = 0;
  float v = 0;
  theme::Color32 colour;
  friend bool operator==(const CurlVertex&, const CurlVertex&) = default;
};

// Triangles over vertices; indices count from the mesh's first vertex.
struct CurlMesh {
  std::vector<CurlVertex> vertices;
  std::vector<std::uint16_t> indices;
};

// One face of the turning sheet.
struct CurlFace {
  // The turning page: its vertical extent, and its free edge.
  Rect sheet;
  // The part of the face's texture shown, mapped onto `face`.
  TextureRegion uv;
  Rect face;
  // Where the sheet leaves the page, and the radius it rolls around.
  float fold = 0;
  float radius = 1;
  // The right-hand page turns (the fold moves left from its outer edge).
  bool turning_right = false;
  // The back face, whose texture is mirrored across `face`.
  bool back = false;
  // What the face's pixels are multiplied with.
  theme::Color32 tint{255, 255, 255, 255};
};

// Where the fold of a page turning at `progress` lies and how it rolls.
struct CurlGeometry {
  float fold = 0;
  // The width of the sheet lifted off the page.
  float lifted = 0;
  float radius = 0;
  // How much of the lifted width the front face shows on the cylinder.
  float front_length = 0;
};

// For the turning page's rectangle `page` of width `width` (the area's when the page has no
// texture): the fold moves from the outer edge to the middle as `progress` (limited to 0.0001..1)
// goes, and the roll flattens in the last 30 %.
[[nodiscard]] CurlGeometry curl_geometry(const Rect& page, float width, float progress,
                                         bool turning_right) noexcept;

// The rolled part of `face` between arc lengths `start` and `start + ...` up to `length`
// (measured from the fold toward the free edge): strips on the cylinder, 40 to a half turn, and
// one flat strip for what lies beyond it. Empty when at most half a point is lifted.
[[nodiscard]] CurlMesh draw_page_curl(const CurlFace& face, float start, float length);

// Appends the strip of the sheet between arc lengths `s0` and `s1`: four vertices and two
// triangles.
void push_curl_strip(CurlMesh& mesh, const CurlFace& face, float s0, float s1);

// The shadow beside the fold over the uncovered side, 2.2 radii wide, across `area`'s height and
// within its width: black from alpha 130 at its left edge to 0 at its right, in either direction.
// Vertices left-top, left-bottom, right-top, right-bottom; triangles (0, 2, 1) and (1, 2, 3).
struct CurlShadow {
  std::array<CurlVertex, 4> vertices;
  static constexpr std::array<std::uint16_t, 6> kIndices{0, 2, 1, 1, 2, 3};
};
[[nodiscard]] std::optional<CurlShadow> curl_shadow(const Rect& area, float fold, float radius,
                                                    bool turning_right) noexcept;

}  // namespace tolvane::ui::reader
