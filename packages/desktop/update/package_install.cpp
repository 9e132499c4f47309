/*
 * Turns a downloaded ZIP package into the version an installation runs. The package is checked in
 * memory and unpacked into a hidden folder, which is renamed to the version's folder; only then
 * does the `current` link move, and the manifest is written last. The link and manifest found at
 * the start are kept in a PreviousState, from which they are put back when the manifest cannot be
 * written or the new program cannot be started. The old program hands over its request as name and
 * value arguments, which are parsed back here. Waiting for that program to end is a separate call,
 * to be made before installing.
 */
#include "desktop/update/package_install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "desktop/update/feed_transfer.hpp"
#include "desktop/update/installation.hpp"
#include "desktop/update/release_feed.hpp"
#include "domain/vfs/range_source.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/logging/log.hpp"
#include "platform/process/spawn.hpp"
#include "platform/random/system_random.hpp"

namespace tolvane::desktop::update {
namespace {

namespace fs = std::filesystem;
using infrastructure::vfs::ArchiveEntry;
using platform::logging::log_error;
using platform::logging::log_info;

constexpr std::string_view kLogTarget = "tolvane_desktop::updater";
// Permission bits kept from an entry; set-user-id, set-group-id and sticky bits are not.
// A package says only whether a file is a program: what else its mode bits ask for (writable by
// all, set-id, not readable) is not applied.
constexpr mode_t kExecutableBits = 0111;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kFolderMode = 0755;
// A package larger than this is not read.
constexpr std::uint64_t kMaxPackageBytes = 4ull << 30;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A random suffix for temporary names beside the real ones.
std::string random_suffix() {
  // Six bytes give twelve hex digits. Without random bytes the process id still keeps two running
  // updaters apart.
  std::array<std::uint8_t, 6> bytes{};
  if (!platform::random::fill_random(bytes)) return std::to_string(::getpid());
  std::string out;
  for (const std::uint8_t byte : bytes) out += fmt::format("{:02x}", byte);
  return out;
}

// An entry's path split into components, or why it may not be unpacked.
std::expected<std::vector<std::string>, std::string> entry_components(const ArchiveEntry& entry) {
  const std::string& name = entry.name;
  if (name.empty()) return std::unexpected(std::string("package holds an entry without a name"));
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("package entry \"{}\" holds NUL", name));
  }
  // Appending an absolute path to a std::filesystem path replaces what was there, so such a name
  // would escape the target folder. Backslash roots and drive prefixes are refused as well, the
  // latter by any colon in second place: "a:b" fails too.
  if (name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':')) {
    return std::unexpected(fmt::format("package entry \"{}\" has an absolute path", name));
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    // Both kinds of slash separate, whatever the platform. "bin//./tool" gives "bin" and "tool";
    // "a/../b" is refused although it would stay inside.
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string part =
        name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") {
      return std::unexpected(fmt::format("package entry \"{}\" leads out of its folder", name));
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Reached by names such as "./", whose components were all dropped.
  if (parts.empty()) return std::unexpected(fmt::format("package entry \"{}\" names no file", name));
  if (entry.unix_mode && S_ISLNK(*entry.unix_mode)) {
    return std::unexpected(fmt::format("package entry \"{}\" is a symbolic link", name));
  }
  return parts;
}

// The file is open to its owner alone while it is written and gets its final mode at the end.
// fchmod does not apply the umask, which is why `installed_mode` takes it off beforehand. A
// failure can leave a partial file here; `install_package_keeping` removes it with the whole
// staging folder.
std::expected<void, std::string> write_entry_file(const fs::path& path, mode_t mode,
                                                  const std::vector<std::uint8_t>& bytes) {
  // O_EXCL and O_NOFOLLOW: a second entry of one name, or anything already there, is an error.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), system_text(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so `done` advances by what was taken; an
    // interrupted call is repeated from the same place.
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      const int saved = errno;
      ::close(fd);
      return std::unexpected(fmt::format("cannot write {}: {}", path.string(), system_text(saved)));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The content is forced to disk here, well before `current` can be pointed at this version.
  const bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // close may change errno, so it is saved first.
  const int saved = errno;
  ::close(fd);
  if (!ok) return std::unexpected(fmt::format("cannot finish {}: {}", path.string(), system_text(saved)));
  return {};
}

std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, std::string> read_package(
    const PackageInstall& install) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(install.package, error);
  if (error) {
    return std::unexpected(
        fmt::format("cannot read package {}: {}", install.package.string(), error.message()));
  }
  // The size is compared before anything is read, so a file of the wrong length costs neither
  // memory nor hashing.
  if (size != install.size) {
    return std::unexpected(fmt::format("package {} is {} bytes, the release list says {}",
                                       install.package.string(), size, install.size));
  }
  if (size > kMaxPackageBytes) {
    return std::unexpected(fmt::format("package {} is too large", install.package.string()));
  }
  // The vector is shared so that the range source can be built over the very bytes hashed below.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
  std::ifstream in(install.package, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  if (!in || in.gcount() != static_cast<std::streamsize>(size)) {
    return std::unexpected(fmt::format("cannot read package {}", install.package.string()));
  }
  // The bytes checked here are the bytes unpacked: the file is not read again.
  if (sha256_hex(*bytes) != install.sha256) {
    return std::unexpected(
        fmt::format("package {} does not match its SHA-256", install.package.string()));
  }
  return bytes;
}

// The mode a package entry is installed with: a program's or a plain file's, less the umask.
mode_t installed_mode(const ArchiveEntry& entry, mode_t umask) {
  const bool executable = entry.unix_mode && (*entry.unix_mode & kExecutableBits) != 0;
  // With a umask of 027 a program gets 0755 less 027, which is 0750, and a plain file gets 0640.
  return (executable ? kProgramMode : kFileMode) & ~umask;
}

// The process's umask, which only setting one can tell.
mode_t current_umask() {
  // The umask belongs to the whole process and is 022 between these two calls, so `unpack` asks
  // once for the package and not for each entry.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Unpacks every entry of the package under `folder`, which exists and is empty.
std::expected<void, std::string> unpack(const domain::vfs::RangeSource& source,
                                        const std::vector<ArchiveEntry>& entries,
                                        const fs::path& folder) {
  const mode_t umask = current_umask();
  std::vector<std::vector<std::string>> paths;
  // Every name is checked before the first file is written, so a bad last entry leaves the folder
  // empty.
  for (const ArchiveEntry& entry : entries) {
    auto parts = entry_components(entry);
    if (!parts) return std::unexpected(std::move(parts.error()));
    paths.push_back(std::move(*parts));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fs::path target = folder;
    for (const std::string& part : paths[i]) target /= part;
    const ArchiveEntry& entry = entries[i];
    // Either sign is enough: the archive's own folder flag or the Unix mode.
    const bool is_folder = entry.is_dir || (entry.unix_mode && S_ISDIR(*entry.unix_mode));
    std::error_code error;
    // A package need not list parent folders before their files, and a folder that already exists
    // is no error. Folders get the default mode less the umask, not the mode in their entry.
    fs::create_directories(is_folder ? target : target.parent_path(), error);
    if (error) {
      return std::unexpected(
          fmt::format("cannot create folder for {}: {}", entry.name, error.message()));
    }
    if (is_folder) continue;
    auto bytes = infrastructure::vfs::read_entry_direct(source, entry, std::nullopt, std::nullopt);
    if (!bytes) {
      return std::unexpected(
          fmt::format("cannot unpack {}: {}", entry.name, bytes.error().to_string()));
    }
    if (auto written = write_entry_file(target, installed_mode(entry, umask), *bytes); !written) {
      return written;
    }
  }
  return {};
}

// Points `<root>/current` at `target` (relative to the root) in one rename.
std::expected<void, std::string> point_current_at(const fs::path& root, const fs::path& target) {
  // A symbolic link cannot be changed in place, so a new one is made under a spare name and
  // renamed over the old. The rename replaces `current` itself and not the folder it leads to, and
  // at no moment is the link missing.
  const fs::path staged = root / fmt::format(".current-{}", random_suffix());
  std::error_code error;
  fs::create_symlink(target, staged, error);
  if (!error) fs::rename(staged, root / kCurrentLink, error);
  if (error) {
    fs::remove(staged);
    return std::unexpected(fmt::format("cannot switch {} to {}: {}",
                                       (root / kCurrentLink).string(), target.string(),
                                       error.message()));
  }
  return {};
}

// What `install_package` changed, to put back.
struct PreviousState {
  // None when there was no `current` link, in which case going back means removing the new one.
  std::optional<fs::path> current_target;
  InstallManifest manifest;
};

// Failures are only logged, as the caller already has an error to return. The manifest is put back
// even when the link could not be. The unpacked version folder is left alone.
void restore(const fs::path& root, const PreviousState& previous) {
  if (previous.current_target) {
    if (auto back = point_current_at(root, *previous.current_target); !back) {
      log_error(kLogTarget, "cannot switch back: {}", back.error());
    }
  } else {
    std::error_code error;
    fs::remove(root / kCurrentLink, error);
  }
  if (auto back = write_manifest(root, previous.manifest); !back) {
    log_error(kLogTarget, "cannot put the manifest back: {}", back.error());
  }
}

// Fills `previous` before anything on disk changes. A manifest that cannot be written is undone in
// here, so a caller needs `restore` only when a later step of its own fails after this succeeded.
std::expected<fs::path, std::string> install_package_keeping(const PackageInstall& install,
                                                             PreviousState& previous) {
  auto installation = locate_installation(install.root);
  if (!installation) return std::unexpected(installation.error().text);
  previous.manifest = installation->manifest;
  std::error_code error;
  const fs::path current = install.root / kCurrentLink;
  // symlink_status looks at the link itself, so a link whose folder is gone is still remembered.
  if (fs::is_symlink(fs::symlink_status(current, error))) previous.current_target = fs::read_symlink(current, error);

  auto bytes = read_package(install);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const domain::vfs::BytesRangeSource source(*bytes);
  auto entries = infrastructure::vfs::read_central_directory(source, install.package.string());
  if (!entries) {
    return std::unexpected(fmt::format("package {} is no ZIP archive: {}",
                                       install.package.string(), entries.error().to_string()));
  }

  const fs::path versions = install.root / kVersionsFolder;
  const fs::path relative_target = fs::path(kVersionsFolder) / install.version;
  // The version becomes a folder name, so it must pass the same test as a file name from the feed.
  // Refusing a leading dot also keeps it apart from the ".unpack-" folders.
  if (auto problem = file_name_problem(install.version)) {
    return std::unexpected(fmt::format("version \"{}\" has {}", install.version, *problem));
  }
  // Normalised, "versions/./1.3.0" equals "versions/1.3.0". Without this stop the remove_all
  // further down would delete the folder that `current` leads to.
  if (previous.current_target && previous.current_target->lexically_normal() == relative_target) {
    return std::unexpected(fmt::format("version {} is already current", install.version));
  }
  fs::create_directories(versions, error);
  // mkdtemp fills in the six X's in place, so it needs a writable string. Staging under `versions`
  // lets the finished folder take its final name by a plain rename. mkdtemp opens the folder to
  // its owner alone, hence the chmod that follows.
  std::string staging = (versions / fmt::format(".unpack-{}-XXXXXX", install.version)).string();
  if (::mkdtemp(staging.data()) == nullptr) {
    return std::unexpected(fmt::format("cannot create a folder under {}: {}", versions.string(),
                                       system_text(errno)));
  }
  const fs::path staging_folder = staging;
  // Failures between here and the rename go through this, so that no half-unpacked folder stays
  // behind.
  const auto give_up = [&](std::string text) -> std::expected<fs::path, std::string> {
    std::error_code ignored;
    fs::remove_all(staging_folder, ignored);
    return std::unexpected(std::move(text));
  };
  ::chmod(staging_folder.c_str(), kFolderMode);
  if (auto unpacked = unpack(source, *entries, staging_folder); !unpacked) {
    return give_up(std::move(unpacked.error()));
  }
  if (!fs::is_regular_file(staging_folder / install.program, error)) {
    return give_up(fmt::format("package {} holds no {}", install.package.string(),
                               install.program.string()));
  }
  struct stat program {};
  // This looks at the unpacked file and not at the entry, so it also catches a umask that took
  // away the owner's execute bit.
  if (::stat((staging_folder / install.program).c_str(), &program) != 0 ||
      (program.st_mode & S_IXUSR) == 0) {
    return give_up(fmt::format("package {} does not mark {} as a program",
                               install.package.string(), install.program.string()));
  }
  // A folder of this version left by an attempt that did not finish is replaced.
  const fs::path target = install.root / relative_target;
  // The result is not looked at: if something is left in the folder, the rename below fails on it
  // and sets `error` anew.
  fs::remove_all(target, error);
  fs::rename(staging_folder, target, error);
  if (error) return give_up(fmt::format("cannot move the unpacked version to {}: {}",
                                        target.string(), error.message()));
  // Until this call `current` still leads to the old version; the new one merely lies beside it.
  if (auto switched = point_current_at(install.root, relative_target); !switched) {
    return std::unexpected(std::move(switched.error()));
  }
  // The id, channel and staging id carry over; only the version changes.
  InstallManifest manifest = installation->manifest;
  manifest.version = install.version;
  if (auto written = write_manifest(install.root, manifest); !written) {
    restore(install.root, previous);
    return std::unexpected(fmt::format("cannot write the manifest: {}", written.error()));
  }
  // The path goes through the version folder and not through `current`, so a later switch of the
  // link does not alter its meaning.
  return target / install.program;
}

// Takes decimal digits only, without sign or blanks. For "12x" from_chars stops at the "x", so
// `end` is not the end of the text and the result is none; a number beyond 64 bits is caught by
// `error`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Names and values strictly alternate, which `parse_updater_arguments` relies on. A name added
// here must be added there too, since unknown ones are refused.
std::vector<std::string> updater_arguments(const PackageInstall& install, pid_t wait_for) {
  return {"--root",   install.root.string(),    "--version", install.version,
          "--package", install.package.string(), "--size",    std::to_string(install.size),
          "--sha256",  install.sha256,           "--program", install.program.string(),
          "--wait-pid", std::to_string(wait_for)};
}

std::expected<UpdaterCommand, std::string> parse_updater_arguments(
    const std::vector<std::string_view>& arguments) {
  UpdaterCommand command;
  // Zero is a number that can be given, so these flags, not the values, tell whether the two
  // numbers were there.
  bool seen_size = false;
  bool seen_pid = false;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string_view name = arguments[i];
    if (i + 1 >= arguments.size()) return std::unexpected(fmt::format("{} needs a value", name));
    // The value is taken whatever it looks like, so one that begins with "--" is not mistaken for
    // a name. Of a name given twice, the last value counts.
    const std::string_view value = arguments[i + 1];
    if (name == "--root") {
      command.install.root = value;
    } else if (name == "--version") {
      command.install.version = value;
    } else if (name == "--package") {
      command.install.package = value;
    } else if (name == "--sha256") {
      command.install.sha256 = value;
    } else if (name == "--program") {
      command.install.program = value;
    } else if (name == "--size" || name == "--wait-pid") {
      const auto number = parse_unsigned(value);
      if (!number) return std::unexpected(fmt::format("{} needs a number, not \"{}\"", name, value));
      if (name == "--size") {
        command.install.size = *number;
        seen_size = true;
      } else {
        command.wait_for = static_cast<pid_t>(*number);
        seen_pid = true;
      }
    } else {
      return std::unexpected(fmt::format("unknown argument \"{}\"", name));
    }
  }
  const PackageInstall& install = command.install;
  if (install.root.empty() || install.version.empty() || install.package.empty() ||
      install.sha256.empty() || install.program.empty() || !seen_size || !seen_pid) {
    return std::unexpected(std::string(
        "usage: tolvane-updater --root R --version V --package P --size N --sha256 H "
        "--program NAME --wait-pid PID"));
  }
  return command;
}

std::expected<void, std::string> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when its process ends. Unlike waitpid this also works for a process
  // that is not a child, and the descriptor keeps meaning the same process even if the id is used
  // again.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    // No such process means it has already ended, which is what the caller waits for.
    if (errno == ESRCH) return {};
    return std::unexpected(fmt::format("cannot watch process {}: {}", pid, system_text(errno)));
  }
  pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  if (ready <= 0) {
    return std::unexpected(
        fmt::format("process {} did not end within {} ms", pid, limit.count()));
  }
  return {};
}

// The previous state can be dropped here because nothing is left to fail once the install has
// succeeded.
std::expected<fs::path, std::string> install_package(const PackageInstall& install) {
  PreviousState previous;
  return install_package_keeping(install, previous);
}

// Keeps the previous state beyond the install, since a program that cannot be started is only
// noticed after the link and the manifest have changed.
std::expected<void, std::string> install_and_start(const PackageInstall& install) {
  PreviousState previous;
  auto program = install_package_keeping(install, previous);
  if (!program) {
    log_error(kLogTarget, "update {} not installed, the installed version stays: {}",
              install.version, program.error());
    return std::unexpected(std::move(program.error()));
  }
  log_info(kLogTarget, "installed {}, starting {}", install.version, program->string());
  auto started = platform::process::spawn(program->string(), {});
  if (!started) {
    const std::string text =
        fmt::format("cannot start {}: {}", program->string(), started.error().message());
    log_error(kLogTarget, "{}; switching back", text);
    // The new version's folder stays on disk; a later attempt at the same version replaces it.
    restore(install.root, previous);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace tolvane::desktop::update
