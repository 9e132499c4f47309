#pragma once

// `PasswordService`: the passwords of encrypted archives. One shared object in two roles:
// - the registry's `ArchivePasswordResolver`: archive readers ask it for candidate passwords
//   (the one typed for the archive in this run, the saved one linked to its comic, then every
//   saved one) and tell it which one worked, which links the saved password to the comic and
//   records one use of it per opening of the archive (a reader's, from opening to closing; a
//   scan's cover of it), however many pages are read;
// - the `ArchiveUnlocker` of the reader and the scanner: it tells whether a comic's archive is
//   locked and asks the user for a password through the prompt handler of the asking window.
//
// Typed passwords live only in memory, keyed by the archive key (the archive's URI text,
// credentials included), until the process ends; they are never logged or shown. Each of the two
// maps has its own reader-writer lock, held for one lookup, insertion or removal only: never
// while a prompt is awaited, an archive is read or a repository is called.
//
// Must outlive every task started on it (the service container keeps it for the whole process).

#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/services/archive_unlocker.hpp"
#include "core/services/password_prompt_handler.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "domain/vfs/archive_password_resolver.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/source_repository.hpp"

namespace tolvane::core::services {

// The retry text handed to the prompt after a typed password did not open the archive (the prompt
// words it in the UI language), and the failure of an unlock cancelled after it.
inline constexpr std::string_view kWrongPasswordText = "Wrong password: the archive did not unlock";

// The archive file of a comic: the source's connection text (credentials included) with the
// relative path appended, parsed for remote kinds and taken as a local path otherwise. None when
// that location is no container file (zip, cbz, pdf, epub, mobi) or does not parse.
[[nodiscard]] std::optional<domain::vfs::VfsUri> comic_container_uri(
    const domain::entities::Source& source, const domain::entities::Comic& comic);

// Whether a failed check means that the password was wrong: no candidate opened the archive
// (PasswordRequired), or the reader gave the failure the `WrongPassword` cause (a refused
// password, or decrypted data failing its check after one). Other failures (damaged data, I/O,
// network, a missing file) are not.
[[nodiscard]] bool is_wrong_password_error(const domain::vfs::VfsError& error);

class PasswordService final : public domain::vfs::ArchivePasswordResolver, public ArchiveUnlocker {
 public:
  // Both maps empty. `registry` is where `try_password` reads archives: the process's registry
  // in the program, one of their own in tests. It must outlive the service; it is not owned,
  // since the registry holds the service as its resolver.
  PasswordService(
      std::shared_ptr<const persistence::repositories::ArchivePasswordRepository> repository,
      persistence::repositories::ComicRepository comics,
      persistence::repositories::SourceRepository sources,
      const domain::vfs::VfsRegistry& registry = *domain::vfs::VfsRegistry::global());

  // The saved passwords' repository the service reads and records uses in; the password library
  // page lists and edits through it.
  [[nodiscard]] const std::shared_ptr<const persistence::repositories::ArchivePasswordRepository>&
  repository() const noexcept {
    return repository_;
  }

  // Replaces the handler of `context`. Any thread.
  void register_prompt_handler(std::string context, std::shared_ptr<PasswordPromptHandler> handler);

  // Blocking (database, cipher), called on the threads that read archives. Never fail: a
  // repository failure shortens the list or ends the remembering silently; nothing is logged.
  [[nodiscard]] std::vector<std::string> candidate_passwords(std::string_view archive_key) override;
  void remember_password(std::string_view archive_key, std::string_view password) override;

  // Ends the opening of the archive of `archive_key` (its URI text or an entry's): the next read
  // that a saved password opens counts as a use again. Any thread; does not block.
  void end_opening(std::string_view archive_key) const;

  // The library's comic whose archive holds `archive_key` (a member URI maps to its outermost
  // archive file): the first by name whose source's stored path and relative path give the key
  // without its credentials. Blocking.
  [[nodiscard]] std::optional<domain::entities::Comic> find_comic_for_archive(
      std::string_view archive_key) const;

  // Reads the archive at `uri` as far as one entry, the first image in breadth-first order (else
  // the first other file), with the passwords known now. Fails with that read's error, or the
  // listing's; PasswordRequired when no known password opens the entry. A task.
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<void>> try_password(
      domain::vfs::VfsUri uri) const;

  [[nodiscard]] platform::runtime::Task<bool> ensure_unlocked(
      domain::entities::Comic comic) override;
  // Without a handler for `context`, logs a warning and gives false without asking.
  [[nodiscard]] platform::runtime::Task<std::expected<bool, std::string>> unlock_interactive(
      domain::entities::Comic comic, std::string context) override;

 private:
  [[nodiscard]] std::optional<std::string> typed_password(const std::string& key) const;
  void set_typed_password(const std::string& key, std::string password);
  void remove_typed_password(const std::string& key);
  [[nodiscard]] std::shared_ptr<PasswordPromptHandler> prompt_handler(
      const std::string& context) const;
  // The archive of the comic's source, blocking; none without source or archive.
  [[nodiscard]] std::optional<domain::vfs::VfsUri> archive_of(
      const domain::entities::Comic& comic) const;
  // After a check passed: links the saved password equal to the typed one (saving it first when
  // asked) and records its use. Blocking.
  [[nodiscard]] std::expected<void, std::string> save_or_link(const domain::entities::Comic& comic,
                                                              const PasswordAnswer& answer,
                                                              std::string_view archive_key) const;
  // True once per opening of the archive of `archive_key`: the use to record.
  [[nodiscard]] bool first_use_in_opening(std::string_view archive_key) const;

  std::shared_ptr<const persistence::repositories::ArchivePasswordRepository> repository_;
  persistence::repositories::ComicRepository comics_;
  persistence::repositories::SourceRepository sources_;
  const domain::vfs::VfsRegistry* registry_;

  mutable std::shared_mutex handlers_mutex_;
  std::unordered_map<std::string, std::shared_ptr<PasswordPromptHandler>> prompt_handlers_;
  mutable std::shared_mutex typed_mutex_;
  std::unordered_map<std::string, std::string> typed_passwords_;
  // The archives (outermost, without credentials) whose opening has counted its use.
  mutable std::mutex counted_mutex_;
  mutable std::unordered_set<std::string> counted_archives_;
};

}  // namespace tolvane::core::services
