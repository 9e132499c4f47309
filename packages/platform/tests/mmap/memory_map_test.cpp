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

TEST_F(MemoryMapTest, CopiesFromAFileTruncatedWhileMappedFailInsteadOfCrashing) {
  const auto path = write("shrinking.bin", three_pages());
  auto map = MemoryMap::map_file(path);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);

  std::vector<std::uint8_t> head(100);
  EXPECT_TRUE((*map)->copy_to(0, head));
  EXPECT_EQ(head[0], 'a');
  // The rest of the first page reads as zeros; the pages after it are gone.
  std::vector<std::uint8_t> across(2 * kPage);
  EXPECT_FALSE((*map)->copy_to(kPage / 2, across));
  std::vector<std::uint8_t> last(10);
  EXPECT_FALSE((*map)->copy_to(2 * kPage + 5, last));

  // The thread goes on copying normally afterwards, also after the file grows back.
  EXPECT_TRUE((*map)->copy_to(0, head));
  ASSERT_EQ(::truncate(path.c_str(), 3 * kPage), 0);
  EXPECT_TRUE((*map)->copy_to(2 * kPage + 5, last));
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
