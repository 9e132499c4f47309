#pragma once

// The page viewer: the central area of a reader. Each frame it turns the window's keys, wheel and
// clicks into page moves, fills the area with the reader's background and paper, asks for the
// page images of the positions around the one shown, draws the page or spread, keeps only the
// textures near it, opens the page menu on a secondary click, and covers it all with the loading
// or empty state.
//
// UI thread, inside a frame, with the reader locked.

#include <cstdint>
#include <span>
#include <vector>

#include <imgui.h>

#include "ui/reader/page_placement.hpp"
#include "ui/reader/page_turn.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::reader {

class ReaderView;

// How often a held animation is drawn again.
inline constexpr std::chrono::milliseconds kAnimationRepaint{33};

// What the window gave the pass beyond ImGui's state: its key presses and auto-repeats in order,
// and the wheel's smoothed share in points.
struct ViewerInput {
  std::span<const shell::KeyDown> key_downs;
  float scroll_delta = 0;
};

// Takes the frame's input and draws the viewer over `area` (screen points) with the window's
// draw list.
void reader_viewer(ReaderView& view, const Rect& area, const theme::ThemePalette& palette,
                   const ViewerInput& input);

// Draws the pages at one position into `box`, clipped to `clip`; appends what shows to `hits`.
void draw_spread(const ReaderView& view, ImDrawList* draw_list, const Rect& clip, const Rect& box,
                 const std::vector<std::size_t>& pages, PageHalf half, std::vector<PageHit>& hits);

// Where an item's page texture goes; none before it has a texture.
[[nodiscard]] std::optional<PagePlacement> place_page(const ReaderView& view,
                                                      const SpreadItem& item);
// The same with the page's plain picture, shown while its enlargement is made; none without it.
[[nodiscard]] std::optional<PagePlacement> place_plain_page(const ReaderView& view,
                                                            const SpreadItem& item);

// A frame of the page curl over `area`: the target spread, the departing one flat up to the
// fold, and, when both faces of the turning page have textures, its rolled front and the
// underside page on its back with the shadow beside the fold. Appends what shows to `hits`.
void draw_curl_turn(const ReaderView& view, ImDrawList* draw_list, const Rect& area,
                    const CurlFrame& curl, std::vector<PageHit>& hits);

// The page of the target spread that the back of the turning page shows: the first item left of
// the area's centre when the right-hand page turns, else at or right of it; none without one or
// before it has a texture.
[[nodiscard]] std::optional<PagePlacement> underside_page(const ReaderView& view,
                                                          const Rect& area, std::int32_t target,
                                                          bool turning_right);

// Starts the page images of the positions around `position` that are neither there, on their
// way nor failed: those of `position` itself first, the others once it has its images (until then
// it runs again in every frame); once per change of position, mode or decode size.
void request_page_images(ReaderView& view, std::int32_t position);

// Keeps the page textures of the seven positions around `position`, the paper and the backdrop,
// and drops the rest; once per change of position, mode or decode size.
void retain_page_textures(ReaderView& view, std::int32_t position);

}  // namespace tolvane::ui::reader
