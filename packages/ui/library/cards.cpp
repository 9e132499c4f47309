/*
 * Draws the library's comic and series cards with Dear ImGui and builds a comic's context menu. A
 * card reserves its cell through pressable, stops there when the cell is not visible, and
 * otherwise paints the cover, the overlay, the marks on top and the title, in that order. Covers
 * come from the texture cache in CardResources under keys that CoverKeys makes from the file's
 * state, or from a generated image when no path is known. Title measures are kept in CardTexts,
 * which looks for a font change once a frame and drops measures that went unused between two calls
 * of renew.
 */
#include "ui/library/cards.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/paint_image_cover.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using domain::entities::Series;
using domain::entities::Source;
using domain::entities::SourceType;
using theme::Color32;
using widgets::kEllipsis;
using widgets::internal::to_u32;

// Keeps the keys of generated images apart from those made from file paths, since both live in the
// same cover cache.
constexpr std::string_view kGeneratedKeyPrefix = "generated:";

constexpr float kPlaceholderTitleSize = 13;
// The vertical title's top-right corner from the cover's top-right, and the room kept below it.
constexpr float kVerticalTitleRight = 18;
constexpr float kVerticalTitleTop = 12;
constexpr float kVerticalTitleBottom = 18;
// The horizontal placeholder title's box, from the cover's left and bottom edges.
constexpr float kPlaceholderTitleLeft = 11;
constexpr float kPlaceholderTitleRight = 129;
// Both are measured up from the bottom edge, so the top is the larger number: the box is 30 - 6 =
// 24 points high and 129 - 11 = 118 wide.
constexpr float kPlaceholderTitleTop = 30;
constexpr float kPlaceholderTitleBottom = 6;

// The radius and the spine width count pixels of the generated image, not points on screen.
constexpr std::uint32_t kPlaceholderCornerRadius = 24;
constexpr std::uint32_t kPlaceholderSpineWidth = 10;
// The share taken off a channel within the spine: 200 becomes 184.
constexpr double kPlaceholderSpineDarkening = 0.08;

// Covers the two ideograph blocks of the basic plane and Hiragana with Katakana. Hangul,
// ideographs beyond the basic plane and CJK punctuation do not count.
bool is_cjk(char32_t code_point) {
  return (code_point >= 0x3400 && code_point <= 0x4DBF) ||
         (code_point >= 0x4E00 && code_point <= 0x9FFF) ||
         (code_point >= 0x3040 && code_point <= 0x30FF);
}

ImVec2 offset(ImVec2 point, float x, float y) {
  return {point.x + x, point.y + y};
}

// Paints a diagonal gradient from the scheme's top to its bottom colour, with a glow at the top
// left, a darker spine along the left edge and rounded corners.
textures::ColorImage make_placeholder(const PlaceholderScheme& scheme) {
  textures::ColorImage image{kPlaceholderWidth, kPlaceholderHeight, {}};
  // The resize fills the buffer with zeros, and the skipped corner pixels rely on that for their
  // alpha of 0.
  image.rgba.resize(std::size_t{kPlaceholderWidth} * kPlaceholderHeight * 4);
  const std::array<double, 3> top{double(scheme.top.r), double(scheme.top.g), double(scheme.top.b)};
  const std::array<double, 3> bottom{double(scheme.bottom.r), double(scheme.bottom.g),
                                     double(scheme.bottom.b)};
  const double radius = kPlaceholderCornerRadius;
  std::uint8_t* out = image.rgba.data();
  for (std::uint32_t y = 0; y < kPlaceholderHeight; ++y) {
    // The output pointer advances in the loop header, so the `continue` for a corner pixel still
    // moves on to the next pixel.
    for (std::uint32_t x = 0; x < kPlaceholderWidth; ++x, out += 4) {
      // The distances to the nearest vertical and horizontal edge. Both are below the radius in
      // the four corner squares alone, so the circle test is spared elsewhere.
      const std::uint32_t near_x = std::min(x, kPlaceholderWidth - 1 - x);
      const std::uint32_t near_y = std::min(y, kPlaceholderHeight - 1 - y);
      if (near_x < kPlaceholderCornerRadius && near_y < kPlaceholderCornerRadius) {
        const double centre_x = x < kPlaceholderWidth / 2 ? radius : kPlaceholderWidth - radius;
        const double centre_y = y < kPlaceholderHeight / 2 ? radius : kPlaceholderHeight - radius;
        // In the top left corner, whose circle is centred at (24, 24), pixel (7, 7) lies 24.04
        // away and is skipped, while (8, 8) lies 22.6 away and is painted.
        if (std::hypot(x - centre_x, y - centre_y) > radius) continue;  // stays transparent
      }
      // The weights add up to 1, so the blend runs from 0 at the top left to nearly 1 at the
      // bottom right, and the height counts for more than the width.
      const double t = std::min(1.0, 0.35 * x / kPlaceholderWidth + 0.65 * y / kPlaceholderHeight);
      // The glow is 0.25 at the top left and reaches 0 at 150 pixels along either axis; at (75,
      // 75) it is 0.25 × 0.5 × 0.5 = 0.0625.
      const double light = 0.25 * std::max(0.0, 1.0 - x / 150.0) * std::max(0.0, 1.0 - y / 150.0);
      for (int channel = 0; channel < 3; ++channel) {
        double value =
            std::trunc(std::clamp(top[channel] + (bottom[channel] - top[channel]) * t, 0.0, 255.0));
        // The light moves the value towards white before the spine darkens it: 155 under a light
        // of 0.1 becomes 165, and within the spine 151.8, stored as 151.
        value += (255 - value) * light;
        if (x < kPlaceholderSpineWidth) value -= value * kPlaceholderSpineDarkening;
        out[channel] = static_cast<std::uint8_t>(value);
      }
      out[3] = 255;
    }
  }
  return image;
}

// `text` on one line centred in `rect`, cut to fit; while the pointer rests on a cut text, the
// whole text as its tooltip.
void fitted_label(CardTexts& texts, ImDrawList* draw_list, const ImRect& rect,
                  std::string_view text, float size, Color32 colour) {
  const FittedLine& line = texts.line(text, size, rect.GetWidth());
  // The corner is floored to whole coordinates so that the glyphs stay sharp. Centring uses the
  // width of the line after cutting, not that of the whole text.
  const ImVec2 at(IM_FLOOR(rect.Min.x + (rect.GetWidth() - line.width) / 2),
                  IM_FLOOR(rect.Min.y + (rect.GetHeight() - size) / 2));
  widgets::internal::paint_text(draw_list, at, line.text, size, colour);
  if (line.cut && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(rect.Min, rect.Max)) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
  }
}

TitleColumn measure_column(std::string_view name, float height) {
  // One line's height, as the font lays out two lines of an ideograph.
  const float line =
      std::max(1.0F, widgets::internal::text_size("字\n字", kPlaceholderTitleSize).y / 2);
  const float room = std::max(height - kVerticalTitleTop - kVerticalTitleBottom, line);
  const auto count = static_cast<std::size_t>(std::max(1.0F, std::floor(room / line)));
  std::string column = vertical_title_chars(name, count);
  // The width of the widest row, which vertical_title needs to set the column against the right
  // margin.
  const float width = widgets::internal::text_size(column, kPlaceholderTitleSize).x;
  return {std::move(column), width};
}

void vertical_title(CardTexts& texts, ImDrawList* draw_list, std::string_view name,
                    const ImRect& rect, Color32 colour) {
  const TitleColumn& column = texts.column(name, rect.GetHeight());
  // Passing true intersects with the clip rectangle in force, so a column too wide or too high
  // stays inside the cover and a cover scrolled half out of view stays inside its window.
  draw_list->PushClipRect(rect.Min, rect.Max, true);
  widgets::internal::paint_text(
      draw_list, {rect.Max.x - kVerticalTitleRight - column.width, rect.Min.y + kVerticalTitleTop},
      column.text, kPlaceholderTitleSize, colour);
  draw_list->PopClipRect();
}

// The cover's overlay while a button is held on the card, or else while the pointer is over it.
void paint_overlay(ImDrawList* draw_list, const ImRect& cover,
                   const widgets::internal::Pressed& cell) {
  if (cell.held) {
    draw_list->AddRectFilled(cover.Min, cover.Max, IM_COL32(0, 0, 0, kPressedOverlayAlpha),
                             kCoverRounding);
  } else if (cell.hovered) {
    draw_list->AddRectFilled(cover.Min, cover.Max, IM_COL32(255, 255, 255, kHoverOverlayAlpha),
                             kCoverRounding);
  }
}

// Turns the vertices from `first` on by `angle` about `centre`: ImGui draws no turned images.
void turn_vertices(ImDrawList* draw_list, int first, ImVec2 centre, float angle) {
  if (angle == 0) return;
  const float cos = std::cos(angle);
  const float sin = std::sin(angle);
  for (int i = first; i < draw_list->VtxBuffer.Size; ++i) {
    ImVec2& pos = draw_list->VtxBuffer[i].pos;
    const float x = pos.x - centre.x;
    const float y = pos.y - centre.y;
    pos = {centre.x + x * cos - y * sin, centre.y + x * sin + y * cos};
  }
}

// The loaded texture of a comic's cover image, asked for at the cards' bound; none while it
// loads or after it failed.
const textures::TextureHandle* cover_texture(CardResources& resources, const std::string& path) {
  return resources.covers.request(resources.textures, resources.cover_keys.key_of(path), path,
                                  kCoverMaxPixels);
}

void paint_progress(ImDrawList* draw_list, ImVec2 cover_min, std::uint32_t read_progress,
                    const theme::ThemePalette& palette) {
  // A finished comic gets the badge in place of the strip, so the two are not drawn together.
  if (read_progress >= kFinishedProgress) {
    const ImVec2 centre =
        offset(cover_min, kCardWidth - kFinishedBadgeInset, kCoverHeight - kFinishedBadgeInset);
    draw_list->AddCircleFilled(centre, kFinishedBadgeRadius, to_u32(palette.success));
    // draw_icon is given the icon's top left corner, hence the step back by half its size from the
    // badge's centre.
    widgets::draw_icon(draw_list, offset(centre, -kFinishedIconSize / 2, -kFinishedIconSize / 2),
                       "check", {255, 255, 255, 255}, kFinishedIconSize, kFinishedIconStroke);
    return;
  }
  std::vector<ImVec2> strip = progress_strip(read_progress);
  if (strip.empty()) return;
  // The strip is made relative to the cover's top left corner and must be moved to where this card
  // stands.
  for (ImVec2& point : strip) point = offset(point, cover_min.x, cover_min.y);
  draw_list->AddConvexPolyFilled(strip.data(), static_cast<int>(strip.size()),
                                 to_u32(palette.accent_mid));
}

// The measure of `text` under `key` taken out of `measures`; empty when it has none.
template <typename Key, typename ByText>
typename ByText::node_type take_measure(std::map<Key, ByText>& measures, const Key& key,
                                        std::string_view text) {
  const auto by_key = measures.find(key);
  if (by_key == measures.end()) return {};
  const auto found = by_key->second.find(text);
  if (found == by_key->second.end()) return {};
  return by_key->second.extract(found);
}

}  // namespace

// Looks in the current measures, then in those from before the last renew, and fits the text only
// when both lack it. The reference points into the map and ends with clear, so it must not be held
// across frames.
const FittedLine& CardTexts::line(std::string_view text, float size, float width) {
  check_fonts();
  // The size and width are compared exactly as floats, so a width that differs by a fraction gets
  // measures of its own.
  ByText<FittedLine>& lines = lines_[{size, width}];
  if (auto found = lines.find(text); found != lines.end()) return found->second;
  // The map node itself moves over, so neither the string is copied nor the text measured again,
  // and the entry survives the next renew.
  if (auto kept = take_measure(previous_lines_, {size, width}, text); !kept.empty()) {
    return lines.insert(std::move(kept)).position->second;
  }
  return lines.emplace(std::string(text), fit_line(text, size, width)).first->second;
}

// Works as line does, but is keyed by the cover's height alone, since that decides how many rows
// fit.
const TitleColumn& CardTexts::column(std::string_view name, float height) {
  check_fonts();
  ByText<TitleColumn>& columns = columns_[height];
  if (auto found = columns.find(name); found != columns.end()) return found->second;
  if (auto kept = take_measure(previous_columns_, height, name); !kept.empty()) {
    return columns.insert(std::move(kept)).position->second;
  }
  return columns.emplace(std::string(name), measure_column(name, height)).first->second;
}

void CardTexts::clear() {
  lines_.clear();
  columns_.clear();
  previous_lines_.clear();
  previous_columns_.clear();
}

// Starts a new generation: current measures become the previous ones and the former previous ones
// are dropped. A text still drawn is taken back by line or column; one not asked for between two
// calls is gone after the second.
void CardTexts::renew() {
  previous_lines_ = std::move(lines_);
  previous_columns_ = std::move(columns_);
  // A moved-from map is valid but its content is unspecified, so clearing makes sure that the new
  // generation starts empty.
  lines_.clear();
  columns_.clear();
}

void CardTexts::check_fonts() {
  const int frame = ImGui::GetFrameCount();
  // Many cards ask in the same frame; the frame number lets just the first call compare the fonts.
  if (frame == checked_frame_) return;
  checked_frame_ = frame;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const std::uint64_t builds = fonts::font_builds();
  // The pointer tells a switch to another atlas, the build count a rebuild within the same one.
  // After either, kept widths and cuts may no longer match the glyphs, so both generations go.
  if (atlas == atlas_ && builds == font_builds_) return;
  atlas_ = atlas;
  font_builds_ = builds;
  clear();
}

// Outlines the bottom band of a rounded rectangle, clockwise on screen as ImGui's filled polygons
// expect: the top edge, the right corner downwards, then the left corner upwards.
std::vector<ImVec2> rounded_bottom_outline(const ImRect& rect, float radius) {
  const float x0 = rect.Min.x;
  const float y0 = rect.Min.y;
  const float x1 = rect.Max.x;
  const float y1 = rect.Max.y;
  const float r = radius;
  // When the band is lower than the radius, its top edge already lies within the corner curve. `h`
  // is how far below the arc's centre it starts and `l` how far it is drawn in: radius 10 and
  // height 4 give h = 6 and l = 10 - 8 = 2.
  const float h = std::max(0.0F, r - (y1 - y0));
  const float l = r - std::sqrt(std::max(0.0F, r * r - h * h));
  std::vector<ImVec2> points;
  points.reserve(18);
  points.emplace_back(x0 + l, y0);
  points.emplace_back(x1 - l, y0);
  // `o` is the depth below the arc's centre. Starting at k = 1 avoids repeating the top right
  // point, and k = 8 reaches the bottom edge. The clamp to 0 keeps a rounding error from giving
  // the root a negative number.
  for (int k = 1; k <= 8; ++k) {
    const float o = h + static_cast<float>(k) * (r - h) / 8;
    points.emplace_back(x1 - r + std::sqrt(std::max(0.0F, r * r - o * o)), y1 - r + o);
  }
  // Runs back up from the bottom edge and stops one step short of the top, because the outline
  // closes at its first point.
  for (int k = 0; k <= 7; ++k) {
    const float o = h + (1 - static_cast<float>(k) / 8) * (r - h);
    points.emplace_back(x0 + r - std::sqrt(std::max(0.0F, r * r - o * o)), y1 - r + o);
  }
  return points;
}

// Keeps the part of a polygon at or left of `x`, walking the edges in order so that the winding
// stays the same. An empty input gives an empty result.
std::vector<ImVec2> clip_polygon_at_x(std::span<const ImVec2> points, float x) {
  std::vector<ImVec2> clipped;
  // A convex polygon crosses a line at most twice.
  clipped.reserve(points.size() + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ImVec2 from = points[i];
    // The index wraps round so that the edge from the last point to the first is cut too.
    const ImVec2 to = points[(i + 1) % points.size()];
    if (from.x <= x) clipped.push_back(from);
    // The ends lie on different sides here, so their x differ and the division is never by zero.
    // The edge from (0, 0) to (10, 20) cut at x = 5 adds (5, 10).
    if ((from.x <= x) != (to.x <= x)) {
      const float along = (x - from.x) / (to.x - from.x);
      clipped.emplace_back(x, from.y + (to.y - from.y) * along);
    }
  }
  return clipped;
}

std::vector<ImVec2> progress_strip(std::uint32_t read_progress) {
  // No strip for an unread comic, nor for a finished one, which paint_progress marks with its
  // badge.
  if (read_progress == 0 || read_progress >= kFinishedProgress) return {};
  // The same band under every cover: made once.
  static const std::vector<ImVec2> band = rounded_bottom_outline(
      ImRect(0, kCoverHeight - kProgressStripHeight, kCardWidth, kCoverHeight), kCoverRounding);
  std::vector<ImVec2> strip =
      clip_polygon_at_x(band, kCardWidth * static_cast<float>(read_progress) / kFinishedProgress);
  // A cut left of the band's first point, or one that leaves fewer than three points, encloses no
  // area to fill.
  if (strip.size() < 3) strip.clear();
  return strip;
}

// Multiplies by 31 and adds the next byte, wrapping modulo 2^64: "ab" gives 97 × 31 + 98 = 3105.
// The cast keeps bytes above 127 from counting as negative where char is signed, so a name hashes
// alike on every platform.
std::uint64_t name_hash(std::string_view name) noexcept {
  std::uint64_t hash = 0;
  for (const char byte : name) hash = hash * 31 + static_cast<unsigned char>(byte);
  return hash;
}

// The same name gets the same scheme in every run, as long as the number of schemes stays the
// same. An empty name hashes to 0 and takes the first one.
std::size_t placeholder_scheme(std::string_view name) noexcept {
  return static_cast<std::size_t>(name_hash(name) % kPlaceholderSchemes.size());
}

// The images for all schemes are made at the first call and kept until the program ends, so the
// reference stays good. Names that share a scheme share its image.
const textures::ColorImage& generate_placeholder_cover(std::string_view name) {
  static const std::array<textures::ColorImage, kPlaceholderSchemes.size()> images = [] {
    std::array<textures::ColorImage, kPlaceholderSchemes.size()> made;
    for (std::size_t i = 0; i < made.size(); ++i)
      made[i] = make_placeholder(kPlaceholderSchemes[i]);
    return made;
  }();
  return images[placeholder_scheme(name)];
}

bool is_mostly_cjk(std::string_view text) {
  std::size_t counted = 0;
  std::size_t cjk = 0;
  // The loop moves on by the decoded length, so it depends on decode_character reporting at least
  // one byte.
  for (std::size_t at = 0; at < text.size();) {
    const platform::text::DecodedCharacter character = platform::text::decode_character(text, at);
    at += character.length;
    if (platform::text::is_white_space(character.code_point)) continue;
    ++counted;
    if (is_cjk(character.code_point)) ++cjk;
  }
  // Half is enough: two ideographs beside two Latin letters count as mostly CJK. Empty or blank
  // text does not.
  return counted > 0 && cjk * 2 >= counted;
}

// Puts one character on each row, at most `count` rows. "ABCDE" in 3 rows becomes A, B and an
// ellipsis; in 5 rows it stays whole. A count of 0 gives an empty string.
std::string vertical_title_chars(std::string_view text, std::size_t count) {
  std::string column;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < text.size() && taken < count; ++taken) {
    const std::size_t length = platform::text::decode_character(text, at).length;
    if (taken > 0) column += '\n';
    const bool last = taken + 1 == count;
    // The ellipsis replaces the last row's character only when more text follows it, so a name
    // that fits exactly is not cut.
    if (last && at + length < text.size()) {
      column += kEllipsis;
    } else {
      column += text.substr(at, length);
    }
    at += length;
  }
  return column;
}

// Prefers the thumbnail and holds no value when both paths are missing. The result refers into
// `comic`, so the comic must outlive it.
const std::optional<std::string>& cover_path_of(const Comic& comic) {
  return comic.thumbnail_path ? comic.thumbnail_path : comic.cover_path;
}

// The key carries the file's modification time and size, so a replaced file does not meet the
// texture of the old one. The disk is read once per path: while its entry stays in `keys_`, a
// later change of the file goes unnoticed.
const std::string& CoverKeys::key_of(const std::string& path) {
  if (auto found = keys_.find(path); found != keys_.end()) return found->second;
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path, error);
  // The plain path remains the key when the time or the size cannot be read; the error_code
  // overloads report that without throwing.
  std::string key = path;
  if (!error) {
    const auto size = std::filesystem::file_size(path, error);
    if (!error) {
      key = fmt::format("{}#{}:{}", path, modified.time_since_epoch().count(), size);
    }
  }
  return keys_.emplace(path, std::move(key)).first->second;
}

void generated_cover(CardResources& resources, std::string_view name, const ImRect& rect) {
  const std::string key = fmt::format("{}{}", kGeneratedKeyPrefix, name);
  if (resources.covers.animation_frame(key) == nullptr) {
    resources.covers.upload(resources.textures, key, generate_placeholder_cover(name));
  }
  resources.covers.get(key);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // Looked up again after the upload; if there is still no texture, the title is drawn without a
  // background.
  if (const textures::TextureHandle* texture = resources.covers.animation_frame(key)) {
    widgets::draw_image_cover(draw_list, **texture, rect.Min, rect.GetSize(), kCoverRounding);
  }
  // Comes from the scheme that also chose the image, so the text colour matches its background.
  const Color32 colour = kPlaceholderSchemes[placeholder_scheme(name)].text;
  if (is_mostly_cjk(name)) {
    vertical_title(resources.texts, draw_list, name, rect, colour);
    return;
  }
  const ImRect title(rect.Min.x + kPlaceholderTitleLeft, rect.Max.y - kPlaceholderTitleTop,
                     rect.Min.x + kPlaceholderTitleRight, rect.Max.y - kPlaceholderTitleBottom);
  fitted_label(resources.texts, draw_list, title, name, kPlaceholderTitleSize, colour);
}

void draw_card_title(CardTexts& texts, ImVec2 cell_min, std::string_view text,
                     const theme::ThemePalette& palette) {
  const ImRect rect(offset(cell_min, kTitleLeft, kTitleTop),
                    offset(cell_min, kTitleRight, kTitleBottom));
  fitted_label(texts, ImGui::GetWindowDrawList(), rect, text, kTitleTextSize, palette.text);
}

ComicCardResponse comic_card(CardResources& resources, const Comic& comic,
                             const theme::ThemePalette& palette) {
  const ImGuiID id = ImGui::GetID(comic.id.data(), comic.id.data() + comic.id.size());
  widgets::KeyboardFocus* focus = widgets::installed_keyboard_focus();
  // Must be read before pressable runs: focused_since compares against this mark to tell whether
  // the focus is on what this card added.
  const std::size_t focus_mark = focus != nullptr ? focus->added() : 0;
  const widgets::internal::Pressed cell =
      widgets::internal::pressable(id, {kCardWidth, kCardHeight});
  // A card out of view returns here with an empty response, before any cover is requested or text
  // measured.
  if (!cell.visible) return {};
  // The Menu key or Shift+F10 asks for the menu of the card with the focus.
  const bool menu_key = focus != nullptr && focus->menu_key() && focus->focused_since(focus_mark);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 origin = cell.rect.Min;
  const ImRect cover(origin, offset(origin, kCardWidth, kCoverHeight));

  const std::optional<std::string>& path = cover_path_of(comic);
  // Three cases: no path gives the generated cover, a loaded texture is drawn, and a path whose
  // texture is loading or failed gives a plain rounded area.
  if (!path) {
    generated_cover(resources, comic.name, cover);
  } else if (const textures::TextureHandle* texture = cover_texture(resources, *path)) {
    widgets::draw_image_cover(draw_list, **texture, cover.Min, cover.GetSize(), kCoverRounding);
  } else {
    draw_list->AddRectFilled(cover.Min, cover.Max, to_u32(palette.faint), kCoverRounding);
  }
  paint_overlay(draw_list, cover, cell);
  // Painted after the overlay so that the hover or pressed tint does not change the badge and the
  // strip.
  paint_progress(draw_list, origin, comic.read_progress, palette);
  draw_card_title(resources.texts, origin, comic.name, palette);
  return {cell.clicked, menu_key || (cell.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right))};
}

// These texts end the menu entry ids, so changing one changes the id that a menu choice carries. A
// value outside the enum gives an empty text.
std::string_view card_action_text(CardAction action) {
  switch (action) {
    case CardAction::kFavorite:
      return "favorite";
    case CardAction::kRecent:
      return "recent";
    case CardAction::kSplit:
      return "split";
    case CardAction::kDelete:
      return "delete";
    case CardAction::kRemove:
      return "remove";
  }
  return {};
}

// Comic "42" with kDelete gives "comic|42|delete".
std::string card_menu_id(std::string_view comic_id, CardAction action) {
  return fmt::format("comic|{}|{}", comic_id, card_action_text(action));
}

std::vector<menus::MenuEntry> comic_menu_entries(const Comic& comic, ComicSection section,
                                                 const std::optional<Source>& source,
                                                 FolderComic folder_comic) {
  std::vector<menus::MenuEntry> entries;
  const auto add = [&](CardAction action, std::string_view label_key) {
    menus::MenuEntry entry;
    entry.id = card_menu_id(comic.id, action);
    entry.label = texts::ui_text(label_key).view();
    entries.push_back(std::move(entry));
  };
  // Adding and removing a favourite share one id; the label alone tells which of the two the
  // choice will do.
  add(CardAction::kFavorite,
      comic.is_favorite ? "context_menu.remove_from_favorites" : "context_menu.add_to_favorites");
  if (section == ComicSection::kContinueReading) {
    add(CardAction::kRecent, "context_menu.remove_from_recent");
  }
  if (folder_comic == FolderComic::kYes) add(CardAction::kSplit, "context_menu.split_comic");
  // The two are exclusive, and a comic whose source is unknown or of another type is offered
  // neither.
  if (source && source->source_type == SourceType::Local) {
    add(CardAction::kDelete, "context_menu.delete_comic");
  } else if (source && source->source_type == SourceType::Single) {
    add(CardAction::kRemove, "context_menu.remove_from_library");
  }
  return entries;
}

std::optional<std::string> comic_card_menu(CardResources& resources, const CardMenuPlace& menu,
                                           const Comic& comic, const theme::ThemePalette& palette) {
  const ComicCardResponse response = comic_card(resources, comic, palette);
  if (response.menu_requested && menu.window != nullptr) {
    // The source is read only when a menu opens, never while the cards are drawn.
    std::optional<Source> source;
    FolderComic folder_comic = FolderComic::kNo;
    // Without the app state the menu still opens, but lacks the entries that depend on the source:
    // split, delete and remove.
    if (menu.app_state != nullptr) {
      source = menu.app_state->source_service()->source_repo().get_by_id(comic.source_id);
      if (source && core::services::SourceService::is_folder_comic(*source, comic)) {
        folder_comic = FolderComic::kYes;
      }
    }
    // Drops the former menu first; the assignment alone would build the new one while the old one
    // still existed.
    menu.card_menu.reset();
    menu.card_menu = widgets::show_native_menu(
        menu.window, comic_menu_entries(comic, menu.section, source, folder_comic));
  }
  if (response.clicked) return comic.id;
  return std::nullopt;
}

// `x` is the badge's right edge, so longer text grows to the left. `y` is its top edge, or its
// bottom edge for kBottomRight.
void draw_series_badge(CardTexts& texts, std::string_view text, float x, float y,
                       Color32 background, BadgeAnchor anchor) {
  // With FLT_MAX as the width nothing is cut; the call serves to get the text's width from the
  // kept measures.
  const float width = texts.line(text, kBadgeTextSize, FLT_MAX).width + 2 * kBadgePaddingX;
  const float height = kBadgeTextSize + 2 * kBadgePaddingY;
  const float top = anchor == BadgeAnchor::kBottomRight ? y - height : y;
  const ImVec2 min(x - width, top);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(min, {x, top + height}, to_u32(background), kBadgeRounding);
  widgets::internal::paint_text(draw_list, offset(min, kBadgePaddingX, kBadgePaddingY), text,
                                kBadgeTextSize, {255, 255, 255, 255});
}

void paint_texture_cover_fit(const textures::Texture& texture, const ImRect& cover,
                             std::size_t layer) {
  // `layer` is not checked and must be below the number of cover layers.
  const CoverLayer& shape = kCoverLayers[layer];
  const ImRect rect(offset(cover.Min, shape.offset_x, shape.offset_y),
                    offset(cover.Max, shape.offset_x, shape.offset_y));
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // Read before the shadow is drawn, so that turn_vertices takes in both the shadow and the image.
  const int first = draw_list->VtxBuffer.Size;
  widgets::draw_card_shadow(
      draw_list, rect,
      {{kLayerShadowBlur, kCoverRounding}, 0, kLayerShadowDrop, {0, 0, 0, kLayerShadowAlpha}});
  widgets::draw_image_cover(draw_list, texture, rect.Min, rect.GetSize(), kCoverRounding);
  // The shadow turns with its layer, about the layer's centre.
  turn_vertices(draw_list, first, rect.GetCenter(), shape.angle);
}

bool series_card(CardResources& resources, const Series& series, std::span<const Comic> previews,
                 std::size_t member_count, const theme::ThemePalette& palette) {
  const ImGuiID id = ImGui::GetID(series.id.data(), series.id.data() + series.id.size());
  const widgets::internal::Pressed cell =
      widgets::internal::pressable(id, {kCardWidth, kCardHeight});
  if (!cell.visible) return false;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 origin = cell.rect.Min;
  const ImRect cover(origin, offset(origin, kCardWidth, kCoverHeight));

  const std::size_t shown = std::min(previews.size(), kCoverLayers.size());
  if (shown == 0) generated_cover(resources, series.name, cover);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::optional<std::string>& path = cover_path_of(previews[i]);
    if (!path) continue;
    if (const textures::TextureHandle* texture = cover_texture(resources, *path)) {
      // Fewer previews than layers take the last layers: with two previews for three layers they
      // get layers 1 and 2. Later ones are painted over earlier ones. A preview without a path or
      // a loaded texture leaves its layer empty.
      paint_texture_cover_fit(**texture, cover, i + kCoverLayers.size() - shown);
    }
  }
  paint_overlay(draw_list, cover, cell);
  draw_series_badge(resources.texts, texts::ui_text("library.series_badge").view(),
                    cover.Max.x - kBadgeInset, cover.Min.y + kBadgeInset, palette.accent_mid,
                    BadgeAnchor::kTopRight);
  // Shows the full member count, which may exceed the number of covers drawn.
  draw_series_badge(resources.texts, std::to_string(member_count), cover.Max.x - kBadgeInset,
                    cover.Max.y - kBadgeInset, {0, 0, 0, kCountBadgeAlpha},
                    BadgeAnchor::kBottomRight);
  draw_card_title(resources.texts, origin, series.name, palette);
  return cell.clicked;
}

}  // namespace tolvane::ui::library
