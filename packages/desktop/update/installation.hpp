#pragma once

// An installation of the program as the updater lays it out:
//
//   <root>/manifest.json        the app id, release channel, installed version, staging id
//   <root>/versions/<version>/  one folder per unpacked version, the program inside it
//   <root>/current              a symbolic link to "versions/<version>", the one that runs
//   <root>/packages/            downloaded, verified packages, by their file names
//
// Every call blocks on file I/O; any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/update/update_error.hpp"

namespace tolvane::desktop::update {

inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kVersionsFolder = "versions";
inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kPackagesFolder = "packages";

struct InstallManifest {
  std::string id;
  std::string channel;
  std::string version;
  std::string staging_id;
};

struct Installation {
  std::filesystem::path root;
  InstallManifest manifest;
  // The running program, relative to its version folder ("tolvane").
  std::filesystem::path program;

  [[nodiscard]] std::filesystem::path versions_folder() const { return root / kVersionsFolder; }
  [[nodiscard]] std::filesystem::path packages_folder() const { return root / kPackagesFolder; }
};

// The installation at `root`, or (none given) the one the running program belongs to: the
// program must run from `<root>/versions/<version>/`. Not installed: no such folder, or no
// manifest. Failed: a manifest that does not parse ("installation manifest {path} is malformed:
// ...") or lacks a field.
[[nodiscard]] std::expected<Installation, UpdateError> locate_installation(
    const std::optional<std::filesystem::path>& root);

// The manifest's JSON text.
[[nodiscard]] std::string manifest_json(const InstallManifest& manifest);

// Replaces `<root>/manifest.json` atomically. Fails with the system's text.
[[nodiscard]] std::expected<void, std::string> write_manifest(const std::filesystem::path& root,
                                                              const InstallManifest& manifest);

}  // namespace tolvane::desktop::update
