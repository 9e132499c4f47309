#pragma once

// The four paper textures built into the program, decoded once per process and uploaded by each
// reader into its page texture cache under "texture:{name}" (page_texture_key.hpp).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ui/textures/color_image.hpp"

namespace tolvane::ui::reader {

struct PaperImage {
  std::string_view name;
  textures::ColorImage image;
};

struct EncodedPaper {
  std::string_view name;
  std::span<const unsigned char> png;
};

// The built-in PNG files, in the order of kPaperTextureNames.
[[nodiscard]] std::vector<EncodedPaper> built_in_papers();

// Each paper decoded and converted; one that does not decode is left out without a message.
[[nodiscard]] std::vector<PaperImage> decode_paper_images(const std::vector<EncodedPaper>& papers);

// The built-in papers decoded: on the first call, from any thread; later calls share the result.
[[nodiscard]] const std::vector<PaperImage>& paper_images();

// The embedded files (generated at configure time).
[[nodiscard]] std::span<const unsigned char> diagonal_fabric_png() noexcept;
[[nodiscard]] std::span<const unsigned char> natural_paper_png() noexcept;
[[nodiscard]] std::span<const unsigned char> clean_gray_paper_png() noexcept;
[[nodiscard]] std::span<const unsigned char> textured_paper_png() noexcept;

}  // namespace tolvane::ui::reader
