// Fuzzes what the self-update takes from its feed. An input whose first byte is even is a
// release list: parsed, and its newest full release chosen. An odd one is a package, the rest
// of the input being the ZIP archive, installed into an installation of its own with the size
// and SHA-256 it has. Beyond not crashing: a chosen release is newer than the installed one and
// names a plain file; an install writes nothing outside the installation, leaves no link but
// `current`, and makes `current` name the new version exactly when it succeeds.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "desktop/update/feed_transfer.hpp"
#include "desktop/update/installation.hpp"
#include "desktop/update/package_install.hpp"
#include "desktop/update/release_feed.hpp"
#include "desktop/update/semantic_version.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::desktop::update;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "update_fuzz: %s\n", what);
  std::abort();
}

void check_release_list(std::string_view body) {
  const auto records = parse_release_list(body);
  if (!records) return;
  const SemanticVersion installed = *SemanticVersion::parse("1.2.3");
  const auto newest = newest_full_release(*records, installed);
  if (!newest || !*newest) return;
  const auto version = SemanticVersion::parse((*newest)->version);
  if (!version || !(*version > installed)) fail("a release not newer than the installed one");
  if (file_name_problem((*newest)->file_name)) fail("a release whose file name is not plain");
}

// A folder of its own for the whole run: `root` is the installation, `outside` must stay empty.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "update-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("no scratch folder");
    return fs::path(pattern);
  }();
  return folder;
}

void check_package(std::string_view archive) {
  const fs::path root = scratch() / "root";
  const fs::path outside = scratch() / "outside";
  fs::remove_all(root);
  fs::remove_all(outside);
  fs::create_directories(root / kVersionsFolder / "1.2.3");
  fs::create_directories(outside);
  if (!write_manifest(root, {"app.tolvane.Tolvane", "stable", "1.2.3", ""})) fail("no manifest");
  fs::create_directory_symlink(fs::path(kVersionsFolder) / "1.2.3", root / kCurrentLink);
  const fs::path package = scratch() / "package.zip";
  std::ofstream(package, std::ios::binary | std::ios::trunc)
      .write(archive.data(), static_cast<std::streamsize>(archive.size()));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive.data());
  const PackageInstall install{root, "2.0.0", package, archive.size(),
                               sha256_hex(std::span(bytes, archive.size())), "tolvane"};

  const auto installed = install_package(install);
  if (!fs::is_empty(outside)) fail("an entry was written outside the installation");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() && entry.path() != root / kCurrentLink) fail("a link was unpacked");
  }
  const fs::path current = fs::read_symlink(root / kCurrentLink);
  const fs::path expected = fs::path(kVersionsFolder) / (installed ? "2.0.0" : "1.2.3");
  if (current != expected) fail("current names another version than the outcome says");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    check_release_list(rest);
  } else {
    check_package(rest);
  }
  return 0;
}
