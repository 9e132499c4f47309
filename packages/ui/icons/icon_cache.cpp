/*
 * Draws SVG icons into premultiplied pixels and keeps the resulting textures. A lookup builds a
 * key from the name, colour, pixel size and stroke. On a miss the embedded SVG text is edited,
 * rendered by librsvg through cairo, reordered into RGBA bytes and given to the texture context.
 * Failures are stored as empty handles under the same key.
 */
#include "ui/icons/icon_cache.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/logging/log.hpp"
#include "ui/icons/icon_set.hpp"

namespace tolvane::ui::icons {
namespace {

using platform::logging::log_warn;

constexpr std::string_view kLogTarget = "tolvane_ui::icons";

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again. `from` must not be empty, as an empty match would never run out.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Packs the colour as RRGGBBAA for the cache key: (255, 128, 0, 255) becomes 0xFF8000FF.
std::uint32_t colour_bits(theme::Color32 c) {
  return (std::uint32_t{c.r} << 24) | (std::uint32_t{c.g} << 16) | (std::uint32_t{c.b} << 8) | c.a;
}

}  // namespace

std::expected<textures::ColorImage, std::string> rasterize_svg(std::string_view svg,
                                                               std::uint32_t pixels) {
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (handle == nullptr) {
    std::string text = error != nullptr ? error->message : "the SVG does not parse";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  const int side = static_cast<int>(pixels);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cairo = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
  const gboolean rendered = rsvg_handle_render_document(handle, cairo, &viewport, &error);
  cairo_destroy(cairo);
  g_object_unref(handle);
  if (rendered == FALSE) {
    std::string text = error != nullptr ? error->message : "the SVG does not render";
    if (error != nullptr) g_error_free(error);
    cairo_surface_destroy(surface);
    return std::unexpected(text);
  }
  // Cairo may hold back drawing, so the surface must be flushed before its memory is read
  // directly.
  cairo_surface_flush(surface);
  // Cairo's pixels are native-endian premultiplied ARGB words; ours are premultiplied RGBA bytes.
  textures::ColorImage image{pixels, pixels, std::vector<std::uint8_t>(std::size_t{pixels} * pixels * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo chooses the row length in bytes, so rows are stepped by its stride and not by the width.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      std::uint32_t argb = 0;
      // Reading a whole word and shifting gives the same result on either byte order: 0x80402010
      // is written as 40 20 10 80.
      std::memcpy(&argb, data + y * stride + x * 4, 4);
      std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * pixels + x) * 4];
      out[0] = static_cast<std::uint8_t>((argb >> 16) & 0xFF);
      out[1] = static_cast<std::uint8_t>((argb >> 8) & 0xFF);
      out[2] = static_cast<std::uint8_t>(argb & 0xFF);
      out[3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

std::expected<textures::ColorImage, std::string> rasterize_icon(std::string_view svg,
                                                                theme::Color32 colour,
                                                                std::uint32_t pixels,
                                                                float stroke_width) {
  std::string source(svg);
  // Only the opaque part goes into the SVG, such as "#ff8000"; the alpha is applied to the
  // finished pixels below.
  replace_all(source, "currentColor", fmt::format("#{:02x}{:02x}{:02x}", colour.r, colour.g, colour.b));
  // Matches this exact text only, so a stroke width written any other way in the SVG stays as it
  // is.
  replace_all(source, "stroke-width=\"2\"", fmt::format("stroke-width=\"{}\"", stroke_width));
  std::expected<textures::ColorImage, std::string> image = rasterize_svg(source, pixels);
  if (!image || colour.a == 255) return image;
  // The colour's own alpha scales the whole premultiplied pixel.
  for (std::uint8_t& value : image->rgba) {
    // Alpha is scaled along with the colours, so no colour ends up above its alpha. A value of 200
    // at alpha 128 becomes 100.
    value = static_cast<std::uint8_t>((unsigned{value} * colour.a + 127) / 255);
  }
  return image;
}

// The cache owns the texture behind the returned pointer, and nothing here erases an entry. The
// context is not part of the key: whichever one asks first makes the texture, and later callers
// get that same one.
const textures::Texture* IconCache::icon(textures::TextureContext& context, std::string_view name,
                                         theme::Color32 colour, float size_points,
                                         float stroke_width) {
  // Rounded to whole pixels and at least 1: 16 points at 1.25 pixels a point give 20.
  const auto pixels =
      static_cast<std::uint32_t>(std::max(1.0F, std::round(size_points * pixels_per_point_)));
  // Kept in hundredths so that the key compares integers: 1.75 becomes 175. Widths that round to
  // the same hundredth share the first one's texture.
  const auto stroke = static_cast<std::uint32_t>(std::lround(stroke_width * 100));
  Key key{std::string(name), colour_bits(colour), pixels, stroke};
  if (auto found = textures_.find(key); found != textures_.end()) {
    return found->second ? found->second.get() : nullptr;
  }
  textures::TextureHandle texture;
  const std::optional<std::string_view> svg = embedded_icon_svg(name);
  if (!svg) {
    // The set holds names only, so an icon that fails at several sizes or colours is still
    // reported once.
    if (warned_.emplace(name).second) {
      log_warn(kLogTarget, "no icon named \"{}\" is built in; drawing nothing", name);
    }
  } else if (auto image = rasterize_icon(*svg, colour, pixels, stroke_width)) {
    ++rasters_;
    texture = context.create_texture(*image, fmt::format("icon:{}", name));
  } else if (warned_.emplace(name).second) {
    log_warn(kLogTarget, "icon \"{}\" could not be drawn: {}", name, image.error());
  }
  // A miss is kept too, so an unknown icon drawn every frame costs a lookup only.
  return textures_.emplace(std::move(key), std::move(texture)).first->second.get();
}

}  // namespace tolvane::ui::icons
