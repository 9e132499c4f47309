/*
 * Tests reading the machine id from a list of candidate files. Candidates are tried in order, and
 * those that are absent or hold something else are passed over until one gives an id. If none
 * does, the error tells what was wrong with them.
 */
#include "platform/machine/machine_id.hpp"

#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"

namespace tolvane::platform::machine {
namespace {

using ::testing::HasSubstr;

constexpr const char* kId = "3d1219c7c4c5404aaa1f6d2a48adfda4";

TEST(MachineId, FirstValidCandidateWins) {
  testing::TempDir dir;
  auto write = [&](const char* name, std::string_view text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before anything reads it.
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
  };
  const auto missing = dir.path() / "missing";
  const auto early_boot = write("early", "uninitialized\n");
  const auto empty = write("empty", "");
  // The right digits in upper case do not count as an id.
  const auto upper = write("upper", "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n");
  const auto good = write("good", std::string(kId) + "\n");
  // No line break at the end, which must be accepted too.
  const auto bare = write("bare", "00112233445566778899aabbccddeeff");

  std::vector<std::filesystem::path> order{missing, early_boot, empty, upper, good, bare};
  auto id = read_machine_id(order);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, kId);

  std::vector<std::filesystem::path> only_bare{bare};
  EXPECT_EQ(read_machine_id(only_bare).value_or(""), "00112233445566778899aabbccddeeff");

  std::vector<std::filesystem::path> none{missing, early_boot, empty, upper};
  auto failure = read_machine_id(none);
  ASSERT_FALSE(failure);
  EXPECT_THAT(failure.error(), HasSubstr("missing"));
  EXPECT_THAT(failure.error(), HasSubstr("holds no machine id"));
}

// Reads the real system, so it needs a host that has a machine id.
TEST(MachineId, ThisMachineHasOne) {
  auto id = machine_id();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size(), 32u);
}

}  // namespace
}  // namespace tolvane::platform::machine
