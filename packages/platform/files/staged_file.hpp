#pragma once

// `StagedFile`: a new file written under a hidden temporary name in the folder it is meant for,
// which takes its own name only once it is complete and on disk, and never in place of a file
// that already has that name. Until then nobody sees a partial file under the real name (a scan
// skips names that begin with "."), and a file given up on leaves nothing behind.
//
// Used by one thread at a time. Every call blocks on file I/O.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tolvane::platform::files {

class StagedFile {
 public:
  // Creates "{hidden_prefix}{random}.part" in `folder` (which must exist) with the usual mode of
  // a new file (0666 less the umask). Fails with the system's error text.
  [[nodiscard]] static std::expected<StagedFile, std::string> create(
      const std::filesystem::path& folder, std::string_view hidden_prefix);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the temporary file unless it was published.
  ~StagedFile();

  // Appends `bytes`. Fails with the system's error text ("No space left on device", ...).
  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);

  // Flushes the contents to disk, then gives the file the first name `name_for(0)`,
  // `name_for(1)`, ... that no entry of the folder has, trying at most `attempts` names; the
  // claim is atomic, so two publishers never get one name and no existing file is replaced.
  // Gives the name taken. Fails with the system's error text (EEXIST's when every name tried
  // was taken); the temporary file is then still there, and goes with the object.
  [[nodiscard]] std::expected<std::string, std::string> publish(
      const std::function<std::string(unsigned attempt)>& name_for, unsigned attempts);

  [[nodiscard]] const std::filesystem::path& temporary_path() const { return temporary_path_; }

 private:
  friend class StagedFileSet;

  StagedFile(std::filesystem::path folder, std::filesystem::path temporary_path, int descriptor)
      : folder_(std::move(folder)),
        temporary_path_(std::move(temporary_path)),
        descriptor_(descriptor) {}

  std::filesystem::path folder_;
  std::filesystem::path temporary_path_;
  int descriptor_ = -1;
  bool published_ = false;
  // Ends the file's entry in the set that made it, if one did, once the file is gone.
  std::shared_ptr<void> membership_;
};

// The staged files that one writer (a service, across its runs) has made and not finished yet.
// What a writer that was killed left has no object any more: the writer removes it by its
// prefix, whatever its age, and leaves alone what it is still writing. Thread-safe; copies share
// the set.
class StagedFileSet {
 public:
  // `StagedFile::create`, the file in the set until its object goes.
  [[nodiscard]] std::expected<StagedFile, std::string> create(const std::filesystem::path& folder,
                                                              std::string_view hidden_prefix) const;

  // Removes the files "{hidden_prefix}*.part" of `folder` that are regular files (not links)
  // owned by this user and not in the set. Entries that cannot be examined, and a folder that
  // cannot be read, are left alone. Gives how many files were removed. Blocks on the folder.
  std::size_t remove_left_over(const std::filesystem::path& folder,
                               std::string_view hidden_prefix) const;

 private:
  struct Live {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
  };
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
};

}  // namespace tolvane::platform::files
