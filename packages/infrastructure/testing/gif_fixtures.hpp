#pragma once

// The animations made by tests/fixtures/gif/make_gif_fixtures.py at build time.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::image::testing {

inline std::filesystem::path gif_fixture_path(const std::string& name) {
  return std::filesystem::path(TOLVANE_GIF_FIXTURES_DIR) / name;
}

inline std::vector<std::uint8_t> load_gif_fixture(const std::string& name) {
  std::ifstream in(gif_fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tolvane::infrastructure::image::testing
