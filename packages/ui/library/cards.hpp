#pragma once

// The cards of the library grid, each a 140 × 212 cell. A comic card shows the comic's cover
// (its thumbnail, else its cover image, else a placeholder generated from its name), the hover
// and press overlays, the reading progress strip or the finished badge and the title, and opens
// the comic's menu on a secondary click. A series card stacks up to three member covers, tilted,
// under a "Series" badge and the member count. Also the pure geometry, pictures and menu
// entries behind them, which tests drive without a window.
//
// Covers are textures of the library view's cover cache, decoded by its loader threads at most
// 280 × 360 pixels; placeholders are uploaded into the same cache under "generated:{name}".
//
// Drawing: UI thread, inside a frame, at the layout's next place. The pure functions: any thread.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/state/app_state.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/series.hpp"
#include "domain/entities/source.hpp"
#include "ui/library/library_page.hpp"
#include "ui/menus/menu_entry.hpp"
#include "ui/textures/color_image.hpp"
#include "ui/textures/texture.hpp"
#include "ui/textures/texture_cache.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::library {

// Card geometry, points from the cell's top-left corner.
inline constexpr float kCardWidth = 140;
inline constexpr float kCardHeight = 212;
inline constexpr float kCoverHeight = 180;
inline constexpr float kCoverRounding = 12;
inline constexpr float kTitleLeft = 4;
inline constexpr float kTitleTop = 188;
inline constexpr float kTitleRight = 136;
inline constexpr float kTitleBottom = 208;
inline constexpr float kTitleTextSize = 14;

// Covers are decoded at twice their size in points.
inline constexpr textures::ImageSize kCoverMaxPixels{280, 360};

// Reading progress in ten-thousandths; this much and more is a finished comic.
inline constexpr std::uint32_t kFinishedProgress = 10000;
inline constexpr float kProgressStripHeight = 4;
inline constexpr float kFinishedBadgeRadius = 12;
// The badge's centre from the cover's bottom-right corner, both ways.
inline constexpr float kFinishedBadgeInset = 20;
inline constexpr float kFinishedIconSize = 14;
inline constexpr float kFinishedIconStroke = 3;

// The overlays on the cover, straight white or black at these alphas.
inline constexpr std::uint8_t kHoverOverlayAlpha = 20;
inline constexpr std::uint8_t kPressedOverlayAlpha = 13;

// The stacked covers of a series card, back to front: where each lies from the cover rectangle
// and how far it is turned about its own centre (radians, clockwise on screen).
struct CoverLayer {
  float offset_x = 0;
  float offset_y = 0;
  float angle = 0;
};
inline constexpr std::array<CoverLayer, 3> kCoverLayers{{
    {-7, 2.7F, -0.0349066F},
    {7, 1.8F, 0.0349066F},
    {0, 0, 0},
}};
// Each layer's shadow lies this much further down, black at this alpha, blurred this wide.
inline constexpr float kLayerShadowDrop = 2;
inline constexpr std::uint8_t kLayerShadowAlpha = 30;
inline constexpr float kLayerShadowBlur = 6;

// The badges of a series card: 10-point white text padded by (6, 2) on each side, corners of
// radius 4, 6 points inside the cover's right edge and its top or bottom.
inline constexpr float kBadgeTextSize = 10;
inline constexpr float kBadgePaddingX = 6;
inline constexpr float kBadgePaddingY = 2;
inline constexpr float kBadgeRounding = 4;
inline constexpr float kBadgeInset = 6;
inline constexpr std::uint8_t kCountBadgeAlpha = 153;

// The outline of the band `rect` of a rectangle whose bottom corners are rounded with `radius`:
// two points along the top edge, eight down the right corner, eight up the left one.
[[nodiscard]] std::vector<ImVec2> rounded_bottom_outline(const ImRect& rect, float radius);

// The part of the closed polygon `points` at or left of `x`, with the crossing points inserted
// where an edge crosses it.
[[nodiscard]] std::vector<ImVec2> clip_polygon_at_x(std::span<const ImVec2> points, float x);

// The progress strip of a cover whose top-left corner is the origin: the bottom 4 points of the
// cover up to 140 × p ÷ 10000. Empty for 0, for the finished (which get the badge) and where
// fewer than three points remain (the thinnest progress lies left of the rounded corner).
[[nodiscard]] std::vector<ImVec2> progress_strip(std::uint32_t read_progress);

// A placeholder's colours: the gradient's top and bottom, and the title written on it.
struct PlaceholderScheme {
  theme::Color32 top;
  theme::Color32 bottom;
  theme::Color32 text;
};
inline constexpr std::array<PlaceholderScheme, 6> kPlaceholderSchemes{{
    {theme::rgb(0xECDFC9), theme::rgb(0xD3BF9C), theme::rgb(0x7A6A4D)},
    {theme::rgb(0xCCD9E6), theme::rgb(0x98B4CB), theme::rgb(0x41586E)},
    {theme::rgb(0xE8D8D7), theme::rgb(0xC6AAAA), theme::rgb(0x7C5D5C)},
    {theme::rgb(0xD9DFCA), theme::rgb(0xA6B897), theme::rgb(0x57684A)},
    {theme::rgb(0xD2D1E0), theme::rgb(0x9490B3), theme::rgb(0x4E4C68)},
    {theme::rgb(0xC8D3DC), theme::rgb(0x8AA2B6), theme::rgb(0x45596B)},
}};

// Each UTF-8 byte b of `name` taken as hash × 31 + b from 0, wrapping in 64 bits.
[[nodiscard]] std::uint64_t name_hash(std::string_view name) noexcept;
// The placeholder scheme of `name`: its hash modulo 6.
[[nodiscard]] std::size_t placeholder_scheme(std::string_view name) noexcept;

inline constexpr std::uint32_t kPlaceholderWidth = 280;
inline constexpr std::uint32_t kPlaceholderHeight = 360;
// The placeholder picture of `name`'s scheme, 280 × 360 premultiplied RGBA: a diagonal gradient,
// a highlight at the top left, a darker spine along the left 10 pixels and transparent corners
// of radius 24. It depends on the scheme alone, so each of the six is made once per process.
[[nodiscard]] const textures::ColorImage& generate_placeholder_cover(std::string_view name);

// Whether at least half of the characters of `text` that are not white space are CJK
// ideographs (U+3400–U+4DBF, U+4E00–U+9FFF) or kana (U+3040–U+30FF); false with none at all.
[[nodiscard]] bool is_mostly_cjk(std::string_view text);

// The first `count` characters of `text`, one per line; when the text is longer, the last
// line is "…".
[[nodiscard]] std::string vertical_title_chars(std::string_view text, std::size_t count);

// Card titles are cut to their width by the labels' own rule.
using widgets::fit_line;
using widgets::FittedLine;

// A placeholder's vertical title: its characters one per line, and the column's width.
struct TitleColumn {
  std::string text;
  float width = 0;
};

// What the cards write, measured and cut once per text instead of in every frame: the titles'
// lines and the placeholders' columns. Everything goes when the fonts change (the atlas is built
// again between frames to bake characters met in new text, which changes their measures); the
// owner renews it whenever it reads the library again, which bounds it by the texts of two reads.
// UI thread, inside frames of one GUI context.
class CardTexts {
 public:
  // `fit_line` of the text.
  [[nodiscard]] const FittedLine& line(std::string_view text, float size, float width);
  // The vertical title of `name` in a cover `height` points high, at the placeholder's size.
  [[nodiscard]] const TitleColumn& column(std::string_view name, float height);
  void clear();
  // For another read of the library: what the cards ask for again is kept, the rest goes at the
  // next renewal. A re-read mostly shows the same titles, which are then not measured again.
  void renew();

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <typename Value>
  using ByText = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  // Drops everything measured with fonts other than the current ones; once a frame.
  void check_fonts();

  // By size and width, then by text.
  std::map<std::pair<float, float>, ByText<FittedLine>> lines_;
  // By height, then by name.
  std::map<float, ByText<TitleColumn>> columns_;
  // What was measured before the last renewal and not asked for since.
  std::map<std::pair<float, float>, ByText<FittedLine>> previous_lines_;
  std::map<float, ByText<TitleColumn>> previous_columns_;
  int checked_frame_ = -1;
  const ImFontAtlas* atlas_ = nullptr;
  std::uint64_t font_builds_ = 0;
};

// The texture keys of covers. A cover rewritten under its path (a cover set from the reader is
// "{id}.webp" again) must not be served from the texture of the old picture, so the key is the
// path with the file's modification time and size, read once per path until `reset`; a file
// that cannot be read is keyed by its path alone. The owner resets it whenever it reads the
// library again.
class CoverKeys {
 public:
  [[nodiscard]] const std::string& key_of(const std::string& path);
  void reset() { keys_.clear(); }
  [[nodiscard]] bool knows(const std::string& path) const { return keys_.contains(path); }

 private:
  std::unordered_map<std::string, std::string> keys_;
};

// The image a comic card shows: its thumbnail, else its cover picture; none for a generated cover.
[[nodiscard]] const std::optional<std::string>& cover_path_of(const domain::entities::Comic& comic);

// What the cards draw with: the library view's cover cache, the window's texture context, and
// the cover keys and texts of the data on screen.
struct CardResources {
  textures::TextureCache& covers;
  textures::TextureContext& textures;
  CoverKeys& cover_keys;
  CardTexts& texts;
};

// The placeholder cover of `name` into `rect` (screen points, 140 × 180 for a card): the
// texture "generated:{name}", uploaded the first time, with the name written on it: vertically
// when it is mostly CJK, else on one line near the bottom, cut with "…" (the whole name as
// tooltip).
void generated_cover(CardResources& resources, std::string_view name, const ImRect& rect);

// The title under a card whose cell begins at `cell_min`: one line at 14 points in palette
// colour 6, centred in the title rectangle, cut with "…" when too long (the whole title as
// tooltip while hovered).
void draw_card_title(CardTexts& texts, ImVec2 cell_min, std::string_view text,
                     const theme::ThemePalette& palette);

// Which corner of a badge lies at the point it is drawn at.
enum class BadgeAnchor : std::uint8_t { kTopRight, kBottomRight };

// A badge of `text` whose right edge is at `x` and whose top (or bottom) is at `y`: a rounded
// rectangle of `background` as large as the text and its padding, the text on it unless empty.
void draw_series_badge(CardTexts& texts, std::string_view text, float x, float y,
                       theme::Color32 background, BadgeAnchor anchor);

// `texture` as layer `layer` (0, 1 or 2) of a series card's stack whose cover rectangle is
// `cover`: moved and turned as `kCoverLayers` says, with its shadow under it, corners of radius
// 12, cropped to fill it (the whole texture when a side of either is not positive).
void paint_texture_cover_fit(const textures::Texture& texture, const ImRect& cover,
                             std::size_t layer);

// Draws the series card of `series` in a 140 × 212 cell at the layout's next place, its ImGui id
// the series id: `previews` (at most three, front last) stacked from their cover textures, those
// not loaded yet left out this frame, or the generated cover of the series name without any;
// the "Series" badge, `member_count` and the name. Whether it was clicked or activated from the
// keyboard.
[[nodiscard]] bool series_card(CardResources& resources, const domain::entities::Series& series,
                               std::span<const domain::entities::Comic> previews,
                               std::size_t member_count, const theme::ThemePalette& palette);

// What a comic card's menu entry does, as the end of its id "comic|{comic id}|{action}" says.
enum class CardAction : std::uint8_t { kFavorite, kRecent, kSplit, kDelete, kRemove };
[[nodiscard]] std::string_view card_action_text(CardAction action);
[[nodiscard]] std::string card_menu_id(std::string_view comic_id, CardAction action);

// Whether a comic's menu offers the split into books.
enum class FolderComic : bool { kNo, kYes };

// The menu of `comic` on the page of `section`, in order: add to or remove from the favourites;
// remove from Continue Reading (on that page only); split into books for a folder comic; delete
// for a comic of a local source, or remove from the library for one of a single-file source
// (none for other or missing sources).
[[nodiscard]] std::vector<menus::MenuEntry> comic_menu_entries(
    const domain::entities::Comic& comic, ComicSection section,
    const std::optional<domain::entities::Source>& source,
    FolderComic folder_comic = FolderComic::kNo);

// Where a comic card's menu opens: the window it is shown in (none: no menu), the library whose
// source rows it reads when it opens, the page it is on, and the slot that keeps the open menu
// alive (a new menu replaces, and so closes, the one held there).
struct CardMenuPlace {
  widgets::MenuWindow window = nullptr;
  const core::state::AppState* app_state = nullptr;
  ComicSection section = ComicSection::kAllComics;
  std::optional<widgets::PopupMenu>& card_menu;
};

// One frame of a comic card.
struct ComicCardResponse {
  // Primary click, or activation from the keyboard while focused.
  bool clicked = false;
  // Secondary click: the card's menu is asked for.
  bool menu_requested = false;
};

// Draws the comic card of `comic` in a 140 × 212 cell at the layout's next place; its ImGui id
// is the comic id, so its state follows the comic while the grid scrolls.
ComicCardResponse comic_card(CardResources& resources, const domain::entities::Comic& comic,
                             const theme::ThemePalette& palette);

// The comic card with its menu: on a secondary click the comic's source row is read, the source
// service says whether it is a folder comic, and its menu opens at the pointer. The comic id when the card was clicked or activated.
[[nodiscard]] std::optional<std::string> comic_card_menu(CardResources& resources,
                                                         const CardMenuPlace& menu,
                                                         const domain::entities::Comic& comic,
                                                         const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library
