#pragma once

// The images made by tests/fixtures/images/make_image_fixtures.py at build time.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::image::testing {

inline std::filesystem::path image_fixture_path(const std::string& name) {
  return std::filesystem::path(TOLVANE_IMAGE_FIXTURES_DIR) / name;
}

inline std::vector<std::uint8_t> load_image_fixture(const std::string& name) {
  std::ifstream in(image_fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tolvane::infrastructure::image::testing
