#pragma once

// Test support: the bookmark and cover services over the reader service fixture's real library
// file, a thumbnail folder of their own, and pages served by the fake provider ("fake:/...").

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/bookmark_service.hpp"
#include "core/services/cover_service.hpp"
#include "core/testing/reader_service_fixture.hpp"
#include "infrastructure/image/png_encoder.hpp"
#include "persistence/repositories/reader_bookmark_repository.hpp"

namespace tolvane::core::testing {

// A PNG of `width` x `height` whose every sample depends on its position, so that a picture
// made of it shows a wrong resampling.
inline std::vector<std::uint8_t> patterned_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &rgba[(std::size_t{y} * width + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(x * 7 + y);
      pixel[1] = static_cast<std::uint8_t>(y * 5);
      pixel[2] = static_cast<std::uint8_t>((x ^ y) * 3);
      pixel[3] = 255;
    }
  }
  auto png = infrastructure::image::encode_png_rgba(rgba, width, height, {});
  if (!png) throw std::runtime_error(png.error());
  return std::move(*png);
}

class PagePictureTest : public ReaderServiceTest {
 protected:
  // `path` served as a page of `width` x `height`; gives its URI text.
  std::string add_page(const std::string& path, std::uint32_t width = 60,
                       std::uint32_t height = 90) {
    fake_.add_file(path, patterned_png(width, height));
    return "fake:" + path;
  }

  // The names of the files in the thumbnail folder.
  [[nodiscard]] std::set<std::string> thumbnail_files() const {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(thumbnails_, error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::filesystem::path thumbnails_ = dir_.path() / "thumbs";
  persistence::repositories::ReaderBookmarkRepository bookmarks_{db_};
  services::BookmarkService bookmark_service_{bookmarks_, service_, thumbnails_.string()};
  services::CoverService cover_service_{comics_, service_, thumbnails_.string()};
};

}  // namespace tolvane::core::testing
