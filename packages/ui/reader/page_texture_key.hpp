#pragma once

// The keys under which a reader keeps its textures. A page texture key names one page under one
// set of upscale settings at one fitted size, "{uri}|{cache tag}|{w}x{h}", so that a page made
// under other settings or for another box is another texture, and a stale one is simply never
// looked up again. The four paper textures live in the same cache under "texture:{name}" and
// outlive every clearing of the page textures.
//
// Pure; any thread. Keys hold page URIs with their credentials: they are never logged whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "infrastructure/layout/book_layout.hpp"
#include "infrastructure/upscale/upscale_settings.hpp"
#include "persistence/settings/settings.hpp"

namespace tolvane::ui::reader {

// The page box in pixels at which page images are decoded; (0, 0) until the first frame.
struct TargetSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TargetSize&, const TargetSize&) = default;
};

// Aspects up to this count as unknown: the page takes the whole box.
inline constexpr double kUnknownAspect = 0.05;

// The reader's upscale settings as the upscaler and the texture keys take them.
[[nodiscard]] infrastructure::upscale::UpscaleSettings upscale_settings_of(
    const persistence::settings::ReaderSettings& settings);

// Whether the page is drawn as one of two at full box height: in double-page mode a page of a
// spread in `two_page_spreads`, in single-page mode a wide page while wide pages are split.
[[nodiscard]] bool is_paired_page(const infrastructure::layout::PageEntry& page,
                                  const persistence::settings::ReaderSettings& settings,
                                  const std::set<std::uint32_t>& two_page_spreads);

// The page's fitted box within `target`: a page standing alone keeps its aspect inside the box;
// a paired page gets the full height. The box itself when a side is 0 or the aspect unknown.
[[nodiscard]] TargetSize fitted_page_box(double aspect, bool paired, TargetSize target);

// "{uri}|{cache tag}|{w}x{h}" with the fitted box of the page.
[[nodiscard]] std::string page_texture_key(const infrastructure::layout::PageEntry& page,
                                           const persistence::settings::ReaderSettings& settings,
                                           TargetSize target,
                                           const std::set<std::uint32_t>& two_page_spreads);

// The same key as if upscaling were off: the plain page, shown while the enlarged one is made.
[[nodiscard]] std::string plain_page_texture_key(
    const infrastructure::layout::PageEntry& page,
    const persistence::settings::ReaderSettings& settings, TargetSize target,
    const std::set<std::uint32_t>& two_page_spreads);

// The keys of the pages drawn frame after frame, each made again only when what it is made of
// changes (the page's URI, the upscale settings or the fitted box): a frame over the same pages
// builds no key. Holds the pages of a few neighbouring positions.
class PageKeyMemo {
 public:
  // `page_texture_key` of the page at `position` in the layout.
  [[nodiscard]] const std::string& key(const infrastructure::layout::PageEntry& page,
                                       std::size_t position,
                                       const persistence::settings::ReaderSettings& settings,
                                       TargetSize target,
                                       const std::set<std::uint32_t>& two_page_spreads);

 private:
  struct Entry {
    bool made = false;
    std::string uri;
    infrastructure::upscale::UpscaleSettings upscale;
    TargetSize box;
    std::string key;
  };
  // Chosen by the page's position: the pages of three neighbouring spreads never share one.
  std::array<Entry, 8> entries_;
};

// The built-in paper textures, and their keys in a reader's page texture cache.
inline constexpr std::array<std::string_view, 4> kPaperTextureNames{
    "diagonal_fabric", "natural_paper", "clean_gray_paper", "textured_paper"};
inline constexpr std::string_view kPaperTexturePrefix = "texture:";
[[nodiscard]] std::string paper_texture_key(std::string_view name);

}  // namespace tolvane::ui::reader
