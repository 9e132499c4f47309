/*
 * Builds the text keys under which page and paper textures are stored. A page's key joins its URI,
 * the tag of the upscale settings and a pixel box narrowed to the page's shape. The memo and the
 * two page key functions share is_paired_page, fitted_page_box and key_of, so equal inputs give
 * equal text whichever way is taken; a change to the format belongs in key_of.
 */
#include "ui/reader/page_texture_key.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/navigation/navigation.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::ReaderSettings;
using persistence::settings::ReadingMode;

// round(value) (halves away from zero) clamped into 1 .. limit.
std::uint32_t rounded_side(double value, std::uint32_t limit) {
  // The lower bound keeps a very thin page from getting a side of 0. The limit must be at least 1,
  // which fitted_page_box ensures by returning early for an empty target.
  const double rounded = std::round(value);
  return static_cast<std::uint32_t>(std::clamp(rounded, 1.0, static_cast<double>(limit)));
}

}  // namespace

infrastructure::upscale::UpscaleSettings upscale_settings_of(const ReaderSettings& settings) {
  // The values are matched by position, so their order must follow the fields of UpscaleSettings.
  return {settings.upscale_tile_size, settings.upscale_strategy, settings.upscale_enabled};
}

// In double-page mode the given set of spreads decides. Otherwise a wide page that is split counts
// as paired, as its halves are shown one at a time.
bool is_paired_page(const infrastructure::layout::PageEntry& page, const ReaderSettings& settings,
                    const std::set<std::uint32_t>& two_page_spreads) {
  if (settings.reading_mode == ReadingMode::Double) return two_page_spreads.contains(page.spread);
  return settings.split_wide_images && navigation::is_wide_page(page.aspect);
}

TargetSize fitted_page_box(double aspect, bool paired, TargetSize target) {
  TargetSize box = target;
  // Written as a negation so that a NaN aspect also leaves the target unchanged.
  if (target.width == 0 || target.height == 0 || !(aspect > kUnknownAspect)) return box;
  const double box_aspect = static_cast<double>(target.width) / target.height;
  // In a 1024 x 1536 target an unpaired page of aspect 2 keeps the width and gets height 512, and
  // one of aspect 0.5 keeps the height and gets width 768. A paired page always keeps the full
  // height; at aspect 2 its width of 3072 is cut to 1024.
  if (!paired && aspect >= box_aspect) {
    box.height = rounded_side(target.width / aspect, target.height);
  } else {
    box.width = rounded_side(aspect * target.height, target.width);
  }
  return box;
}

namespace {

std::string key_of(std::string_view uri, const infrastructure::upscale::UpscaleSettings& upscale,
                   TargetSize box) {
  const std::string tag = upscale.cache_tag();
  const std::string width = std::to_string(box.width);
  const std::string height = std::to_string(box.height);
  std::string key;
  // The 3 covers the two bars and the "x" in a key such as "uri|tag|1024x512".
  key.reserve(uri.size() + tag.size() + width.size() + height.size() + 3);
  key.append(uri).append("|").append(tag).append("|").append(width).append("x").append(height);
  return key;
}

}  // namespace

std::string page_texture_key(const infrastructure::layout::PageEntry& page,
                             const ReaderSettings& settings, TargetSize target,
                             const std::set<std::uint32_t>& two_page_spreads) {
  return key_of(page.uri, upscale_settings_of(settings),
                fitted_page_box(page.aspect, is_paired_page(page, settings, two_page_spreads),
                                target));
}

// Gives the key page_texture_key would give with upscaling turned off, since the box does not
// depend on the upscale settings.
std::string plain_page_texture_key(const infrastructure::layout::PageEntry& page,
                                   const ReaderSettings& settings, TargetSize target,
                                   const std::set<std::uint32_t>& two_page_spreads) {
  infrastructure::upscale::UpscaleSettings plain = upscale_settings_of(settings);
  plain.enabled = false;
  return key_of(page.uri, plain,
                fitted_page_box(page.aspect, is_paired_page(page, settings, two_page_spreads),
                                target));
}

// The box and settings are worked out on each call; what a hit saves is building the string. The
// returned reference points into the slot, so a later call for a position sharing that slot can
// change its text.
const std::string& PageKeyMemo::key(const infrastructure::layout::PageEntry& page,
                                    std::size_t position, const ReaderSettings& settings,
                                    TargetSize target,
                                    const std::set<std::uint32_t>& two_page_spreads) {
  const TargetSize box =
      fitted_page_box(page.aspect, is_paired_page(page, settings, two_page_spreads), target);
  const infrastructure::upscale::UpscaleSettings upscale = upscale_settings_of(settings);
  // Positions wrap around the slots, so distant pages can replace each other's entry; the
  // comparison below then rebuilds the key.
  Entry& entry = entries_[position % entries_.size()];
  // A new slot could match by chance on its default values, which `made` rules out.
  if (!entry.made || entry.box != box || entry.upscale != upscale ||
      entry.uri != page.uri) {
    entry.key = key_of(page.uri, upscale, box);
    entry.uri = page.uri;
    entry.box = box;
    entry.upscale = upscale;
    entry.made = true;
  }
  return entry.key;
}

std::string paper_texture_key(std::string_view name) {
  std::string key(kPaperTexturePrefix);
  key.append(name);
  return key;
}

}  // namespace tolvane::ui::reader
