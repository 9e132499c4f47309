/*
 * Pairs each embedded PNG with its name and decodes the set once per process, for readers to
 * upload into their own texture caches.
 */
#include "ui/reader/paper_textures.hpp"

#include "infrastructure/image/decode_image.hpp"

namespace tolvane::ui::reader {

std::vector<EncodedPaper> built_in_papers() {
  return {{"diagonal_fabric", diagonal_fabric_png()},
          {"natural_paper", natural_paper_png()},
          {"clean_gray_paper", clean_gray_paper_png()},
          {"textured_paper", textured_paper_png()}};
}

std::vector<PaperImage> decode_paper_images(const std::vector<EncodedPaper>& papers) {
  std::vector<PaperImage> images;
  for (const EncodedPaper& paper : papers) {
    auto decoded = infrastructure::image::decode_image({paper.png.data(), paper.png.size()});
    // Skipping shortens the result, so callers must match papers by name, not by index.
    if (!decoded) continue;
    images.push_back({paper.name, textures::to_color_image(*decoded)});
  }
  return images;
}

const std::vector<PaperImage>& paper_images() {
  // Initialisation of a local static is thread-safe: concurrent first callers wait for one decode.
  static const std::vector<PaperImage> images = decode_paper_images(built_in_papers());
  return images;
}

}  // namespace tolvane::ui::reader
