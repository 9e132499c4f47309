#include "ui/reader/viewer.hpp"

#include <imgui_internal.h>

#include <string>
#include <thread>
#include <utility>

#include "platform/logging/log.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/navigation/viewer_input.hpp"
#include "ui/reader/curl_mesh.hpp"
#include "ui/reader/images.hpp"
#include "ui/reader/page_menu.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/spinner.hpp"

namespace tolvane::ui::reader {

namespace {

using navigation::NavigationCommand;
using navigation::ViewerKey;
using persistence::settings::PageDirection;
using persistence::settings::ReadingMode;
using persistence::settings::ScrollAxis;

constexpr std::string_view kViewerTarget = "tolvane_ui::reader::viewer";
// However fast the wheel turns, its page turns are this far apart.
constexpr std::chrono::milliseconds kWheelTurnInterval{100};

constexpr float kPlaceholderSize = 28;
constexpr theme::Color32 kPlaceholderColour{0xA0, 0xA0, 0xA0, 255};
constexpr std::string_view kPlaceholder = "\u2026";
constexpr float kSpinnerBox = 40;
constexpr float kLoadingTextSize = 14;
constexpr float kEmptyTextSize = 16;
// A failure drawn where the pages would be: a heading in the UI language over the failure's own
// text, both wrapped within the area less a margin.
constexpr float kFailureDetailSize = 13;
constexpr float kFailureMargin = 16;
constexpr float kFailureGap = 6;
constexpr std::uint8_t kVeilAlpha = 102;
constexpr std::int32_t kRetainedReach = 3;
constexpr std::string_view kBackdropPrefix = "blur:";

ImU32 to_u32(theme::Color32 colour) { return IM_COL32(colour.r, colour.g, colour.b, colour.a); }
ImVec2 min_of(const Rect& rect) { return {rect.min_x, rect.min_y}; }
ImVec2 max_of(const Rect& rect) { return {rect.max_x, rect.max_y}; }

bool double_page(const ReaderView& view) {
  return view.settings.reading_mode == ReadingMode::Double;
}
bool right_to_left(const ReaderView& view) {
  return view.settings.page_direction == PageDirection::RightToLeft;
}

ViewerPass pass_of(const ReaderView& view, std::int32_t position) {
  return {static_cast<std::uint32_t>(position), static_cast<std::uint8_t>(double_page(view)),
          (std::uint64_t{view.target_size.width} << 32) | view.target_size.height};
}
bool pass_due(const ViewerPass& last, const ViewerPass& now) {
  return last.mode == kNoViewerPass || last != now;
}

bool custom_background(const ReaderView& view) { return view.settings.custom_background; }

theme::Color32 background_colour(const ReaderView& view, const theme::ThemePalette& palette) {
  return custom_background(view) ? theme::parse_hex_color(view.settings.background_color)
                                 : palette.background;
}

// The comic's picture the loading backdrop is blurred from: its thumbnail, else its cover.
std::optional<std::string> backdrop_source(const ReaderView& view) {
  if (!view.comic) return std::nullopt;
  if (view.comic->thumbnail_path) return view.comic->thumbnail_path;
  return view.comic->cover_path;
}

// The answer of a producer as the reader's event.
PageImageReply reply_of(const ReaderView& view) {
  return [context = view.task_context()](PageImageAnswer answer) mutable {
    PageImageResult result = std::visit(
        [](auto& value) -> PageImageResult {
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, textures::ColorImage>) {
            return PageImage{std::move(value)};
          } else if constexpr (std::is_same_v<Value, std::string>) {
            return PageImageError{std::move(value)};
          } else {
            return PageFrames{std::move(value)};
          }
        },
        answer.result);
    context.answer(ImageDecoded{std::move(answer.key), std::move(result),
                                std::move(answer.upscale_failure), answer.stopped});
  };
}

void paint_text_centred(ImDrawList* draw_list, std::string_view text, float size, float centre_x,
                        float centre_y, theme::Color32 colour) {
  ImFont* font = fonts::text_font(size);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  draw_list->AddText(font, size, {centre_x - extent.x / 2, centre_y - extent.y / 2},
                     to_u32(colour), text.data(), text.data() + text.size());
}

// `text` cut into lines no wider than `width` at `size`.
std::vector<std::string_view> wrapped_lines(std::string_view text, float size, float width) {
  ImFont* font = fonts::text_font(size);
  std::vector<std::string_view> lines;
  const char* rest = text.data();
  const char* end = text.data() + text.size();
  while (rest < end) {
    const char* cut = font->CalcWordWrapPositionA(size / font->FontSize, rest, end, width);
    // At least one character a line, however narrow the area: its lead byte and the bytes that
    // continue it.
    if (cut == rest) {
      do {
        ++cut;
      } while (cut < end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80);
    }
    lines.emplace_back(rest, static_cast<std::size_t>(cut - rest));
    rest = cut;
    while (rest < end && *rest == ' ') ++rest;
  }
  return lines;
}

// A note on a page, on a dark band at its foot that reads on any page in either theme: that it
// is being enlarged, or why it is shown plain.
void paint_page_note(ImDrawList* draw_list, const Rect& page, std::string_view text) {
  constexpr float kSize = 15;
  constexpr float kPadding = 8;
  const float width = std::max(page.max_x - page.min_x - 4 * kPadding, kSize);
  const std::vector<std::string_view> lines = wrapped_lines(text, kSize, width);
  const float line = kSize * 1.3f;
  const float height = static_cast<float>(lines.size()) * line + 2 * kPadding;
  const Rect band{page.min_x + kPadding, std::max(page.min_y, page.max_y - height - kPadding),
                  page.max_x - kPadding, page.max_y - kPadding};
  draw_list->AddRectFilled(min_of(band), max_of(band), IM_COL32(0x1A, 0x1A, 0x1A, 0xD9), 8);
  float y = band.min_y + kPadding + line / 2;
  for (std::string_view text_line : lines) {
    paint_text_centred(draw_list, text_line, kSize, band.centre_x(), y,
                       theme::Color32{0xF2, 0xF2, 0xF2, 255});
    y += line;
  }
}

// What a person is told about a page shown plain because enlarging it failed.
std::string upscale_failure_text(const core::services::UpscaleFailure& failure) {
  switch (failure.kind) {
    case core::services::UpscaleFailure::Kind::kTimedOut:
      return texts::ui_text_with("upscale.failed.timed_out", {"seconds"},
                                 {std::to_string(failure.seconds)});
    case core::services::UpscaleFailure::Kind::kNotStarted:
      return texts::ui_text_with("upscale.failed.not_started", {"cause"}, {failure.cause});
    case core::services::UpscaleFailure::Kind::kOther:
      break;
  }
  return texts::ui_text_with("upscale.failed.other", {"cause"}, {failure.cause});
}

// A heading and a detail, each wrapped and every line centred, the whole block centred in
// `box`.
void paint_failure(ImDrawList* draw_list, const Rect& box, std::string_view heading,
                   float heading_size, std::string_view detail, theme::Color32 colour) {
  const float width = std::max(box.width() - 2 * kFailureMargin, 1.0F);
  const std::vector<std::string_view> top = wrapped_lines(heading, heading_size, width);
  const std::vector<std::string_view> bottom = wrapped_lines(detail, kFailureDetailSize, width);
  const float heading_line = heading_size;
  const float detail_line = kFailureDetailSize;
  const float height = static_cast<float>(top.size()) * heading_line +
                       (bottom.empty() ? 0 : kFailureGap) +
                       static_cast<float>(bottom.size()) * detail_line;
  float y = box.centre_y() - height / 2;
  for (const std::string_view line : top) {
    paint_text_centred(draw_list, line, heading_size, box.centre_x(), y + heading_line / 2, colour);
    y += heading_line;
  }
  y += kFailureGap;
  for (const std::string_view line : bottom) {
    paint_text_centred(draw_list, line, kFailureDetailSize, box.centre_x(), y + detail_line / 2,
                       colour);
    y += detail_line;
  }
}

// What the reader says in place of the pages of a comic it could not list.
std::string unavailable_heading(const core::services::ComicUnavailable& unavailable) {
  using core::services::UnavailableReason;
  switch (unavailable.reason) {
    case UnavailableReason::kMissing:
      return texts::ui_text_with("reader.unavailable.missing", {"name", "path"},
                                 {unavailable.name, unavailable.location});
    case UnavailableReason::kUnreachable:
      return texts::ui_text_with("reader.unavailable.unreachable", {"name"}, {unavailable.name});
    case UnavailableReason::kDamaged:
      return texts::ui_text_with("reader.unavailable.damaged", {"name"}, {unavailable.name});
    case UnavailableReason::kOther:
      break;
  }
  return texts::ui_text_with("reader.unavailable.other", {"name"}, {unavailable.name});
}

void paint_background(const ReaderView& view, ImDrawList* draw_list, const Rect& area,
                      const theme::ThemePalette& palette) {
  // The window is cleared in the palette's background before every frame: filling it again
  // would only cost software GL a pass over every pixel.
  if (!custom_background(view)) return;
  draw_list->AddRectFilled(min_of(area), max_of(area), to_u32(background_colour(view, palette)));
  if (view.settings.background_texture.empty()) return;
  const textures::TextureHandle* paper =
      view.page_textures.animation_frame(paper_texture_key(view.settings.background_texture));
  if (paper == nullptr || !*paper) return;
  const auto id = reinterpret_cast<ImTextureID>((*paper)->native_id());
  draw_list->PushClipRect(min_of(area), max_of(area), true);
  for (const Rect& tile : tile_rects(area, static_cast<float>((*paper)->width()),
                                     static_cast<float>((*paper)->height()))) {
    draw_list->AddImage(id, min_of(tile), max_of(tile));
  }
  draw_list->PopClipRect();
}

void paint_loading(ReaderView& view, ImDrawList* draw_list, const Rect& area,
                   const theme::ThemePalette& palette) {
  if (const auto source = backdrop_source(view)) {
    std::string key = std::string(kBackdropPrefix) + *source;
    const textures::TextureHandle* backdrop = view.page_textures.animation_frame(key);
    if (backdrop != nullptr && *backdrop) {
      draw_list->AddImage(reinterpret_cast<ImTextureID>((*backdrop)->native_id()), min_of(area),
                          max_of(area));
    } else if (!view.pending_images.contains(key) && !view.failed_images.contains(key)) {
      view.pending_images.insert(key);
      std::string path = source->starts_with("file://") ? source->substr(7) : *source;
      // A blocking job, not a thread of its own: the runtime waits for it at shutdown, so no
      // backdrop outlives the reader's runtime.
      const bool queued = view.task_context().runtime->submit_blocking(
          [path = std::move(path), key, reply = reply_of(view)]() mutable {
            page_decode_worker(std::move(path), std::move(key), std::move(reply));
          });
      if (!queued) view.pending_images.erase(key);
    }
  }
  const theme::Color32 veil = palette.background;
  draw_list->AddRectFilled(min_of(area), max_of(area),
                           IM_COL32(veil.r, veil.g, veil.b, kVeilAlpha));
  ImGui::SetCursorScreenPos(
      {area.centre_x() - kSpinnerBox / 2, area.centre_y() - 24 - kSpinnerBox / 2});
  widgets::spinner(kSpinnerBox, palette.text);
  paint_text_centred(draw_list, texts::ui_text("reader.loading"), kLoadingTextSize,
                     area.centre_x(), area.centre_y() + 28, palette.text);
}

// What the pages' pixels are multiplied with: the background colour when it affects the comic.
theme::Color32 page_tint(const ReaderView& view) {
  return custom_background(view) && view.settings.background_affects_comic
             ? theme::parse_hex_color(view.settings.background_color)
             : theme::Color32{255, 255, 255, 255};
}

// The part of the pages at position `k` shown while the viewer is at `position`.
PageHalf half_at(const ReaderView& view, const std::vector<std::size_t>& pages, std::int32_t k,
                 std::int32_t position) {
  return half_to_show(view.pages[pages.front()].aspect, k, position, double_page(view),
                      view.settings.split_wide_images, view.wide_second_half);
}

// `rect` cut to the draw list's clip rectangle.
Rect within_frame_clip(ImDrawList* draw_list, const Rect& rect) {
  const ImVec2 frame_min = draw_list->GetClipRectMin();
  const ImVec2 frame_max = draw_list->GetClipRectMax();
  return rect.intersection({frame_min.x, frame_min.y, frame_max.x, frame_max.y});
}

// Triangles written straight into the draw list, under its current texture.
void paint_mesh(ImDrawList* draw_list, std::span<const CurlVertex> vertices,
                std::span<const std::uint16_t> indices, ImVec2 white_uv, bool textured) {
  if (vertices.empty() || indices.empty()) return;
  draw_list->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
  // Read after the reserve, which may start a new vertex offset.
  const auto base = static_cast<ImDrawIdx>(draw_list->_VtxCurrentIdx);
  for (const std::uint16_t index : indices) {
    draw_list->PrimWriteIdx(static_cast<ImDrawIdx>(base + index));
  }
  for (const CurlVertex& vertex : vertices) {
    draw_list->PrimWriteVtx({vertex.x, vertex.y},
                            textured ? ImVec2{vertex.u, vertex.v} : white_uv,
                            to_u32(vertex.colour));
  }
}

// A face of the rolled sheet under its page's texture.
void paint_face(ImDrawList* draw_list, const CurlMesh& mesh,
                const textures::TextureHandle& texture) {
  if (mesh.vertices.empty()) return;
  draw_list->PushTextureID(reinterpret_cast<ImTextureID>(texture->native_id()));
  paint_mesh(draw_list, mesh.vertices, mesh.indices, {}, true);
  draw_list->PopTextureID();
}

// What the pass did over the interactive rectangle.
struct ViewportResponse {
  bool hovered = false;
  bool primary_click = false;
  bool secondary_click = false;
  std::optional<ImVec2> pointer;
};

// The area below the title bar, sensing both buttons' clicks under ("reader-viewport", comic id).
ViewportResponse interact(const ReaderView& view, const Rect& area) {
  const Rect rect{area.min_x, area.min_y + view.title_bar_height, area.max_x, area.max_y};
  if (!rect.has_area()) return {};
  ImGui::SetCursorScreenPos(min_of(rect));
  const bool clicked =
      ImGui::InvisibleButton("reader-viewport", {rect.width(), rect.height()},
                             ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  // A press that dismisses a pending page menu does nothing else, as with a native menu.
  if (view.context_menu_page && ImGui::IsItemActivated() &&
      ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    ImGui::ClearActiveID();
  }
  ViewportResponse response;
  response.hovered = ImGui::IsItemHovered();
  if (clicked) {
    const bool secondary = ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    response.secondary_click = secondary;
    response.primary_click = !secondary;
  }
  if (ImGui::IsMousePosValid()) response.pointer = ImGui::GetIO().MousePos;
  return response;
}

std::optional<ViewerKey> viewer_key(int key) {
  switch (key) {
    case GLFW_KEY_ESCAPE: return ViewerKey::Escape;
    case GLFW_KEY_HOME: return ViewerKey::Home;
    case GLFW_KEY_END: return ViewerKey::End;
    case GLFW_KEY_LEFT: return ViewerKey::Left;
    case GLFW_KEY_RIGHT: return ViewerKey::Right;
    case GLFW_KEY_UP: return ViewerKey::Up;
    case GLFW_KEY_DOWN: return ViewerKey::Down;
    case GLFW_KEY_PAGE_UP: return ViewerKey::PageUp;
    case GLFW_KEY_PAGE_DOWN: return ViewerKey::PageDown;
    // Space turns forward as Page Down does (it presses the control with the focus instead).
    case GLFW_KEY_SPACE: return ViewerKey::PageDown;
    default: return std::nullopt;
  }
}

// Keys belong to the prompt, the menu or the sheet while one is open.
bool keys_taken_elsewhere(ReaderView& view) {
  return view.password_prompt().has_value() || view.context_menu_page.has_value() ||
         view.show_chapters || view.show_bookmarks || view.show_settings;
}

void take_keys(ReaderView& view, std::span<const shell::KeyDown> key_downs) {
  if (keys_taken_elsewhere(view)) return;
  for (const shell::KeyDown& down : key_downs) {
    const std::optional<ViewerKey> key = viewer_key(down.key);
    if (!key) continue;
    // The arrows move the keyboard focus while a control of the title bar has it.
    if (*key != ViewerKey::Escape && widgets::keyboard_focus_held()) continue;
    const std::optional<navigation::KeyCommand> command = navigation::key_command(
        *key, view.settings.scroll_axis, view.settings.page_direction, view.embedded());
    if (!command) continue;
    if (std::holds_alternative<navigation::CloseReader>(*command)) {
      view.close_requested = true;
      return;
    }
    view.handle_navigation(std::get<NavigationCommand>(*command));
  }
}

void take_wheel(ReaderView& view, const ViewportResponse& response, float delta) {
  if (!response.hovered) return;
  const ReaderView::Clock::time_point now = view.environment().now();
  if (now - view.last_wheel_at < kWheelTurnInterval) return;
  const std::optional<NavigationCommand> command =
      navigation::wheel_command(delta, view.settings.scroll_axis, view.settings.page_direction);
  if (!command) return;
  view.last_wheel_at = now;
  platform::logging::log_debug(kViewerTarget, "reader wheel navigation delta={}", delta);
  view.handle_navigation(*command);
}

void take_click(ReaderView& view, const Rect& area, ImVec2 pointer) {
  const float fraction =
      navigation::click_fraction(pointer.x, pointer.y,
                                 {area.min_x, area.min_y, area.width(), area.height()},
                                 view.settings.scroll_axis);
  platform::logging::log_debug(kViewerTarget, "reader pointer navigation fraction={}", fraction);
  const navigation::ClickCommand command = navigation::click_command(fraction);
  if (const auto* move = std::get_if<NavigationCommand>(&command)) {
    view.handle_navigation(*move);
  } else {
    view.title_visible = !view.title_visible;
    // This frame's title bar step has run already: the next frame starts its slide.
    view.repaint_own_surface();
  }
}

}  // namespace

std::optional<PagePlacement> place_plain_page(const ReaderView& view, const SpreadItem& item) {
  if (item.page >= view.pages.size()) return std::nullopt;
  const PageEntry& page = view.pages[item.page];
  const textures::TextureHandle* texture =
      view.page_textures.animation_frame(view.plain_page_key(page));
  if (texture == nullptr) return std::nullopt;
  float trim = 0;
  if (view.settings.trim_white_borders) {
    if (const auto margins = view.page_margins.find(page.index);
        margins != view.page_margins.end()) {
      trim = trim_of(margins->second);
    }
  }
  return place_page(item, texture, view.pages.size(), right_to_left(view), trim);
}

std::optional<PagePlacement> place_page(const ReaderView& view, const SpreadItem& item) {
  if (item.page >= view.pages.size()) return std::nullopt;
  const PageEntry& page = view.pages[item.page];
  float trim = 0;
  if (view.settings.trim_white_borders) {
    if (const auto margins = view.page_margins.find(page.index);
        margins != view.page_margins.end()) {
      trim = trim_of(margins->second);
    }
  }
  return place_page(item, view.page_textures.animation_frame(view.drawn_page_key(item.page)),
                    view.pages.size(), right_to_left(view), trim);
}

void draw_spread(const ReaderView& view, ImDrawList* draw_list, const Rect& clip, const Rect& box,
                 const std::vector<std::size_t>& pages, PageHalf half,
                 std::vector<PageHit>& hits) {
  const Rect clipped = within_frame_clip(draw_list, clip);
  const theme::Color32 tint = page_tint(view);
  // What lies wholly outside the clip (a neighbour beside a still page) is not painted at all:
  // it would show nothing.
  bool clip_pushed = false;
  const auto paint_within = [&](const Rect& rect) {
    if (!rect.intersection(clipped).has_area()) return false;
    if (!clip_pushed) draw_list->PushClipRect(min_of(clipped), max_of(clipped), false);
    clip_pushed = true;
    return true;
  };
  for (const SpreadItem& item :
       spread_items(box, pages, half, double_page(view), right_to_left(view))) {
    auto placement = place_page(view, item);
    // While the enlargement is made the plain page stands in for it.
    bool upscaling = false;
    if (!placement && view.settings.upscale_enabled && item.page < view.pages.size() &&
        !view.failed_images.contains(view.drawn_page_key(item.page))) {
      placement = place_plain_page(view, item);
      upscaling = placement.has_value();
    }
    if (!placement) {
      if (!paint_within(item.rect)) continue;
      const auto failed = item.page < view.pages.size()
                              ? view.failed_images.find(view.drawn_page_key(item.page))
                              : view.failed_images.end();
      if (failed != view.failed_images.end()) {
        const std::string number = std::to_string(view.pages[item.page].index + 1);
        paint_failure(draw_list, item.rect,
                      texts::ui_text_with("reader.page_error", {"page"}, {number}),
                      kEmptyTextSize, failed->second, kPlaceholderColour);
      } else {
        paint_text_centred(draw_list, kPlaceholder, kPlaceholderSize, item.rect.centre_x(),
                           item.rect.centre_y(), kPlaceholderColour);
      }
      continue;
    }
    if (!paint_within(placement->rect)) continue;
    const TextureRegion& uv = placement->uv;
    draw_list->AddImage(reinterpret_cast<ImTextureID>(placement->texture->native_id()),
                        min_of(placement->rect), max_of(placement->rect), {uv.u0, uv.v0},
                        {uv.u1, uv.v1}, to_u32(tint));
    if (upscaling) {
      paint_page_note(draw_list, placement->rect, texts::ui_text("reader.upscaling"));
    } else if (view.settings.upscale_enabled && item.page < view.pages.size()) {
      if (const auto failure = view.upscale_failures.find(view.drawn_page_key(item.page));
          failure != view.upscale_failures.end()) {
        paint_page_note(draw_list, placement->rect, upscale_failure_text(failure->second));
      }
    }
    hits.push_back({placement->rect.intersection(clipped), item.page});
  }
  if (clip_pushed) draw_list->PopClipRect();
}

std::optional<PagePlacement> underside_page(const ReaderView& view, const Rect& area,
                                            std::int32_t target, bool turning_right) {
  const std::vector<std::size_t> pages = pages_at(view.pages, target, double_page(view));
  if (pages.empty()) return std::nullopt;
  for (const SpreadItem& item : spread_items(area, pages, half_at(view, pages, target, target),
                                             double_page(view), right_to_left(view))) {
    const bool left_of_centre = item.rect.centre_x() < area.centre_x();
    if (left_of_centre == turning_right) return place_page(view, item);
  }
  return std::nullopt;
}

void draw_curl_turn(const ReaderView& view, ImDrawList* draw_list, const Rect& area,
                    const CurlFrame& curl, std::vector<PageHit>& hits) {
  const bool paired_mode = double_page(view);
  const std::int32_t count = position_count(view.pages, paired_mode);
  const auto valid = [&](std::int32_t position) { return position >= 0 && position < count; };
  if (valid(curl.to)) {
    const std::vector<std::size_t> pages = pages_at(view.pages, curl.to, paired_mode);
    if (!pages.empty()) {
      draw_spread(view, draw_list, area, area, pages, half_at(view, pages, curl.to, curl.to),
                  hits);
    }
  }
  // Only a spread of two pages turns a leaf; otherwise the target shows for the turn's time.
  if (!valid(curl.from) || !paired_mode) return;
  const std::vector<std::size_t> departing = pages_at(view.pages, curl.from, paired_mode);
  if (departing.size() != 2) return;
  const SpreadItems items =
      spread_items(area, departing, PageHalf::Whole, paired_mode, right_to_left(view));
  const bool turning_right = curl.forward != right_to_left(view);
  const SpreadItem& turning = items[turning_right ? 1 : 0];
  const std::optional<PagePlacement> front = place_page(view, turning);
  const Rect page = front ? front->rect : turning.rect;
  const CurlGeometry geometry =
      curl_geometry(page, front ? page.width() : area.width(), curl.progress, turning_right);

  // The departing pages flat up to the fold; the target shows where the leaf has lifted.
  const Rect static_region = turning_right
                                 ? Rect{area.min_x, area.min_y, geometry.fold, area.max_y}
                                 : Rect{geometry.fold, area.min_y, area.max_x, area.max_y};
  const theme::Color32 tint = page_tint(view);
  for (const SpreadItem& item : items) {
    const std::optional<PagePlacement> placement = place_page(view, item);
    if (!placement) continue;
    const Rect shown =
        within_frame_clip(draw_list, placement->rect.intersection(static_region));
    if (!shown.has_area()) continue;
    draw_list->PushClipRect(min_of(shown), max_of(shown), false);
    const TextureRegion& uv = placement->uv;
    draw_list->AddImage(reinterpret_cast<ImTextureID>(placement->texture->native_id()),
                        min_of(placement->rect), max_of(placement->rect), {uv.u0, uv.v0},
                        {uv.u1, uv.v1}, to_u32(tint));
    draw_list->PopClipRect();
    hits.push_back({shown, item.page});
  }

  const std::optional<PagePlacement> back = underside_page(view, area, curl.to, turning_right);
  if (!front || !back) return;
  CurlFace face{front->rect,           front->uv,     front->rect, geometry.fold,
                geometry.radius,       turning_right, false,       tint};
  const CurlMesh front_mesh = draw_page_curl(face, 0, geometry.front_length);
  face.uv = back->uv;
  face.face = back->rect;
  face.back = true;
  const CurlMesh back_mesh = draw_page_curl(face, geometry.front_length, geometry.lifted);
  draw_list->PushClipRect(min_of(area), max_of(area), true);
  paint_face(draw_list, front_mesh, front->texture);
  paint_face(draw_list, back_mesh, back->texture);
  if (const std::optional<CurlShadow> shadow =
          curl_shadow(area, geometry.fold, geometry.radius, turning_right)) {
    // Untextured: the font atlas's white texel under the list's own texture.
    paint_mesh(draw_list, shadow->vertices, CurlShadow::kIndices,
               draw_list->_Data->TexUvWhitePixel, false);
  }
  draw_list->PopClipRect();
}

void request_page_images(ReaderView& view, std::int32_t position) {
  const ViewerPass pass = pass_of(view, position);
  if (!pass_due(view.requested_for, pass)) return;
  const bool paired_mode = double_page(view);
  const std::int32_t count = position_count(view.pages, paired_mode);
  // Starts what the pages at `k` lack; whether they all have their images (or failed).
  const auto request_at = [&](std::int32_t k) {
    bool ready = true;
    for (const std::size_t i : pages_at(view.pages, k, paired_mode)) {
      const PageEntry& page = view.pages[i];
      std::string key = view.page_texture_key(page);
      if (view.page_textures.animation_frame(key) != nullptr || view.failed_images.contains(key)) {
        continue;
      }
      ready = false;
      if (view.pending_images.contains(key)) continue;
      const TargetSize size = fitted_page_box(
          page.aspect, is_paired_page(page, view.settings, view.two_page_spreads),
          view.target_size);
      const infrastructure::upscale::UpscaleSettings upscale = upscale_settings_of(view.settings);
      // The page on screen shows plain until its enlargement is ready: the plain one first.
      if (upscale.enabled && k == position) {
        std::string plain = view.plain_page_key(page);
        if (view.page_textures.animation_frame(plain) == nullptr &&
            !view.pending_images.contains(plain) && !view.failed_images.contains(plain)) {
          view.pending_images.insert(plain);
          ++view.page_image_tasks;
          view.runtime->spawn(load_page_image_task(
              {std::move(plain), page.uri, {}, size.width, size.height}, view.app_state,
              reply_of(view)));
        }
      }
      std::stop_token stop;
      if (upscale.enabled) stop = view.upscale_stops[key].get_token();
      view.pending_images.insert(key);
      ++view.page_image_tasks;
      view.runtime->spawn(load_page_image_task(
          {std::move(key), page.uri, upscale, size.width, size.height, std::move(stop)},
          view.app_state, reply_of(view)));
    }
    return ready;
  };
  // The pages on screen first: their neighbours are asked for once those have their images, so
  // that on a machine of few cores the page shown does not share them with pages not yet shown.
  // Until then the pass runs again in every frame.
  if (position < count && !request_at(position)) return;
  const std::int32_t last = position + (view.settings.upscale_enabled ? 3 : 2);
  for (std::int32_t k = std::max(position - 1, 0); k <= std::min(last, count - 1); ++k) {
    if (k != position) (void)request_at(k);
  }
  view.requested_for = pass;
}

void retain_page_textures(ReaderView& view, std::int32_t position) {
  const ViewerPass pass = pass_of(view, position);
  if (!pass_due(view.retained_for, pass)) return;
  const bool paired_mode = double_page(view);
  ReaderView::KeySet keep;
  for (std::int32_t k = position - kRetainedReach; k <= position + kRetainedReach; ++k) {
    for (const std::size_t i : pages_at(view.pages, k, paired_mode)) {
      keep.insert(view.page_texture_key(view.pages[i]));
      // What the page shows while it is enlarged.
      if (view.settings.upscale_enabled) keep.insert(view.plain_page_key(view.pages[i]));
    }
  }
  // Pages moved far away are not enlarged any further.
  view.stop_upscaling(&keep);
  for (std::string_view name : kPaperTextureNames) keep.insert(paper_texture_key(name));
  if (const auto source = backdrop_source(view)) {
    keep.insert(std::string(kBackdropPrefix) + *source);
  }
  view.page_textures.retain_keys(keep);
  view.retained_for = pass;
}

void reader_viewer(ReaderView& view, const Rect& area, const theme::ThemePalette& palette,
                   const ViewerInput& input) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ViewportResponse response = interact(view, area);
  take_keys(view, input.key_downs);
  take_wheel(view, response, input.scroll_delta);

  const bool paired_mode = double_page(view);
  const std::int32_t position = viewer_position(view.pages, view.current_page, paired_mode);
  const std::int32_t count = position_count(view.pages, paired_mode);

  const TurnFrame turn =
      page_turn_step(view, position,
                     turn_mode(view.settings.page_animation, paired_mode, view.settings.scroll_axis),
                     view.environment().now());
  // Frames while the turn runs, and none once it has ended.
  if (!std::holds_alternative<StillFrame>(turn)) view.repaint_own_surface();

  paint_background(view, draw_list, area, palette);
  request_page_images(view, position);

  // Lists kept from frame to frame, so that a frame allocates none.
  thread_local std::vector<PageHit> hits;
  hits.clear();
  if (const auto* curl = std::get_if<CurlFrame>(&turn)) {
    draw_curl_turn(view, draw_list, area, *curl, hits);
  } else {
    // A still picture at the position, or the slide's pictures around its fractional one.
    const auto* slide = std::get_if<SlideFrame>(&turn);
    const float shown = slide != nullptr ? slide->position : static_cast<float>(position);
    const bool vertical = view.settings.scroll_axis == ScrollAxis::Vertical;
    thread_local std::vector<std::size_t> pages;
    for (const PositionBox& slot :
         slide_boxes(area, shown, position, count, vertical, right_to_left(view))) {
      pages_at(view.pages, slot.position, paired_mode, pages);
      if (pages.empty()) continue;
      draw_spread(view, draw_list, area, slot.box, pages, half_at(view, pages, slot.position, position),
                  hits);
    }
  }

  retain_page_textures(view, position);
  // Frames for an animation only while one is drawn: one held a few pages off costs nothing.
  // The window the reader draws in, which is not the main one for a reader of its own.
  const bool animation_drawn = std::any_of(hits.begin(), hits.end(), [&](const PageHit& hit) {
    return view.page_textures.has_animation(view.drawn_page_key(hit.page));
  });
  if (animation_drawn) view.repaint_own_surface_after(kAnimationRepaint);

  // The Menu key or Shift+F10 with no control focused: the page menu of the page in the middle.
  if (const widgets::KeyboardFocus* focus = widgets::installed_keyboard_focus();
      focus != nullptr && focus->menu_key() && !focus->held() && !keys_taken_elsewhere(view)) {
    open_page_menu(view, hits, {area.centre_x(), area.centre_y()}, PageMenuOpening::kKeyboard);
  }
  if (response.pointer) {
    if (response.secondary_click) open_page_menu(view, hits, *response.pointer);
    if (response.primary_click) take_click(view, area, *response.pointer);
  }

  if (view.layout_loading) {
    paint_loading(view, draw_list, area, palette);
  } else if (view.pages.empty() && view.unavailable) {
    paint_failure(draw_list, area, unavailable_heading(*view.unavailable), kEmptyTextSize,
                  view.unavailable->cause, palette.text_muted);
  } else if (view.pages.empty()) {
    paint_text_centred(draw_list, texts::ui_text("reader.chapter_no_pages"), kEmptyTextSize,
                       area.centre_x(), area.centre_y(), palette.text_muted);
  }
}

}  // namespace tolvane::ui::reader
