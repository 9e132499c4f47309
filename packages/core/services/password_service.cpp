/*
 * Finds, tries and records the passwords of encrypted archives. `candidate_passwords` lists what
 * to try for an archive key, `remember_password` does the bookkeeping for a saved password, and
 * `unlock_interactive` asks the user through a registered handler until `try_password` succeeds or
 * the attempt ends. Typed passwords live in memory under the archive's URI text; saved ones live
 * in the repository and are linked to comics by id. Handlers, typed passwords and counted archives
 * each have their own mutex, and the tasks move their repository calls onto the blocking pool.
 */
#include "core/services/password_service.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/services/comic_location.hpp"
#include "domain/vfs/container_kind.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::core::services {

namespace {

using namespace tolvane::platform::logging;
using domain::entities::ArchivePassword;
using domain::entities::Comic;
using domain::entities::Source;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::runtime::spawn_blocking;
using platform::runtime::Task;

constexpr std::string_view kLogTarget = "tolvane_core::services::password_service";

// Folders that may wait in the check's breadth-first queue.
constexpr std::size_t kMaxQueuedFolders = 64;

// "/comics//" gives "/comics", and "/" gives an empty text, which still works as a prefix: the
// location is then "local:" and the target "local:/a.zip" continues with a slash.
std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The stored location of a source as archive keys spell it, without credentials.
std::string stored_location(const Source& source) {
  // A local source at "/comics/" gives "local:/comics"; a remote source's path is taken as it
  // stands, without a prefix.
  std::string location = is_remote_source(source.source_type) ? std::string() : std::string("local:");
  location += trim_trailing_slashes(source.path);
  return location;
}

// The first saved password whose text equals `password`.
std::optional<ArchivePassword> find_saved(std::vector<ArchivePassword> saved,
                                          std::string_view password) {
  // The list is taken by value, so the matching entry can be moved out of it.
  for (ArchivePassword& entry : saved) {
    if (entry.password == password) return std::move(entry);
  }
  return std::nullopt;
}

}  // namespace

// None both when the comic has no location and when its location is not a container, so callers
// can treat none as "no archive to unlock".
std::optional<VfsUri> comic_container_uri(const Source& source, const Comic& comic) {
  std::optional<VfsUri> uri = comic_location_uri(source, comic);
  if (!uri || !uri->is_container()) return std::nullopt;
  return uri;
}

// Two signs count: the archive asks for a password, or the error's cause is a wrong one.
// `unlock_interactive` prompts again on either, while `ensure_unlocked` looks only at the first.
bool is_wrong_password_error(const VfsError& error) {
  return error.kind() == VfsErrorKind::PasswordRequired ||
         error.cause() == domain::vfs::VfsErrorCause::WrongPassword;
}

// Only the address of `registry` is kept, so it must outlive the service.
PasswordService::PasswordService(
    std::shared_ptr<const persistence::repositories::ArchivePasswordRepository> repository,
    persistence::repositories::ComicRepository comics,
    persistence::repositories::SourceRepository sources, const domain::vfs::VfsRegistry& registry)
    : repository_(std::move(repository)),
      comics_(std::move(comics)),
      sources_(std::move(sources)),
      registry_(&registry) {}

void PasswordService::register_prompt_handler(std::string context,
                                              std::shared_ptr<PasswordPromptHandler> handler) {
  // Declared outside the locked block so that a last reference dies after the unlock. A handler's
  // destructor that called back into the service would otherwise wait for a mutex its own thread
  // holds.
  std::shared_ptr<PasswordPromptHandler> replaced;
  {
    std::unique_lock lock(handlers_mutex_);
    std::shared_ptr<PasswordPromptHandler>& slot = prompt_handlers_[std::move(context)];
    replaced = std::exchange(slot, std::move(handler));
  }
  // `replaced` is released here, outside the lock.
}

// Likeliest first: the password typed for this key, then the one linked to the comic, then the
// saved ones in the repository's order. A repository read that fails only shortens the list. Each
// text appears once, at its earliest place.
std::vector<std::string> PasswordService::candidate_passwords(std::string_view archive_key) {
  std::vector<std::string> candidates;
  if (std::optional<std::string> typed = typed_password(std::string(archive_key))) {
    candidates.push_back(std::move(*typed));
  }
  if (const std::optional<Comic> comic = find_comic_for_archive(archive_key);
      comic && comic->password_id) {
    auto linked = repository_->get(*comic->password_id);
    if (linked && *linked) candidates.push_back(std::move((*linked)->password));
  }
  if (auto saved = repository_->list()) {
    for (ArchivePassword& entry : *saved) candidates.push_back(std::move(entry.password));
  }
  std::vector<std::string> unique;
  // Needed for more than speed: `seen` holds views into the strings of `unique`, and a
  // reallocation would move those strings and leave the views dangling.
  unique.reserve(candidates.size());
  std::unordered_set<std::string_view> seen;
  for (std::string& candidate : candidates) {
    if (seen.contains(candidate)) continue;
    // Moved before the view is taken, so that `seen` refers to the string in its final place and
    // not to the emptied candidate.
    unique.push_back(std::move(candidate));
    seen.insert(unique.back());
  }
  return unique;
}

void PasswordService::remember_password(std::string_view archive_key, std::string_view password) {
  auto saved = repository_->list();
  if (!saved) return;
  const std::optional<ArchivePassword> match = find_saved(std::move(*saved), password);
  // An unsaved password leaves before the opening is marked as counted, so `save_or_link` can
  // still count that opening if the user chooses to save it.
  if (!match) return;
  // This runs inside every encrypted read and must stay silent: a failure to record or link
  // costs only the bookkeeping, never the read.
  if (first_use_in_opening(archive_key)) (void)repository_->record_use(match->id);
  const std::optional<Comic> comic = find_comic_for_archive(archive_key);
  // Skips the write when the link is already right, which is the usual case after the first read.
  if (!comic || comic->password_id == match->id) return;
  (void)comics_.set_password_id(comic->id, match->id);
}

namespace {

// One archive's key however it is named: its outermost file, without credentials.
std::string opening_key(std::string_view archive_key) {
  return domain::vfs::redact_uri_credentials(domain::vfs::outermost_container(archive_key));
}

}  // namespace

// Insertion and test are one step under the lock, so of several concurrent readers of one archive
// exactly one gets true. It stays false for the others until `end_opening` removes the key.
bool PasswordService::first_use_in_opening(std::string_view archive_key) const {
  std::lock_guard lock(counted_mutex_);
  return counted_archives_.insert(opening_key(archive_key)).second;
}

void PasswordService::end_opening(std::string_view archive_key) const {
  // The key is worked out before locking, which keeps the mutex held only for the erase.
  std::string key = opening_key(archive_key);
  std::lock_guard lock(counted_mutex_);
  counted_archives_.erase(key);
}

std::optional<Comic> PasswordService::find_comic_for_archive(std::string_view archive_key) const {
  const std::string target =
      domain::vfs::redact_uri_credentials(domain::vfs::outermost_container(archive_key));
  const std::vector<Source> sources = sources_.get_all_without_comic_counts();
  // A comic matches when its source's location, joined with its relative path, is the target.
  // That fixes the relative path per source, so one indexed lookup per source replaces reading
  // every comic of the library on each encrypted read.
  std::vector<Comic> matches;
  for (const Source& source : sources) {
    const std::string location = stored_location(source);
    std::string relative_path;
    // When the source's location is the archive itself, the relative path stays empty and the
    // lookup uses that.
    if (target != location) {
      // For the location "local:/comics", the target "local:/comics/a/b.zip" gives "a/b.zip". The
      // slash test turns away "local:/comics2/b.zip", which shares the prefix but lies in another
      // folder, and the size test turns away a target with nothing after the slash.
      if (target.size() <= location.size() + 1 || !target.starts_with(location) ||
          target[location.size()] != '/') {
        continue;
      }
      relative_path = target.substr(location.size() + 1);
    }
    if (auto comic = comics_.get_by_source_and_path(source.id, relative_path)) {
      matches.push_back(std::move(*comic));
    }
  }
  if (matches.empty()) return std::nullopt;
  // Several sources may cover the same file, one inside another; the comic with the smallest name
  // wins.
  const auto first =
      std::min_element(matches.begin(), matches.end(),
                       [](const Comic& a, const Comic& b) { return a.name < b.name; });
  const bool tied = std::count_if(matches.begin(), matches.end(), [&](const Comic& comic) {
                      return comic.name == first->name;
                    }) > 1;
  if (!tied) return std::move(*first);
  // Equal names in overlapping sources: the library's name order decides, as it lists them.
  std::unordered_map<std::string_view, const Source*> by_id;
  // The keys are views of the ids in `sources`, which must stay unchanged while the map is in use.
  for (const Source& source : sources) by_id.emplace(source.id, &source);
  for (Comic& comic : comics_.get_all()) {
    const auto found = by_id.find(comic.source_id);
    if (found == by_id.end()) continue;
    // Builds the full location the same way as the lookup above, so the comparison with `target`
    // holds for both. An empty relative path adds no slash.
    std::string location = stored_location(*found->second);
    if (!comic.relative_path.empty()) {
      location += '/';
      location += comic.relative_path;
    }
    if (location == target) return std::move(comic);
  }
  return std::nullopt;
}

// Tests the passwords by reading, since a listing proves little: formats such as ZIP can leave
// names readable without the password. Folders are walked breadth first, and the first image found
// decides the result. Without an image the first other entry is opened instead, and an archive
// with neither counts as a success.
Task<VfsResult<void>> PasswordService::try_password(VfsUri uri) const {
  std::deque<VfsUri> folders;
  folders.push_back(domain::vfs::container_root_uri(uri));
  std::optional<VfsUri> first_other;
  while (!folders.empty()) {
    VfsUri folder = std::move(folders.front());
    folders.pop_front();
    auto provider = registry_->get_provider(folder.scheme);
    if (!provider) co_return std::unexpected(provider.error());
    auto listing = (*provider)->list(std::move(folder));
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(listed.error());
    for (VfsUri& entry : *listed) {
      auto entry_provider = registry_->get_provider(entry.scheme);
      if (domain::vfs::is_image_uri(entry)) {
        // The provider is checked only where it is needed, so an entry without one ends the walk
        // only if it is an image.
        if (!entry_provider) co_return std::unexpected(entry_provider.error());
        auto opening = (*entry_provider)->open(std::move(entry));
        auto opened = co_await std::move(opening);
        if (!opened) co_return std::unexpected(opened.error());
        co_return VfsResult<void>{};
      }
      if (entry_provider) {
        auto asking = (*entry_provider)->metadata(entry);
        auto metadata = co_await std::move(asking);
        // An entry whose metadata cannot be read is treated as a file, not as a failure, and may
        // become the fallback.
        if (metadata && metadata->is_dir) {
          // Once 64 folders wait, further ones are skipped without an error, which bounds the
          // queue in an archive with very many folders.
          if (folders.size() < kMaxQueuedFolders) folders.push_back(std::move(entry));
          continue;
        }
      }
      // Only remembered, not opened: an image may still turn up in this folder or a later one.
      if (!first_other) first_other = std::move(entry);
    }
  }
  if (!first_other) co_return VfsResult<void>{};
  auto provider = registry_->get_provider(first_other->scheme);
  if (!provider) co_return std::unexpected(provider.error());
  auto opening = (*provider)->open(std::move(*first_other));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(opened.error());
  co_return VfsResult<void>{};
}

// True means that the archive still asks for a password, so the user has to be prompted. False
// covers everything else: no archive, a password already typed, a check that passed, and a check
// that failed for another reason.
Task<bool> PasswordService::ensure_unlocked(Comic comic) {
  // Capturing `comic` by reference works because the parameter is a copy in the coroutine's frame,
  // which stays alive while the job is awaited.
  auto find_archive = [this, &comic] { return archive_of(comic); };
  auto archive = co_await spawn_blocking(std::move(find_archive));
  if (!archive || !*archive) co_return false;
  // `unlock_interactive` takes back a typed password that its check refuses, so one found here
  // needs no second check.
  if (typed_password(archive->value().to_string())) co_return false;
  auto checking = try_password(std::move(archive->value()));
  const VfsResult<void> checked = co_await std::move(checking);
  co_return !checked && checked.error().kind() == VfsErrorKind::PasswordRequired;
}

// Gives true once the archive opened and the password was dealt with, and false when there is no
// handler, no archive, or the user cancelled the first prompt. Other endings are errors. The
// handler is held for the whole loop, so a replacement registered meanwhile takes effect only at
// the next call.
Task<std::expected<bool, std::string>> PasswordService::unlock_interactive(Comic comic,
                                                                           std::string context) {
  const std::shared_ptr<PasswordPromptHandler> handler = prompt_handler(context);
  if (!handler) {
    log_warn(kLogTarget, "No password prompt handler for window {}", context);
    co_return false;
  }
  auto find_archive = [this, &comic] { return archive_of(comic); };
  auto archive = co_await spawn_blocking(std::move(find_archive));
  if (!archive) co_return std::unexpected(archive.error().message);
  if (!*archive) co_return false;
  const VfsUri uri = std::move(archive->value());
  const std::string key = uri.to_string();

  std::optional<std::string> previous_error;
  while (true) {
    std::optional<PasswordAnswer> answer;
    if (!previous_error) {
      auto asking = handler->prompt(comic.id, comic.name, context);
      answer = co_await std::move(asking);
    } else {
      auto asking = handler->prompt_with_error(comic.id, comic.name, context, *previous_error);
      answer = co_await std::move(asking);
    }
    if (!answer) {
      // Cancelling after a refused password reports that refusal, not a plain false, so the caller
      // can tell the two apart.
      if (!previous_error) co_return false;
      co_return std::unexpected(std::move(*previous_error));
    }
    // Stored before the check, because `candidate_passwords` puts it first for this key only once
    // it is in the map.
    set_typed_password(key, answer->password);
    auto checking = try_password(uri);
    const VfsResult<void> checked = co_await std::move(checking);
    if (!checked) {
      // Removed on any failure, so that a password that did not open the archive is neither
      // offered again nor taken by `ensure_unlocked` as an answer.
      remove_typed_password(key);
      // Only a refused password asks again: an unreadable archive would otherwise look like a
      // wrong password to the user, prompt after prompt.
      if (!is_wrong_password_error(checked.error())) {
        co_return std::unexpected(checked.error().to_string());
      }
      previous_error = std::string(kWrongPasswordText);
      continue;
    }
    // The captured locals live in this frame until the awaited job ends. From here on the typed
    // password stays, even if saving or linking fails.
    auto finish = [this, &comic, &answer, &key] { return save_or_link(comic, *answer, key); };
    auto finished = co_await spawn_blocking(std::move(finish));
    if (!finished) co_return std::unexpected(finished.error().message);
    if (!*finished) co_return std::unexpected(finished->error());
    co_return true;
  }
}

std::optional<std::string> PasswordService::typed_password(const std::string& key) const {
  std::shared_lock lock(typed_mutex_);
  const auto found = typed_passwords_.find(key);
  if (found == typed_passwords_.end()) return std::nullopt;
  // Returned as a copy, since another task may replace or erase the entry as soon as the lock is
  // gone.
  return found->second;
}

void PasswordService::set_typed_password(const std::string& key, std::string password) {
  std::unique_lock lock(typed_mutex_);
  typed_passwords_.insert_or_assign(key, std::move(password));
}

void PasswordService::remove_typed_password(const std::string& key) {
  std::unique_lock lock(typed_mutex_);
  typed_passwords_.erase(key);
}

std::shared_ptr<PasswordPromptHandler> PasswordService::prompt_handler(
    const std::string& context) const {
  std::shared_lock lock(handlers_mutex_);
  const auto found = prompt_handlers_.find(context);
  // The returned reference keeps the handler alive through a prompt even if another one is
  // registered for the window. A null handler registered earlier reads the same as none.
  return found == prompt_handlers_.end() ? nullptr : found->second;
}

std::optional<VfsUri> PasswordService::archive_of(const Comic& comic) const {
  const std::optional<Source> source = sources_.get_by_id(comic.source_id);
  if (!source) return std::nullopt;
  return comic_container_uri(*source, comic);
}

std::expected<void, std::string> PasswordService::save_or_link(const Comic& comic,
                                                               const PasswordAnswer& answer,
                                                               std::string_view archive_key) const {
  auto saved = repository_->list();
  if (!saved) return std::unexpected(std::move(saved.error()));
  // A password that is already saved is linked whether or not the box was ticked; the box matters
  // only for a new one.
  std::optional<ArchivePassword> match = find_saved(std::move(*saved), answer.password);
  if (!match) {
    // Nothing is stored, and that is a success: the typed password alone keeps the archive
    // readable.
    if (!answer.save_to_library) return {};
    ArchivePassword created = ArchivePassword::create(comic.name, answer.password);
    if (auto added = repository_->add(created); !added) return std::unexpected(added.error());
    // Moved only after `add` succeeded; the link below needs the id of the entry just added.
    match = std::move(created);
  }
  // Unlike in `remember_password`, a failed link is reported here, because the user is waiting for
  // the result.
  if (auto linked = comics_.set_password_id(comic.id, match->id); !linked) {
    return std::unexpected(linked.error());
  }
  // The use count is bookkeeping; the archive is unlocked and linked either way. The check's
  // read has counted this opening already when the password was saved before.
  if (first_use_in_opening(archive_key)) (void)repository_->record_use(match->id);
  return {};
}

}  // namespace tolvane::core::services
