/*
 * Loads and saves the settings file and works out the default paths. `load` reads the bytes under
 * a size limit, checks that they are UTF-8 and hands them to `parse_settings_json`; `save` runs
 * the other way, from `format_settings_json` to an atomic replacement of the file. Failures get a
 * prefix for the step that failed, followed by the cause.
 */
#include "persistence/settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "persistence/settings/settings_json.hpp"
#include "platform/files/atomic_replace.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/logging/init_logging.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::persistence::settings {
namespace {

// Far above any settings file the program writes; a larger file is not one of its own, and
// reading it whole would hold up start-up.
constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

// The checks use the open descriptor and not the path, so the file that is checked is the one that
// is read. Returns after a successful open close it, failures through `fail`.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO at the path must not hang start-up; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  // The message is built before this is called, so `close` cannot change the `errno` it is made
  // from.
  auto fail = [fd](std::string message) {
    ::close(fd);
    return std::unexpected(std::move(message));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::generic_category().message(errno));
  // Opening a directory for reading succeeds, so it has to be refused here; it gets the system's
  // own wording.
  if (S_ISDIR(st.st_mode)) return fail(std::generic_category().message(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("the path is not a regular file");
  const std::string too_large = fmt::format("the file is larger than {} bytes", kMaxSettingsFileSize);
  // A file of exactly 1048576 bytes is still accepted.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileSize) return fail(too_large);
  std::string bytes;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal that arrives before any data is no failure, so the read is repeated.
      if (errno == EINTR) continue;
      return fail(std::generic_category().message(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxSettingsFileSize) return fail(too_large);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

PathSettings PathSettings::defaults() {
  const std::filesystem::path base =
      platform::folders::local_app_data().value_or(".") / platform::folders::kProductFolder;
  // A native path may hold bytes that are not UTF-8, and `save` refuses such texts; the conversion
  // keeps the defaults storable.
  auto text = [](const std::filesystem::path& path) {
    return platform::text::to_utf8_lossy(path.native());
  };
  return PathSettings{
      .database = text(base / "tolvane.db"),
      .thumbnails = text(base / "thumbnails"),
      .logs = text(platform::logging::default_log_folder()),
  };
}

std::expected<Settings, std::string> Settings::load(std::string_view path) {
  auto bytes = read_whole_file(std::filesystem::path(path));
  if (!bytes) return std::unexpected(fmt::format("Failed to read settings: {}", bytes.error()));
  // Must come before parsing: the JSON reader copies non-ASCII bytes into the strings without
  // checking them.
  if (!platform::text::is_valid_utf8(*bytes)) {
    return std::unexpected("Failed to read settings: the file is not valid UTF-8");
  }
  auto settings = parse_settings_json(*bytes);
  if (!settings)
    return std::unexpected(fmt::format("Failed to parse settings: {}", settings.error()));
  return settings;
}

std::expected<void, std::string> Settings::save(std::string_view path) const {
  const std::filesystem::path file(path);
  // A bare name such as "settings.json" has no parent folder to create. Folders that already exist
  // are no error.
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("Failed to create directory: {}", ec.message()));
  }
  // The text is complete before the file is touched.
  auto text = format_settings_json(*this);
  if (!text) return std::unexpected(fmt::format("Failed to serialize settings: {}", text.error()));
  if (auto written = platform::files::replace_file_atomically(file, *text); !written) {
    return std::unexpected(fmt::format("Failed to write settings: {}", written.error()));
  }
  return {};
}

}  // namespace tolvane::persistence::settings
