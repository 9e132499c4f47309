#pragma once

// The updater's work: a downloaded package becomes the installation's current version, or the
// installation is left as it was.
//
// Blocking file work; run by the updater process once the program it replaces has ended.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::desktop::update {

// What the program tells the updater, on its command line.
struct PackageInstall {
  std::filesystem::path root;
  std::string version;
  std::filesystem::path package;
  std::uint64_t size = 0;
  // Lower-case hex.
  std::string sha256;
  // The program to start, relative to the version folder.
  std::filesystem::path program;
};

// The updater's arguments for `install`, after the program name, with the process to wait for.
[[nodiscard]] std::vector<std::string> updater_arguments(const PackageInstall& install,
                                                         pid_t wait_for);

// Parses what `updater_arguments` wrote. Fails with a text naming the bad or missing argument.
struct UpdaterCommand {
  PackageInstall install;
  pid_t wait_for = 0;
};
[[nodiscard]] std::expected<UpdaterCommand, std::string> parse_updater_arguments(
    const std::vector<std::string_view>& arguments);

// Waits until process `pid` has ended; fails after `limit`.
[[nodiscard]] std::expected<void, std::string> wait_for_exit(pid_t pid,
                                                             std::chrono::milliseconds limit);

// Reads the package whole and checks its size and SHA-256 again; unpacks it into a temporary
// folder under `versions/` (absolute names, ".." components and symbolic-link entries refused,
// each file 0755 when the package marks it executable, else 0644, less the umask); refuses a
// package whose program is not marked executable; renames it to
// `versions/<version>`; points `current` at it and writes the manifest's new version. Any
// failure removes what was unpacked and puts `current` and the manifest back. Gives the path of
// the new version's program.
[[nodiscard]] std::expected<std::filesystem::path, std::string> install_package(
    const PackageInstall& install);

// `install_package`, then starts the new version's program without arguments. When it cannot be
// started the installation is switched back. Logs each step's outcome.
[[nodiscard]] std::expected<void, std::string> install_and_start(const PackageInstall& install);

}  // namespace tolvane::desktop::update
