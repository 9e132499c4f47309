#include "ui/reader/viewer.hpp"

#include <imgui_internal.h>

#include <string>
#include <thread>
#include <utility>

#include "platform/logging/log.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/navigation/viewer_input.hpp"
#include "ui/reader/images.hpp"
#include "ui/reader/page_menu.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/texts/ui_text.hpp"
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
    context.answer(ImageDecoded{std::move(answer.key), std::move(result)});
  };
}

void paint_text_centred(ImDrawList* draw_list, std::string_view text, float size, float centre_x,
                        float centre_y, theme::Color32 colour) {
  ImFont* font = fonts::text_font(size);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  draw_list->AddText(font, size, {centre_x - extent.x / 2, centre_y - extent.y / 2},
                     to_u32(colour), text.data(), text.data() + text.size());
}

void paint_background(const ReaderView& view, ImDrawList* draw_list, const Rect& area,
                      const theme::ThemePalette& palette) {
  draw_list->AddRectFilled(min_of(area), max_of(area), to_u32(background_colour(view, palette)));
  if (!custom_background(view) || view.settings.background_texture.empty()) return;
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
  }
}

}  // namespace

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
  return place_page(item, view.page_textures.animation_frame(view.page_texture_key(page)),
                    view.pages.size(), right_to_left(view), trim);
}

void draw_spread(const ReaderView& view, ImDrawList* draw_list, const Rect& clip, const Rect& box,
                 const std::vector<std::size_t>& pages, PageHalf half,
                 std::vector<PageHit>& hits) {
  const ImVec2 frame_min = draw_list->GetClipRectMin();
  const ImVec2 frame_max = draw_list->GetClipRectMax();
  const Rect clipped = clip.intersection({frame_min.x, frame_min.y, frame_max.x, frame_max.y});
  const theme::Color32 tint = custom_background(view) && view.settings.background_affects_comic
                                  ? theme::parse_hex_color(view.settings.background_color)
                                  : theme::Color32{255, 255, 255, 255};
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
    const auto placement = place_page(view, item);
    if (!placement) {
      if (paint_within(item.rect)) {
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
    hits.push_back({placement->rect.intersection(clipped), item.page});
  }
  if (clip_pushed) draw_list->PopClipRect();
}

void request_page_images(ReaderView& view, std::int32_t position) {
  const ViewerPass pass = pass_of(view, position);
  if (!pass_due(view.requested_for, pass)) return;
  const bool paired_mode = double_page(view);
  const std::int32_t count = position_count(view.pages, paired_mode);
  const std::int32_t last = position + (view.settings.upscale_enabled ? 3 : 2);
  for (std::int32_t k = std::max(position - 1, 0); k <= std::min(last, count - 1); ++k) {
    for (const std::size_t i : pages_at(view.pages, k, paired_mode)) {
      const PageEntry& page = view.pages[i];
      std::string key = view.page_texture_key(page);
      if (view.page_textures.animation_frame(key) != nullptr ||
          view.pending_images.contains(key) || view.failed_images.contains(key)) {
        continue;
      }
      const TargetSize size = fitted_page_box(
          page.aspect, is_paired_page(page, view.settings, view.two_page_spreads),
          view.target_size);
      view.pending_images.insert(key);
      view.runtime->spawn(load_page_image_task(
          {std::move(key), page.uri, upscale_settings_of(view.settings), size.width, size.height},
          view.app_state, reply_of(view)));
    }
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
    }
  }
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

  paint_background(view, draw_list, area, palette);
  request_page_images(view, position);

  // A still picture at the position; the page turn moves it once it is built.
  std::vector<PageHit> hits;
  const bool vertical = view.settings.scroll_axis == ScrollAxis::Vertical;
  for (const PositionBox& slot : slide_boxes(area, static_cast<float>(position), position, count,
                                             vertical, right_to_left(view))) {
    const std::vector<std::size_t> pages = pages_at(view.pages, slot.position, paired_mode);
    if (pages.empty()) continue;
    const PageHalf half =
        half_to_show(view.pages[pages.front()].aspect, slot.position, position, paired_mode,
                     view.settings.split_wide_images, view.wide_second_half);
    draw_spread(view, draw_list, area, slot.box, pages, half, hits);
  }

  retain_page_textures(view, position);
  if (view.page_textures.has_animations() && view.environment().repaint.after) {
    view.environment().repaint.after(kAnimationRepaint);
  }

  if (response.pointer) {
    if (response.secondary_click) open_page_menu(view, hits, *response.pointer);
    if (response.primary_click) take_click(view, area, *response.pointer);
  }

  if (view.layout_loading) {
    paint_loading(view, draw_list, area, palette);
  } else if (view.pages.empty()) {
    paint_text_centred(draw_list, texts::ui_text("empty.no_comics"), kEmptyTextSize,
                       area.centre_x(), area.centre_y(), palette.text_muted);
  }
}

}  // namespace tolvane::ui::reader
