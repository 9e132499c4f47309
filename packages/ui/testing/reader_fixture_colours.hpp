#pragma once

// Test support: the colours the reader fixtures paint their flat pages with
// (tests/fixtures/comics/make_comic_fixtures.py), for tests and benchmarks that read the screen.

#include <cstdint>

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::testing {

// The colour of flat page `number` (from 1) of the reader fixtures.
[[nodiscard]] constexpr theme::Color32 flat_page_colour(int number) {
  return {static_cast<std::uint8_t>((number * 53) % 256),
          static_cast<std::uint8_t>((number * 101) % 256),
          static_cast<std::uint8_t>((number * 151 + 40) % 256), 255};
}

// The same as 0xRRGGBB, as the X server gives a pixel back.
[[nodiscard]] constexpr std::uint32_t flat_page_rgb(int number) {
  const theme::Color32 colour = flat_page_colour(number);
  return std::uint32_t{colour.r} << 16 | std::uint32_t{colour.g} << 8 | colour.b;
}

}  // namespace tolvane::ui::testing
