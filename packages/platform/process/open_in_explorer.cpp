/*
 * Shows a folder through xdg-open, either unwatched or watched for an early failure. Both public
 * functions go through start_explorer(), which checks the path and starts the program. The watched
 * one then polls the returned handle until the child ends or the time is up.
 */
#include "platform/process/open_in_explorer.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <system_error>

#include <fmt/format.h>

#include "platform/process/spawn.hpp"

namespace tolvane::platform::process {

namespace {

// xdg-open's status when no program it knows can open the argument.
constexpr int kNoMethodStatus = 3;
constexpr std::chrono::milliseconds kWatchStep{20};

using Kind = OpenFolderError::Kind;

std::expected<ChildProcess, OpenFolderError> start_explorer(std::string_view folder_path) {
  const std::string path(folder_path);
  struct stat info {};
  // stat() reads up to the first NUL, so a path with one inside would be checked as a different,
  // shorter path.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) {
    return std::unexpected(OpenFolderError{Kind::kPathMissing, {}});
  }
  std::error_code error;
  // Absolute, so that the one argument starts with '/' and no program can read it as an option.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(OpenFolderError{Kind::kCannotStart, error.message()});
  auto started = spawn("xdg-open", {absolute.string()});
  if (!started) {
    return std::unexpected(OpenFolderError{Kind::kCannotStart, started.error().message()});
  }
  return std::move(*started);
}

}  // namespace

std::string OpenFolderError::message() const {
  switch (kind) {
    case Kind::kPathMissing:
      return "Path does not exist";
    case Kind::kCannotStart:
      return fmt::format("Failed to open folder: {}", cause);
    case Kind::kNoProgram:
      return "Failed to open folder: no program to show folders is set up";
    case Kind::kProgramFailed:
      return fmt::format("Failed to open folder: xdg-open ended with status {}", cause);
  }
  // Reached only when kind holds a value outside the enumerators; the switch has no default.
  return "Failed to open folder";
}

std::expected<void, OpenFolderError> open_in_explorer(std::string_view folder_path) {
  auto started = start_explorer(folder_path);
  if (!started) return std::unexpected(std::move(started.error()));
  // The handle is dropped here, but the child runs on and its exit is still collected by the
  // reaper thread.
  return {};
}

std::expected<void, OpenFolderError> open_in_explorer_watched(std::string_view folder_path) {
  auto started = start_explorer(folder_path);
  if (!started) return std::unexpected(std::move(started.error()));
  // The steady clock keeps the watch its full length when the system time is changed. With 20 ms
  // steps, 1500 ms allow about 75 polls.
  const auto deadline = std::chrono::steady_clock::now() + kExplorerWatch;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const std::optional<ExitStatus> ended = started->try_wait()) {
      if (ended->success()) return {};
      // After death by a signal code is empty, and an empty optional never equals 3, so that case
      // falls through to kProgramFailed with "signal".
      if (ended->code == kNoMethodStatus) {
        return std::unexpected(OpenFolderError{Kind::kNoProgram, {}});
      }
      return std::unexpected(OpenFolderError{
          Kind::kProgramFailed, ended->code ? std::to_string(*ended->code) : "signal"});
    }
    std::this_thread::sleep_for(kWatchStep);
  }
  return {};
}

}  // namespace tolvane::platform::process
