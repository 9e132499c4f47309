#include "platform/mmap/memory_map.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/internal/panic_hook.hpp"
#include "platform/mmap/guarded_copy.hpp"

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
  ASSERT_TRUE((*map)->copy_to(6, out));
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

// Three pages of a recognisable pattern.
constexpr std::size_t kPage = 4096;
std::string three_pages() {
  std::string content(3 * kPage, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  return content;
}

// Maps of `path` until one copies from its mapping: the first of them reads by descriptor, the
// last from the mapping, because every descriptor place is taken.
std::vector<std::shared_ptr<const MemoryMap>> maps_past_the_descriptor_budget(
    const std::filesystem::path& path) {
  std::vector<std::shared_ptr<const MemoryMap>> maps;
  while (maps.size() <= MemoryMap::kMaxMapsKeepingDescriptors) {
    auto map = MemoryMap::map_file(path);
    if (!map) return {};
    maps.push_back(std::move(*map));
    if (!maps.back()->reads_by_descriptor()) break;
  }
  return maps;
}

TEST_F(MemoryMapTest, KeepsDescriptorsForABoundedNumberOfMaps) {
  const auto path = write("many.bin", three_pages());
  auto maps = maps_past_the_descriptor_budget(path);
  ASSERT_GE(maps.size(), 2u);
  ASSERT_TRUE(maps.front()->reads_by_descriptor());
  ASSERT_FALSE(maps.back()->reads_by_descriptor());
  // Both kinds copy the same bytes.
  std::vector<std::uint8_t> by_descriptor(30);
  std::vector<std::uint8_t> by_mapping(30);
  ASSERT_TRUE(maps.front()->copy_to(kPage - 10, by_descriptor));
  ASSERT_TRUE(maps.back()->copy_to(kPage - 10, by_mapping));
  EXPECT_EQ(by_descriptor, by_mapping);
  EXPECT_EQ(by_descriptor[0], static_cast<std::uint8_t>('a' + (kPage - 10) % 26));
  // A released map gives its place back.
  maps.erase(maps.begin());
  auto next = MemoryMap::map_file(path);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE((*next)->reads_by_descriptor());
}

// This process's resident pages of mapped files, in KiB.
long resident_file_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssFile:")) return std::stol(line.substr(8));
  }
  return -1;
}

TEST_F(MemoryMapTest, ACopyFromTheMappingLeavesItsPagesToTheSystem) {
  constexpr std::size_t kSize = std::size_t{16} << 20;
  std::string content(kSize, '\0');
  for (std::size_t i = 0; i < content.size(); i += kPage) content[i] = static_cast<char>(i / kPage);
  const auto path = write("large.bin", content);
  const auto maps = maps_past_the_descriptor_budget(path);
  ASSERT_GE(maps.size(), 2u);
  const MemoryMap& map = *maps.back();
  ASSERT_FALSE(map.reads_by_descriptor());

  // The whole file, then a small read every 128 KiB (each fault maps the pages around it too):
  // less than a megabyte stays resident of either.
  long before = resident_file_kib();
  std::vector<std::uint8_t> out(kSize - 100);
  ASSERT_TRUE(map.copy_to(100, out));
  EXPECT_EQ(out[kPage - 100], 1);
  EXPECT_EQ(out[kSize - kPage - 100], static_cast<std::uint8_t>((kSize - kPage) / kPage));
  EXPECT_LT(resident_file_kib() - before, 1024);
  before = resident_file_kib();
  for (std::size_t at = 0; at < kSize; at += 32 * kPage) {
    std::vector<std::uint8_t> small(10);
    ASSERT_TRUE(map.copy_to(at + 8 * kPage, small));
    EXPECT_EQ(small[0], static_cast<std::uint8_t>(at / kPage + 8));
  }
  EXPECT_LT(resident_file_kib() - before, 1024);
}

TEST_F(MemoryMapTest, CopiesFromAFileTruncatedWhileMappedFailInsteadOfCrashing) {
  const auto path = write("shrinking.bin", three_pages());
  const auto maps = maps_past_the_descriptor_budget(path);
  ASSERT_GE(maps.size(), 2u);
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);

  for (const auto& map : {maps.front(), maps.back()}) {
    SCOPED_TRACE(map->reads_by_descriptor() ? "by descriptor" : "by mapping");
    std::vector<std::uint8_t> head(100);
    EXPECT_TRUE(map->copy_to(0, head));
    EXPECT_EQ(head[0], 'a');
    // The pages after the new end are gone.
    std::vector<std::uint8_t> across(2 * kPage);
    EXPECT_FALSE(map->copy_to(kPage / 2, across));
    std::vector<std::uint8_t> last(10);
    EXPECT_FALSE(map->copy_to(2 * kPage + 5, last));
    // The thread goes on copying normally afterwards.
    EXPECT_TRUE(map->copy_to(0, head));
  }
  // Also after the file grows back.
  ASSERT_EQ(::truncate(path.c_str(), 3 * kPage), 0);
  for (const auto& map : {maps.front(), maps.back()}) {
    std::vector<std::uint8_t> last(10);
    EXPECT_TRUE(map->copy_to(2 * kPage + 5, last)) << map->reads_by_descriptor();
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own handler ends the process with an exit status rather than the signal.
#define EXPECT_KILLED_BY_SIGBUS(statement) EXPECT_DEATH(statement, "")
#else
#define EXPECT_KILLED_BY_SIGBUS(statement) \
  EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGBUS), "")
#endif

// The death tests re-run the test binary, so each starts without any handler installed.
class GuardedCopyDeathTest : public MemoryMapTest {
 protected:
  void SetUp() override {
    MemoryMapTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // A map of a three-page file that is then cut to one page.
  const std::uint8_t* truncated_mapping() {
    const auto path = write("cut.bin", three_pages());
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* data = ::mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED || ::truncate(path.c_str(), kPage) != 0) std::abort();
    return static_cast<const std::uint8_t*>(data);
  }

  static void install_guard() {
    std::uint8_t from = 1;
    std::uint8_t to = 0;
    if (!guarded_copy(&to, &from, 1) || to != 1) std::abort();
  }
};

TEST_F(GuardedCopyDeathTest, AFaultOutsideAGuardedCopyStillEndsTheProcess) {
  EXPECT_KILLED_BY_SIGBUS({
    install_guard();
    const volatile std::uint8_t* bytes = truncated_mapping();
    (void)bytes[2 * kPage];
  });
}

TEST_F(GuardedCopyDeathTest, ThePanicHookDefersToTheGuardWhicheverIsInstalledFirst) {
  for (const bool guard_first : {true, false}) {
    EXPECT_EXIT(
        {
          if (guard_first) install_guard();
          logging::internal::install_panic_hook();
          if (!guard_first) install_guard();
          std::uint8_t out[16];
          const bool copied = guarded_copy(out, truncated_mapping() + 2 * kPage, sizeof out);
          std::_Exit(copied ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << (guard_first ? "guard first" : "panic hook first");
  }
}

}  // namespace
}  // namespace tolvane::platform::mmap
