/*
 * Packs small zip files with Python, installs them over a prepared 3.2.2 installation and checks
 * what reaches the disk: file modes, the version folder and the `current` link. The installation
 * and the package must both exist before install_of runs, because it reads the package to fill in
 * its size and hash. Those two therefore match the file, and the outcome turns on the modes the
 * entries carry.
 */
#include "desktop/update/package_install.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/testing/update_feed.hpp"
#include "desktop/update/feed_transfer.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::desktop::update {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::TempDir;

// A package (Python's zipfile) of the given entries, each a name and the mode bits it carries.
fs::path package_of(const fs::path& folder, const std::vector<std::pair<std::string, int>>& entries) {
  const fs::path out = folder / "package.zip";
  // The script takes names and octal modes in turn after the output path. System 3 is Unix, which
  // puts the file's mode in the upper 16 bits of external_attr; 0o100000 marks a regular file.
  // Each entry's content is its own name.
  std::vector<std::string> arguments = {
      "-c",
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for name, mode in zip(sys.argv[2::2], sys.argv[3::2]):\n"
      "        info = zipfile.ZipInfo(name)\n"
      "        info.create_system = 3\n"
      "        info.external_attr = (0o100000 | int(mode, 8)) << 16\n"
      "        z.writestr(info, name)\n",
      out.string()};
  for (const auto& [name, mode] : entries) {
    arguments.push_back(name);
    // Octal, because the script reads it with int(mode, 8): 0700 is passed as "700", while its
    // decimal form "448" would be rejected for the digit 8.
    arguments.push_back(fmt::format("{:o}", mode));
  }
  testing::run_checked(TOLVANE_PYTHON, arguments);
  return out;
}

PackageInstall install_of(const fs::path& root, const fs::path& package) {
  const std::string bytes = read_file(package);
  return PackageInstall{
      .root = root,
      .version = "3.2.3",
      .package = package,
      .size = bytes.size(),
      .sha256 = sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size())),
      .program = "tolvane"};
}

// The mask drops the file type and keeps the set-id and sticky bits. A path that cannot be read
// gives 07777, which equals no expected mode, so a missing file fails the comparison.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

TEST(PackageInstall, FilesAreInstalledAsProgramsOrPlainFilesUnderTheUmaskWhateverModeTheyAsk) {
  TempDir home;
  const fs::path root = home / "install";
  testing::install_version(root, "3.2.2", {});
  const fs::path package = package_of(home.path(), {{"tolvane", 0700},
                                                     {"world-writable", 0777},
                                                     {"set-id", 06777},
                                                     {"unreadable", 0000},
                                                     {"group-writable", 0664}});
  // The umask belongs to the whole process, so it is changed for the install alone and put back
  // before the first ASSERT, which could leave the test early.
  const mode_t old_mask = ::umask(027);
  const auto installed = install_package(install_of(root, package));
  ::umask(old_mask);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const fs::path version = root / "versions" / "3.2.3";
  EXPECT_EQ(*installed, version / "tolvane");
  // An entry with execute bits ends as 0777 & ~027 = 0750, one without as 0666 & ~027 = 0640. So
  // 06777 loses its set-id bits and 0000 becomes readable.
  const std::pair<const char*, mode_t> expected[] = {{"tolvane", 0750},
                                                     {"world-writable", 0750},
                                                     {"set-id", 0750},
                                                     {"unreadable", 0640},
                                                     {"group-writable", 0640}};
  for (const auto& [name, mode] : expected) {
    EXPECT_EQ(mode_of(version / name), mode) << name;
  }
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/3.2.3"));
}

TEST(PackageInstall, APackageWhoseProgramIsNotMarkedExecutableIsRefusedAndCurrentStays) {
  // The trace prints these in decimal: 0644 shows as 420.
  for (const int program_mode : {0644, 0000}) {
    SCOPED_TRACE(program_mode);
    TempDir home;
    const fs::path root = home / "install";
    testing::install_version(root, "3.2.2", {});
    const fs::path package =
        package_of(home.path(), {{"tolvane", program_mode}, {"data", 0644}});
    const auto installed = install_package(install_of(root, package));
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().find("does not mark tolvane as a program"), std::string::npos)
        << installed.error();
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/3.2.2"));
    EXPECT_FALSE(fs::exists(root / "versions" / "3.2.3"));
    // Catches a leftover under any other name, such as a half-unpacked folder, which the check for
    // 3.2.3 would miss.
    for (const auto& entry : fs::directory_iterator(root / "versions")) {
      EXPECT_EQ(entry.path().filename(), "3.2.2");
    }
  }
}

}  // namespace
}  // namespace tolvane::desktop::update
