/*
 * Stores sources in SQLite and converts between table rows and Source records, sealing the
 * password on the way in and opening it on the way out. Reads go through list or get_one, which
 * take the connection lock once, map rows with source_from_row and, if asked, count each source's
 * comics under the same lock. add and update first work out the password text to store, then write
 * and hand the outcome to raising_revision. A password that cannot be decrypted travels in
 * undecryptable_password, so that saving the record puts the same text back.
 */
#include "persistence/repositories/source_repository.hpp"

#include <utility>

#include "persistence/database/writes.hpp"
#include "persistence/result.hpp"
#include "platform/logging/log.hpp"
#include "platform/text/base64.hpp"

namespace tolvane::persistence::repositories {
namespace {

using namespace tolvane::platform::logging;
using database::Connection;
using database::Row;
using domain::entities::Source;
using domain::entities::SourceType;

constexpr std::string_view kLogTarget = "tolvane_persistence::repositories::source_repo";

// The four SELECTs list the same twelve columns in the same order, because source_from_row reads
// them by position; a change to one must be made in all of them and in the mapper.
constexpr std::string_view kSelectAll =
    "SELECT id, name, path, added_time, last_scan_time, is_enabled, source_type, username, "
    "password, domain, port, security_bookmark FROM sources ORDER BY name";
constexpr std::string_view kSelectEnabled =
    "SELECT id, name, path, added_time, last_scan_time, is_enabled, source_type, username, "
    "password, domain, port, security_bookmark FROM sources WHERE is_enabled = 1 ORDER BY name";
constexpr std::string_view kSelectById =
    "SELECT id, name, path, added_time, last_scan_time, is_enabled, source_type, username, "
    "password, domain, port, security_bookmark FROM sources WHERE id = ?1";
constexpr std::string_view kSelectByPath =
    "SELECT id, name, path, added_time, last_scan_time, is_enabled, source_type, username, "
    "password, domain, port, security_bookmark FROM sources WHERE path = ?1";
constexpr std::string_view kInsert =
    "INSERT INTO sources (id, name, path, added_time, last_scan_time, is_enabled, source_type, "
    "username, password, domain, port, security_bookmark)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// added_time and security_bookmark are not in the SET list, so an update leaves their stored
// values alone whatever the record holds.
constexpr std::string_view kUpdate =
    "UPDATE sources SET name = ?2, path = ?3, last_scan_time = ?4, is_enabled = ?5, "
    "source_type = ?6, username = ?7, password = ?8, domain = ?9, port = ?10 WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM sources WHERE id = ?1";
constexpr std::string_view kCountComics = "SELECT COUNT(*) FROM comics WHERE source_id = ?1";

// The password as a record holds it, from the text stored in the `password` column.
void open_password(const domain::secrets::PasswordCipher& cipher, std::optional<std::string> stored,
                   Source& source) {
  // A NULL column means no password is set, and both password fields stay empty.
  if (!stored) return;
  auto bytes = platform::text::base64_decode(*stored);
  // Text that is not base64, or that decodes to fewer bytes than sealing alone adds, cannot be a
  // sealed password. It is taken as the password itself, and the next update of the record stores
  // it sealed.
  if (!bytes || bytes->size() < domain::secrets::kSealedOverhead) {
    source.password = std::move(stored);
    return;
  }
  auto password = cipher.decrypt(*bytes);
  if (password) {
    source.password = std::move(*password);
    return;
  }
  // Reading the sealed text as the password would both fail the login and, at the next
  // update, overwrite the real sealed password with it.
  log_warn(kLogTarget, "password of source {} cannot be decrypted ({}); it is kept and not used",
           source.id, password.error());
  // Setting this field and not password is what lets stored_password write the same text back.
  source.undecryptable_password = std::move(stored);
}

// The text stored for a record's password: sealed and in base64, the kept undecryptable text
// while no new password is set, or none.
Result<std::optional<std::string>> stored_password(const domain::secrets::PasswordCipher& cipher,
                                                   const Source& source) {
  // A password that is set wins over the kept text, so entering a new one replaces what could not
  // be decrypted. The test is on the optional: an empty password counts as set and is sealed too.
  if (source.password) {
    auto sealed = cipher.encrypt(*source.password);
    // A failed encryption ends the write; the plain password is never stored in its place.
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return platform::text::base64_encode(*sealed);
  }
  // When this is empty as well, the column becomes NULL.
  return source.undecryptable_password;
}

std::optional<Source> source_from_row(const Row& row,
                                      const domain::secrets::PasswordCipher& cipher) {
  Source source;
  std::int32_t enabled = 0;
  std::string type;
  std::optional<std::string> password;
  // One unreadable column gives up the whole row. A NULL password is no such case, since it is
  // read into an optional.
  if (!row.read(0, source.id) || !row.read(1, source.name) || !row.read(2, source.path) ||
      !row.read(3, source.added_time) || !row.read(4, source.last_scan_time) ||
      !row.read(5, enabled) || !row.read(6, type) || !row.read(7, source.username) ||
      !row.read(8, password) || !row.read(9, source.domain) || !row.read(10, source.port) ||
      !row.read(11, source.security_bookmark)) {
    return std::nullopt;
  }
  source.is_enabled = enabled != 0;
  // An unknown type text falls back to Local, so the source still appears in lists.
  source.source_type = domain::entities::parse_source_type(type).value_or(SourceType::Local);
  // Runs after the columns are read, because the warning for an undecryptable password names
  // source.id.
  open_password(cipher, std::move(password), source);
  return source;
}

// For log lines only: a count of 3 gives "Some(3)", a failed count "None".
std::string debug_form(const std::optional<std::int64_t>& count) {
  return count ? fmt::format("Some({})", *count) : std::string("None");
}

// Runs under the caller's lock.
std::optional<std::int64_t> count_comics(Connection& connection, const std::string& source_id) {
  // Logs the error and gives the empty result, so each exit below is one line. Callers can thus
  // tell a failed count (empty) from a source without comics (0).
  auto fail = [&](const std::string& error) {
    log_error(kLogTarget, "Failed to get comic count for source {}: {}", source_id, error);
    return std::optional<std::int64_t>();
  };
  auto statement = connection.prepare(kCountComics);
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_all(source_id); !bound) return fail(bound.error());
  auto stepped = statement->step();
  if (!stepped) return fail(stepped.error());
  std::int64_t count = 0;
  // COUNT(*) gives one row even when nothing matches, so a source without comics does not end up
  // here.
  if (!*stepped || !statement->row().read(0, count)) return fail("Query returned no rows");
  log_debug(kLogTarget, "Source {} has {} comics in DB", source_id, count);
  return count;
}

}  // namespace

// log_lock_and_prepare governs only the first two failures; a failed bind is logged either way.
// The lock is held to the end, so the counts are taken on the same connection as the list.
std::vector<Source> SourceRepository::list(std::string_view sql, bool log_lock_and_prepare,
                                           bool with_comic_counts) const {
  auto locked = database::lock_connection(database_);
  if (!locked) {
    if (log_lock_and_prepare) {
      log_error(kLogTarget, "Failed to get database connection: {}", locked.error());
    }
    return {};
  }
  std::vector<Source> sources;
  {
    // The statement lives in its own block, so it is gone before count_comics prepares others on
    // the same connection.
    auto statement = (*locked)->prepare(sql);
    if (!statement) {
      if (log_lock_and_prepare)
        log_error(kLogTarget, "Failed to prepare query: {}", statement.error());
      return {};
    }
    if (auto bound = statement->bind_all(); !bound) {
      log_error(kLogTarget, "Query failed: {}", bound.error());
      return {};
    }
    // A failing step ends the list with the rows read so far.
    for (auto stepped = statement->step(); stepped && *stepped; stepped = statement->step()) {
      // A row that cannot be mapped is left out and the rest of the list goes on.
      if (auto source = source_from_row(statement->row(), *cipher_)) {
        sources.push_back(std::move(*source));
      }
    }
  }
  if (!with_comic_counts) return sources;
  log_debug(kLogTarget, "get_all: filling comic count for {} sources", sources.size());
  // One more query per source: a list of 10 sources runs 11 statements under the lock.
  // get_all_without_comic_counts avoids this.
  for (auto& source : sources) {
    source.comic_count = count_comics(**locked, source.id);
    log_debug(kLogTarget, "get_all: source {} has {}", source.id, debug_form(source.comic_count));
  }
  return sources;
}

std::vector<Source> SourceRepository::get_all() const {
  return list(kSelectAll, true, true);
}

std::vector<Source> SourceRepository::get_all_without_comic_counts() const {
  return list(kSelectAll, true, false);
}

std::vector<Source> SourceRepository::get_enabled() const {
  // With false as the first flag, a failed lock or prepare gives an empty list and no log line.
  return list(kSelectEnabled, false, true);
}

std::optional<Source> SourceRepository::get_by_id(const std::string& id) const {
  return get_one(kSelectById, id, true);
}

std::optional<Source> SourceRepository::get_by_path(const std::string& path) const {
  return get_one(kSelectByPath, path, false);
}

// Each failure on the way to the row, from the lock to the mapping, gives nullopt without a log
// line, the same answer as for an unknown key.
std::optional<Source> SourceRepository::get_one(std::string_view sql, const std::string& key,
                                                bool with_comic_count) const {
  auto locked = database::lock_connection(database_);
  if (!locked) return std::nullopt;
  std::optional<Source> source;
  {
    auto statement = (*locked)->prepare(sql);
    if (!statement || !statement->bind_all(key)) return std::nullopt;
    auto stepped = statement->step();
    if (!stepped || !*stepped) return std::nullopt;
    source = source_from_row(statement->row(), *cipher_);
  }
  // A failed count leaves comic_count empty but still returns the source.
  if (source && with_comic_count) source->comic_count = count_comics(**locked, source->id);
  return source;
}

Result<void> SourceRepository::add(const Source& source) const {
  // Sealing comes first, so when it fails nothing has been written.
  auto password = stored_password(*cipher_, source);
  if (!password) return std::unexpected("Failed to add source: " + password.error());
  return database::raising_revision(
      database_, database::write_without_count(
                     database_, kInsert, "Failed to add source: ", source.id, source.name,
                     source.path, source.added_time, source.last_scan_time, source.is_enabled,
                     domain::entities::as_str(source.source_type), source.username, *password,
                     source.domain, source.port, source.security_bookmark));
}

Result<void> SourceRepository::update(const Source& source) const {
  // A password that was readable is sealed anew on every update, while an undecryptable one is
  // written back as it was. A record with neither clears the column.
  auto password = stored_password(*cipher_, source);
  if (!password) return std::unexpected("Failed to update source: " + password.error());
  return database::raising_revision(
      database_,
      database::write_without_count(database_, kUpdate, "Failed to update source: ", source.id,
                                    source.name, source.path, source.last_scan_time,
                                    source.is_enabled, domain::entities::as_str(source.source_type),
                                    source.username, *password, source.domain, source.port));
}

Result<void> SourceRepository::delete_source(const std::string& id) const {
  return database::raising_revision(
      database_,
      database::write_without_count(database_, kDelete, "Failed to delete source: ", id));
}

}  // namespace tolvane::persistence::repositories
