/*
 * Finds the installation that the updater works on and reads or writes its manifest. The root is
 * either given or derived from the running program's own path; the manifest below it is then read,
 * and root, program name and manifest are returned together. One table of members drives both
 * reading and writing, so the two cannot disagree about a key. A copy that is not laid out for
 * updates is reported as not_installed, other trouble as failed.
 */
#include "desktop/update/installation.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files/atomic_replace.hpp"

namespace tolvane::desktop::update {
namespace {

namespace fs = std::filesystem;

// The manifest's members, in the order they are written.
struct ManifestField {
  const char* key;
  std::string InstallManifest::*field;
};
// Reading demands each key listed here as text, so a member added to the table is at once required
// of manifests already on disk.
constexpr ManifestField kManifestFields[] = {
    {"id", &InstallManifest::id},
    {"channel", &InstallManifest::channel},
    {"version", &InstallManifest::version},
    {"stagingId", &InstallManifest::staging_id},
};

std::expected<InstallManifest, UpdateError> read_manifest(const fs::path& file) {
  std::error_code error;
  // A path whose status cannot be read also counts as absent here.
  if (!fs::exists(file, error)) {
    return std::unexpected(UpdateError::not_installed(
        fmt::format("this copy is not installed for updates: no installation manifest at {}",
                    file.string())));
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // An empty file passes this test, because the insertion above then sets the failure flag on
  // `text` and not on `in`; it is refused below as not JSON.
  if (!in) {
    return std::unexpected(UpdateError::failed(
        fmt::format("installation manifest {} cannot be read", file.string())));
  }
  const auto malformed = [&](std::string_view why) {
    return std::unexpected(UpdateError::failed(
        fmt::format("installation manifest {} is malformed: {}", file.string(), why)));
  };
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded()) return malformed("not JSON");
  if (!json.is_object()) return malformed("not a JSON object");
  InstallManifest manifest;
  for (const ManifestField& field : kManifestFields) {
    const auto member = json.find(field.key);
    if (member == json.end() || !member->is_string()) {
      return malformed(fmt::format("no text \"{}\"", field.key));
    }
    manifest.*field.field = member->get<std::string>();
  }
  // "stagingId" must be present but, unlike these three, may be empty.
  if (manifest.id.empty() || manifest.channel.empty() || manifest.version.empty()) {
    return malformed("an empty \"id\", \"channel\" or \"version\"");
  }
  return manifest;
}

}  // namespace

std::expected<Installation, UpdateError> locate_installation(
    const std::optional<fs::path>& root) {
  std::error_code error;
  // The kernel gives the program's real path, so a start through the `current` link still shows
  // the version folder.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        UpdateError::failed(fmt::format("cannot find the running program: {}", error.message())));
  }
  Installation installation;
  installation.program = program.filename();
  // A given root is taken as it is; the running program need not lie below it.
  if (root) {
    installation.root = *root;
  } else {
    const fs::path version_folder = program.parent_path();
    // For /opt/app/versions/1.2.0/tolvane the version folder is /opt/app/versions/1.2.0, its
    // parent is named "versions", and the root becomes /opt/app.
    if (version_folder.parent_path().filename() != kVersionsFolder) {
      return std::unexpected(UpdateError::not_installed(fmt::format(
          "this copy is not installed for updates: {} does not run from an installation's "
          "versions folder",
          program.string())));
    }
    installation.root = version_folder.parent_path().parent_path();
  }
  auto manifest = read_manifest(installation.root / kManifestFileName);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  installation.manifest = std::move(*manifest);
  return installation;
}

std::string manifest_json(const InstallManifest& manifest) {
  // The ordered kind keeps the table's order; the library's plain object would sort the keys.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const ManifestField& field : kManifestFields) json[field.key] = manifest.*field.field;
  return json.dump(2) + "\n";
}

std::expected<void, std::string> write_manifest(const fs::path& root,
                                                const InstallManifest& manifest) {
  return platform::files::replace_file_atomically(root / kManifestFileName,
                                                  manifest_json(manifest));
}

}  // namespace tolvane::desktop::update
