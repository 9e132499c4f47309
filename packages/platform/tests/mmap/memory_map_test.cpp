#include "platform/mmap/memory_map.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace tolvane::platform::mmap {
namespace {

class MemoryMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-mmap-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, std::string_view content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(MemoryMapTest, MapsARegularFileAndOutlivesIt) {
  const auto path = write("a.bin", "hello mapped world");
  auto map = MemoryMap::map_file(path);
  ASSERT_TRUE(map.has_value());
  std::filesystem::remove(path);  // the mapping keeps the data
  EXPECT_EQ((*map)->size(), 18u);
  std::vector<std::uint8_t> out(6);
  (*map)->copy_to(6, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), "mapped");
}

TEST_F(MemoryMapTest, RefusesWhatCannotBeMapped) {
  struct Case {
    std::filesystem::path path;
    int error;
  };
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {write("empty.bin", ""), EINVAL},
      {dir_ / "missing.bin", ENOENT},
      {dir_, ENODEV},
      // Opening a FIFO returns at once instead of waiting for a writer.
      {fifo, ENODEV},
  };
  for (const auto& c : cases) {
    const auto map = MemoryMap::map_file(c.path);
    ASSERT_FALSE(map.has_value()) << c.path;
    EXPECT_EQ(map.error().value(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace tolvane::platform::mmap
