/*
 * Models the turning sheet by arc length s, measured from the fold: up to half a turn the sheet
 * follows a cylinder, beyond that it lies flat. curl_geometry derives fold and radius from the
 * progress; draw_page_curl limits the requested range to the lifted width and cuts it into strips,
 * and push_curl_strip turns both edges of a strip into positions, shades and texture coordinates.
 * The shadow is computed separately from a fold and radius.
 */
#include "ui/reader/curl_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane::ui::reader {

namespace {

constexpr float kLeastProgress = 0.0001F;
// The roll flattens over the last 30 % of the turn.
constexpr float kFlatteningFrom = 0.7F;
constexpr float kRadiusPerWidth = 0.05F;
// Keeps the radius above zero, because push_curl_strip divides by it.
constexpr float kLeastRadius = 0.01F;
constexpr float kMostRadius = 96;
constexpr float kLeastLifted = 0.5F;
constexpr float kFlatShade = 0.92F;
constexpr float kShadowRadii = 2.2F;
constexpr std::uint8_t kShadowAlpha = 130;

constexpr float kPi = std::numbers::pi_v<float>;

// Clamped before the cast, since converting an out-of-range float to an integer is undefined; the
// fraction is dropped, so 255 at shade 0.55 gives 140.
std::uint8_t shaded(std::uint8_t channel, float shade) {
  return static_cast<std::uint8_t>(std::clamp(static_cast<float>(channel) * shade, 0.0F, 255.0F));
}

}  // namespace

// For a right-hand page from 800 to 1600, width 800 and progress 0.5, 400 is lifted, the fold lies
// at 1200, the radius is 40 and the front length is a quarter turn, about 62.8.
CurlGeometry curl_geometry(const Rect& page, float width, float progress,
                           bool turning_right) noexcept {
  const float p = std::clamp(progress, kLeastProgress, 1.0F);
  const float lifted = width * p;
  // Stays 0 up to progress 0.7 and reaches 1 at the end; at 0.85 it is 0.5, which halves the
  // radius.
  const float k = std::clamp((p - kFlatteningFrom) / (1 - kFlatteningFrom), 0.0F, 1.0F);
  const float radius = std::clamp(width * kRadiusPerWidth * (1 - k), kLeastRadius, kMostRadius);
  return {turning_right ? page.max_x - lifted : page.min_x + lifted, lifted, radius,
          std::min(lifted, kPi * radius / 2)};
}

void push_curl_strip(CurlMesh& mesh, const CurlFace& face, float s0, float s1) {
  const float half_turn = kPi * face.radius;
  const auto base = static_cast<std::uint16_t>(mesh.vertices.size());
  for (const float s : {s0, s1}) {
    // Both formulas give 0 at half a turn, so the flat part joins the roll without a gap. With
    // radius 40 the offset is 40 at s = 62.8, 0 at 125.7 and about 74.3 at 200.
    float offset = s - half_turn;
    float shade = kFlatShade;
    if (s <= half_turn) {
      offset = face.radius * std::sin(s / face.radius);
      // Full brightness at the fold and at half a turn, 0.55 at the quarter turn between them.
      shade = std::fabs(std::cos(s / face.radius)) * 0.45F + 0.55F;
    }
    const float x = face.turning_right ? face.fold - offset : face.fold + offset;
    float texture_x = 0;
    if (face.back) {
      texture_x = face.turning_right ? face.face.min_x + (face.face.width() - s)
                                     : face.face.min_x + s;
    } else {
      texture_x = face.turning_right ? face.fold + s : face.fold - s;
    }
    const float along =
        std::clamp((texture_x - face.face.min_x) / std::max(face.face.width(), 1.0F), 0.0F, 1.0F);
    const float u = face.uv.u0 + (face.uv.u1 - face.uv.u0) * along;
    const theme::Color32 colour{shaded(face.tint.r, shade), shaded(face.tint.g, shade),
                                shaded(face.tint.b, shade), face.tint.a};
    mesh.vertices.push_back({x, face.sheet.min_y, u, face.uv.v0, colour});
    mesh.vertices.push_back({x, face.sheet.max_y, u, face.uv.v1, colour});
  }
  // Vertices 0 and 1 are the top and bottom at s0, 2 and 3 those at s1; the two triangles share
  // the edge from 1 to 2.
  for (const int index : {0, 2, 1, 1, 2, 3}) {
    mesh.indices.push_back(static_cast<std::uint16_t>(base + index));
  }
}

CurlMesh draw_page_curl(const CurlFace& face, float start, float length) {
  CurlMesh mesh;
  const float lifted =
      face.turning_right ? face.sheet.max_x - face.fold : face.fold - face.sheet.min_x;
  // Written as a negated comparison so that a NaN also ends in an empty mesh.
  if (!(lifted > kLeastLifted)) return mesh;
  const float end = std::min(length, lifted);
  const float begin = std::max(start, 0.0F);
  if (!(end > begin)) return mesh;
  const float half_turn = kPi * face.radius;
  const float curved_end = std::min(end, half_turn);
  // With radius 40, the range from 0 to a quarter turn gives 20 strips. Counting a half turn as at
  // least 1 long keeps a nearly flat roll to a few strips.
  const int strips = std::max(
      1, static_cast<int>(std::ceil(std::max(curved_end - begin, 0.0F) /
                                    std::max(half_turn, 1.0F) * kCurlStripsPerHalfTurn)));
  const bool flat = end > half_turn;
  mesh.vertices.reserve(static_cast<std::size_t>(strips + (flat ? 1 : 0)) * 4);
  mesh.indices.reserve(static_cast<std::size_t>(strips + (flat ? 1 : 0)) * 6);
  const float step = (curved_end - begin) / static_cast<float>(strips);
  for (int i = 0; i < strips; ++i) {
    const float s0 = begin + step * static_cast<float>(i);
    // The last strip ends on curved_end itself, not on a rounded sum, so it meets the flat strip
    // exactly.
    const float s1 = i + 1 == strips ? curved_end : begin + step * static_cast<float>(i + 1);
    push_curl_strip(mesh, face, s0, s1);
  }
  if (flat) push_curl_strip(mesh, face, std::max(half_turn, begin), end);
  return mesh;
}

std::optional<CurlShadow> curl_shadow(const Rect& area, float fold, float radius,
                                      bool turning_right) noexcept {
  // The clamps below need a minimum no greater than the maximum, which this check ensures.
  if (!(area.width() > 0)) return std::nullopt;
  const float band = kShadowRadii * radius;
  const float left = std::clamp(turning_right ? fold : fold - band, area.min_x, area.max_x);
  const float right = std::clamp(turning_right ? fold + band : fold, area.min_x, area.max_x);
  const theme::Color32 dark{0, 0, 0, kShadowAlpha};
  const theme::Color32 clear{0, 0, 0, 0};
  return CurlShadow{{{{left, area.min_y, 0, 0, dark},
                      {left, area.max_y, 0, 0, dark},
                      {right, area.min_y, 0, 0, clear},
                      {right, area.max_y, 0, 0, clear}}}};
}

}  // namespace tolvane::ui::reader
