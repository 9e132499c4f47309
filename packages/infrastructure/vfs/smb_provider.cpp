/*
 * Lists, measures and reads files on SMB shares by running blocking client calls on the runtime's
 * blocking pool. A URI becomes an `SmbUri`, and work on a share's contents goes through
 * `run_on_share`, which takes a session from the global pool, connects its tree on first use and
 * runs a job with the client. Locks are taken in the order session, then tree slot; the pool's
 * lock is released before waiting for a session or a login. Listing shares and checking a bare
 * server use a client of their own outside the pool. Opening a file makes no connection: its range
 * source opens the file anew for each size query or non-empty read.
 */
#include "infrastructure/vfs/smb_provider.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "domain/vfs/byte_range.hpp"
#include "infrastructure/vfs/internal/child_names.hpp"
#include "infrastructure/vfs/internal/remote_location.hpp"
#include "infrastructure/vfs/internal/smb_client.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::vfs {

using namespace tolvane::platform::logging;
using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using internal::SmbClient;
using internal::SmbFileStatus;
using platform::runtime::SemaphorePermit;
using platform::runtime::spawn_blocking;
using platform::runtime::TaskError;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::smb_provider";
constexpr std::string_view kDefaultPort = "445";
// The most one read call asks for. libsmbclient splits a call into READ requests of the
// server's maximum read size and keeps several in flight; a bounded call lets the reads of other
// sessions take the library lock in between.
constexpr std::size_t kReadCallBytes = 1024 * 1024;
// The pause between two looks at a pool key that has no room for another login.
constexpr std::chrono::milliseconds kLoginsUnderWayPoll{10};

// For a job that did not deliver a result at all, as opposed to one that returned an error of the
// client. As an Io error it makes `run_on_share` give up the session.
VfsError task_failed(const TaskError& failure) {
  return VfsError::io(IoError::other(fmt::format("SMB job failed: {}", failure.message)));
}

VfsMetadata folder_metadata() {
  return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
}

// Ignores the outcome of closing: the handle ends with the operation either way.
void close_smb_file(SmbClient& client, SMBCFILE* file) {
  if (auto closed = client.close(file); !closed) {
    log_debug(kLogTarget, "closing an SMB file failed: {}",
              std::system_category().message(closed.error()));
  }
}

// The open file of one operation, closed when the operation ends however it ends.
class OpenSmbFile {
 public:
  // `client` is kept by reference and must outlive this object. The jobs create it right after a
  // successful open, so their early returns close the handle too, still on the blocking pool.
  OpenSmbFile(SmbClient& client, SMBCFILE* file) : client_(client), file_(file) {}
  ~OpenSmbFile() { close_smb_file(client_, file_); }
  // A copy would close the same handle a second time.
  OpenSmbFile(const OpenSmbFile&) = delete;
  OpenSmbFile& operator=(const OpenSmbFile&) = delete;
  [[nodiscard]] SMBCFILE* get() const { return file_; }

 private:
  SmbClient& client_;
  SMBCFILE* file_;
};

// The file's size, folder flag and last-write time, from the open handle.
VfsResult<SmbFileStatus> query_basic_info(SmbClient& client, SMBCFILE* file) {
  auto status = client.fstat(file);
  if (!status) return std::unexpected(map_smb_error(status.error(), "query basic info"));
  return *status;
}

// `query_basic_info` of a file that must not be a folder (NotAFile naming `where`).
VfsResult<SmbFileStatus> regular_file_info(SmbClient& client, SMBCFILE* file,
                                           const std::string& where) {
  auto info = query_basic_info(client, file);
  if (!info) return std::unexpected(std::move(info.error()));
  if (info->is_dir) return std::unexpected(VfsError::not_a_file(where));
  return *info;
}

// A blocking job on the tree's client: given the client and the path inside the share.
template <class T>
using TreeWork = std::function<VfsResult<T>(SmbClient&, const std::string&)>;

// `work` on one session: its lock, its tree and the slot's lock, then `work` on the blocking
// pool; the locks go back in reverse order.
template <class T>
Task<VfsResult<T>> run_on_session(SmbSession& session, const SmbUri& location,
                                  const TreeWork<T>& work) {
  // Held until the job is done, so operations on one session run one after another.
  const SemaphorePermit session_permit = co_await session.lock().acquire();
  auto slot = co_await ensure_tree(session, location.location());
  if (!slot) co_return std::unexpected(std::move(slot.error()));
  // `ensure_tree` takes the slot's lock itself and has released it by the time it returns, so the
  // lock is taken here afterwards and not around that call.
  const SemaphorePermit tree_permit = co_await (*slot)->lock.acquire();
  std::shared_ptr<SmbClient> client = (*slot)->tree->client;
  // The job shares ownership of the client but refers to `work`, which belongs to the caller. That
  // holds because this coroutine waits for the job before it returns.
  auto job = [client, path = to_smb_path(location.path), &work] { return work(*client, path); };
  auto done = co_await spawn_blocking(std::move(job));
  // Two results are nested: the outer one tells whether the job ran, the inner one is the answer
  // of `work`.
  if (!done) co_return std::unexpected(task_failed(done.error()));
  co_return std::move(*done);
}

// Whether a failure is the server's own answer (a missing path, a refused access): the session
// that carried it still works.
bool answered_by_server(const VfsError& error) {
  // Relies on `map_smb_error`: ENOENT, EACCES, EPERM and EISDIR get kinds of their own, and other
  // codes, such as a timeout, become Io.
  return error.kind() != VfsErrorKind::Io;
}

// The calling order of every operation on a share: a pooled session, then `run_on_session`. A
// session that fails leaves the pool; when it had served before, the operation is made once more
// on a new session, so that a server restarted since shows at this request instead of as a stale
// connection's error.
template <class T>
Task<VfsResult<T>> run_on_share(const SmbUri& location, TreeWork<T> work) {
  // `work` is held by value in this coroutine because the jobs refer to it. It may run twice, so
  // it must leave its captures unchanged and start its results afresh.
  SmbConnectionPool& pool = SmbConnectionPool::global();
  auto session = co_await pool.get(location);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Asked before the first attempt, because the answer decides whether a failure may be tried
  // again.
  const bool served_before = (*session)->mark_used();
  auto done = co_await run_on_session(**session, location, work);
  if (done || answered_by_server(done.error())) co_return done;
  // Takes the session out of the pool only; operations that already hold it keep it alive until
  // they finish.
  co_await pool.drop(location, *session);
  // A session that failed on its first use was not stale, so a second login would gain nothing and
  // the error goes to the caller.
  if (!served_before) co_return done;
  log_debug(kLogTarget, "a pooled SMB session for {} failed ({}); trying a new one",
            location.location(), done.error().to_string());
  // `New` passes over the pooled sessions, which may date from before the same server restart.
  auto fresh = co_await pool.get(location, SmbConnectionPool::Choice::New);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  (void)(*fresh)->mark_used();
  done = co_await run_on_session(**fresh, location, work);
  if (!done) co_await pool.drop(location, *fresh);
  co_return done;
}

// The entries of the location's folder without "." and ".."; names that cannot stand as a
// member are left out with a warning naming `shown`.
Task<VfsResult<std::vector<internal::SmbDirEntry>>> list_folder(const SmbUri& location,
                                                                std::string shown) {
  TreeWork<std::vector<internal::SmbDirEntry>> work =
      [where = location.location(), shown = std::move(shown)](
          SmbClient& client,
          const std::string& path) -> VfsResult<std::vector<internal::SmbDirEntry>> {
    auto entries = client.list_dir(path);
    if (!entries) return std::unexpected(map_smb_error(entries.error(), where));
    // Created inside the job so that a second attempt counts its skipped names from the start.
    internal::SkippedNames skipped;
    std::erase_if(*entries, [&skipped](const internal::SmbDirEntry& entry) {
      return entry.name == "." || entry.name == ".." || skipped.skip(entry.name);
    });
    // Applied after the filter, so left-out names do not use up places in the capped list.
    if (skipped.full(entries->size())) entries->resize(internal::kMaxListedMembers);
    skipped.warn(kLogTarget, shown);
    return std::move(*entries);
  };
  co_return co_await run_on_share(location, std::move(work));
}

// Frees a client on the blocking pool: freeing a context talks to the server.
Task<void> drop_client(std::unique_ptr<SmbClient> client) {
  // A shared pointer makes the lambda copyable, which a captured unique pointer would not allow.
  auto job = [client = std::shared_ptr<SmbClient>(std::move(client))]() mutable {
    // Releases the client inside the job; otherwise it would be freed wherever the job object
    // happens to be destroyed.
    client.reset();
    return 0;
  };
  if (auto done = co_await spawn_blocking(std::move(job)); !done) {
    log_debug(kLogTarget, "freeing an SMB client failed: {}", done.error().message);
  }
}

}  // namespace

std::expected<SmbUri, VfsError> SmbUri::parse(const VfsUri& uri) {
  auto parsed = internal::parse_remote_location(
      uri, {.scheme = "smb", .name = "SMB", .log_target = kLogTarget});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  SmbUri location;
  location.host = parsed->port ? fmt::format("{}:{}", parsed->host, *parsed->port)
                               : std::move(parsed->host);
  location.user = std::move(parsed->user);
  location.password = std::move(parsed->password);
  const std::string_view path_part = parsed->path;

  std::vector<std::string_view> components;
  for (std::string_view remaining = path_part; !remaining.empty();) {
    const std::size_t next = remaining.find('/');
    const std::string_view component = remaining.substr(0, next);
    if (!component.empty()) components.push_back(component);
    // Must stop here: `npos + 1` is 0, so the prefix removal below would take nothing off and the
    // loop would not end.
    if (next == std::string_view::npos) break;
    remaining.remove_prefix(next + 1);
  }
  location.path = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i == 0) {
      location.share = std::string(components[0]);
      continue;
    }
    // The path already starts with "/", so a separator is due from the third component on.
    if (i > 1) location.path += '/';
    location.path += components[i];
  }
  return location;
}

// Contains neither user nor password; the errors and log lines here name a place by this text.
std::string SmbUri::location() const {
  if (share.empty()) return fmt::format("smb://{}/", host);
  return fmt::format("smb://{}/{}{}", host, share, path);
}

// Adds the default port where the host has none: "nas" gives "nas:445" and "nas:1445" stays. A
// bracketed IPv6 address contains colons without having a port, hence the test for "]": "[::1]"
// gives "[::1]:445".
std::string SmbUri::address() const {
  if (host.find(':') != std::string::npos && !host.ends_with(']')) return host;
  return fmt::format("{}:{}", host, kDefaultPort);
}

// Locations share sessions when host, share, user and password agree; the path does not matter. A
// missing user counts like an empty one, while "nas" and "nas:445" are separate keys. The key
// contains the password in plain text, so it must not be logged.
std::string SmbUri::pool_key() const {
  return fmt::format("{}|{}|{}|{}", host, share, user.value_or(""), password.value_or(""));
}

// The child carries the folder's user and password, so it can be opened on its own later. At the
// share root the path is already "/", and joining it the usual way would give "//name".
VfsUri smb_child_uri(const SmbUri& folder, std::string_view name) {
  const std::string child_path =
      folder.path == "/" ? fmt::format("/{}", name) : fmt::format("{}/{}", folder.path, name);
  const std::string text =
      fmt::format("smb://{}{}/{}{}", internal::encoded_user_info(folder.user, folder.password),
                  folder.host, folder.share, child_path);
  if (std::optional<VfsUri> uri = VfsUri::parse(text)) return std::move(*uri);
  // Text that does not parse still gives a URI, made of the scheme and path alone, so a single
  // name does not make the whole listing fail.
  return VfsUri{"smb", child_path};
}

VfsUri smb_share_root_uri(const SmbUri& location, std::string_view share) {
  const std::string text =
      fmt::format("smb://{}{}/{}/", internal::encoded_user_info(location.user, location.password),
                  location.host, share);
  if (std::optional<VfsUri> uri = VfsUri::parse(text)) return std::move(*uri);
  return VfsUri{"smb", fmt::format("/{}/", share)};
}

// Converts to the form the client is given, with backslashes and none in front: "/a/b.jpg" gives
// "a\b.jpg". The share root "/" becomes the empty string.
std::string to_smb_path(std::string_view path) {
  std::string smb_path(path);
  std::replace(smb_path.begin(), smb_path.end(), '/', '\\');
  const std::size_t first = smb_path.find_first_not_of('\\');
  return first == std::string::npos ? std::string() : smb_path.substr(first);
}

// Turns an errno value into an error. The kind chosen here also steers the pool: `run_on_share`
// keeps a session after the named cases, but drops it after the default one and may repeat the
// work.
VfsError map_smb_error(int code, std::string_view location) {
  switch (code) {
    case ENOENT:
      return VfsError::not_found(std::string(location));
    case EACCES:
    case EPERM:
      return VfsError::permission_denied(std::string(location));
    case EISDIR:
      return VfsError::not_a_file(std::string(location));
    default:
      return VfsError::io(IoError::other(fmt::format("SMB2 error for {}: {}", location,
                                                     std::system_category().message(code))));
  }
}

Task<VfsResult<std::unique_ptr<SmbClient>>> connect_smb_client(SmbUri location) {
  const std::string address = location.address();
  log_debug(kLogTarget, "connecting to {}", address);
  // Copies the strings into the job, with an empty user or password where the URI has none.
  auto job = [address, share = location.share, user = location.user.value_or(""),
              password = location.password.value_or("")] {
    return SmbClient::connect(address, share, user, password);
  };
  auto connected = co_await spawn_blocking(std::move(job));
  if (!connected) co_return std::unexpected(task_failed(connected.error()));
  // `connected` tells whether the job ran, `*connected` whether the client could connect, and
  // `**connected` is the client itself.
  if (!*connected) co_return std::unexpected(map_smb_error(connected->error(), location.location()));
  co_return std::move(**connected);
}

SmbSession::SmbSession(std::shared_ptr<SmbClient> client, std::string share)
    : client_(std::move(client)), share_(std::move(share)) {}

// Connects the session to its share once. Callers arriving together wait on the slot's lock, and
// the later ones find the tree already set. A failure leaves the tree unset, so the next call
// tries again. `location` serves for error texts only.
Task<VfsResult<std::shared_ptr<SmbTreeSlot>>> ensure_tree(SmbSession& session,
                                                          std::string location) {
  std::shared_ptr<SmbTreeSlot> slot = session.tree_slot();
  const SemaphorePermit permit = co_await slot->lock.acquire();
  if (slot->tree) co_return slot;
  std::shared_ptr<SmbClient> client = session.client();
  auto job = [client] { return client->connect_share(); };
  auto connected = co_await spawn_blocking(std::move(job));
  if (!connected) co_return std::unexpected(task_failed(connected.error()));
  if (!*connected) co_return std::unexpected(map_smb_error(connected->error(), location));
  // Set only after the connection succeeded, since a filled tree means to later callers that the
  // share is ready. It shares the session's client.
  slot->tree = SmbTree{std::move(client)};
  co_return slot;
}

SmbConnectionPool& SmbConnectionPool::global() {
  // Never destroyed: sessions may still be in use while static objects are torn down.
  static auto* pool = new SmbConnectionPool;
  return *pool;
}

Task<void> SmbConnectionPool::drop(SmbUri location, std::shared_ptr<SmbSession> session) {
  const SemaphorePermit pool_permit = co_await lock_.acquire();
  const auto found = keys_.find(location.pool_key());
  // Compares pointers, so dropping a session that another operation has already removed does
  // nothing. The key's entry stays even when empty: its `connecting` may count logins under way,
  // and `get` decrements it when they end.
  if (found != keys_.end()) std::erase(found->second.sessions, session);
}

// Returns a session that is already in the pool but not locked; `run_on_session` does the locking.
// The order of preference is an idle session, then a new login while the key has room, then
// waiting and looking again. `Choice::New` skips the idle ones.
Task<VfsResult<std::shared_ptr<SmbSession>>> SmbConnectionPool::get(SmbUri location,
                                                                     Choice choice) {
  const std::string key = location.pool_key();
  for (;;) {
    std::shared_ptr<SmbSession> first_busy;
    bool connect = false;
    {
      const SemaphorePermit pool_permit = co_await lock_.acquire();
      KeySessions& entry = keys_[key];
      if (choice == Choice::Any) {
        for (const std::shared_ptr<SmbSession>& session : entry.sessions) {
          // Only a probe: the permit is given back at once. Another operation may take the session
          // before the caller locks it, and the caller then waits its turn.
          if (session->lock().try_acquire()) co_return session;
        }
      }
      // Logins under way count too. With three sessions and one login in progress the limit of
      // four is reached, so callers arriving together cannot exceed it.
      if (entry.sessions.size() + entry.connecting < kMaxSessionsPerKey) {
        // Reserves the place under the pool's lock, as the login itself runs without it. The place
        // must be given back whether the login succeeds or fails.
        ++entry.connecting;
        connect = true;
      } else if (!entry.sessions.empty()) {
        first_busy = entry.sessions.front();
      }
    }
    if (first_busy) {
      // The pool's lock is already released here, so other keys and `drop` are not held up. The
      // permit serves as a wake-up only: it ends with this block, before the next round probes the
      // sessions, because that probe would otherwise find this session busy.
      const SemaphorePermit freed = co_await first_busy->lock().acquire();
      // Four sessions serve the key already: a new one waits for room, any other for a session.
      if (choice == Choice::New) co_await platform::runtime::sleep_for(kLoginsUnderWayPoll);
      continue;
    }
    if (!connect) {
      // Four logins of this key are under way and none has finished: look again shortly.
      co_await platform::runtime::sleep_for(kLoginsUnderWayPoll);
      continue;
    }
    auto client = co_await connect_smb_client(location);
    const SemaphorePermit pool_permit = co_await lock_.acquire();
    KeySessions& entry = keys_[key];
    // Comes before the error check: a failed login that kept its place would shrink the room of
    // this key for good. On success the session is added under the same lock, so nobody sees the
    // place free in between.
    --entry.connecting;
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto session = std::make_shared<SmbSession>(std::move(*client), location.share);
    entry.sessions.push_back(session);
    co_return session;
  }
}

Task<std::size_t> SmbConnectionPool::session_count(SmbUri location) {
  const SemaphorePermit pool_permit = co_await lock_.acquire();
  // Uses `find` instead of `[]` so that asking about an unknown key adds no entry. Logins under
  // way are not counted.
  const auto found = keys_.find(location.pool_key());
  co_return found == keys_.end() ? 0 : found->second.sessions.size();
}

// Logs in with a client of its own, because pooled sessions belong to one share and a bare server
// URI names none.
Task<VfsResult<std::vector<VfsUri>>> list_smb_shares(SmbUri location) {
  auto client = co_await connect_smb_client(location);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto job = [client = std::shared_ptr<SmbClient>(std::move(*client))]() mutable {
    auto shares = client->list_shares();
    // Frees the client within the job, since that may block as well; `shares` holds its own copy
    // of the result.
    client.reset();
    return shares;
  };
  auto listed = co_await spawn_blocking(std::move(job));
  if (!listed) co_return std::unexpected(task_failed(listed.error()));
  if (!*listed) co_return std::unexpected(map_smb_error(listed->error(), location.location()));
  std::vector<VfsUri> uris;
  for (const internal::SmbShareEntry& share : **listed) {
    // Keeps disk shares whose names do not end in "$": "media" stays, while "C$" and "IPC$" are
    // left out, as are printers.
    if (share.type != internal::smb_disk_share_type() || share.name.ends_with('$')) continue;
    uris.push_back(smb_share_root_uri(location, platform::text::to_utf8_lossy(share.name)));
  }
  co_return uris;
}

Task<std::expected<std::uint64_t, VfsError>> SmbRangeSource::size() const {
  TreeWork<std::uint64_t> work = [where = location_.location()](
                                     SmbClient& client,
                                     const std::string& path) -> VfsResult<std::uint64_t> {
    auto opened = client.open_read(path);
    if (!opened) return std::unexpected(map_smb_error(opened.error(), where));
    const OpenSmbFile file(client, *opened);
    // Asked through the open handle, so the size belongs to the file just opened. A folder gives
    // NotAFile.
    auto info = regular_file_info(client, file.get(), where);
    if (!info) return std::unexpected(std::move(info.error()));
    return info->size;
  };
  co_return co_await run_on_share(location_, std::move(work));
}

// Reads the bytes from `start` up to but not including `end`, all of them or none: a range that
// cannot be filled is an error and not a short result.
Task<std::expected<std::vector<std::uint8_t>, VfsError>> SmbRangeSource::read_range(
    std::uint64_t start, std::uint64_t end) const {
  if (auto ordered = domain::vfs::check_range_order(start, end); !ordered) {
    co_return std::unexpected(VfsError::io(std::move(ordered.error())));
  }
  // An empty range is answered without contacting the server, so it succeeds even for a missing
  // file.
  if (end == start) co_return std::vector<std::uint8_t>{};
  TreeWork<std::vector<std::uint8_t>> work =
      [where = location_.location(), start, end](
          SmbClient& client, const std::string& path) -> VfsResult<std::vector<std::uint8_t>> {
    auto opened = client.open_read(path);
    if (!opened) return std::unexpected(map_smb_error(opened.error(), where));
    const OpenSmbFile file(client, *opened);
    auto info = regular_file_info(client, file.get(), where);
    if (!info) return std::unexpected(std::move(info.error()));
    // A file of 100 bytes refuses the range 90..110. The check stands before the allocation, so a
    // far too large `end` does not reserve memory for bytes the file lacks.
    if (info->size < end) {
      return std::unexpected(VfsError::io(IoError::unexpected_eof(
          fmt::format("SMB range {}..{} exceeds file size {}", start, end, info->size))));
    }
    if (auto moved = client.seek(file.get(), start); !moved) {
      return std::unexpected(map_smb_error(moved.error(), where));
    }
    std::vector<std::uint8_t> buffer(end - start);
    std::size_t filled = 0;
    // A call may deliver less than asked, so the loop goes on until the buffer is full. A range of
    // 2.5 MiB asks for 1 MiB, 1 MiB and 0.5 MiB when the calls are fully served.
    while (filled < buffer.size()) {
      const std::size_t want = std::min(kReadCallBytes, buffer.size() - filled);
      auto count = client.read(file.get(), std::span(buffer).subspan(filled, want));
      if (!count) return std::unexpected(map_smb_error(count.error(), where));
      // The file can shrink after its size was checked. Without this exit a read of nothing would
      // repeat forever.
      if (*count == 0) {
        return std::unexpected(VfsError::io(IoError::unexpected_eof(
            fmt::format("SMB EOF at offset {} after {} bytes", start + filled, filled))));
      }
      // Capped so that `filled` cannot pass the buffer's size, where the subtraction above would
      // wrap.
      filled += std::min(*count, want);
    }
    return buffer;
  };
  co_return co_await run_on_share(location_, std::move(work));
}

std::string_view SmbProvider::scheme() const {
  return "smb";
}

bool SmbProvider::can_handle(const VfsUri& uri) const {
  return uri.scheme == "smb";
}

Task<VfsResult<std::vector<VfsUri>>> SmbProvider::list(VfsUri uri) const {
  auto location = SmbUri::parse(uri);
  if (!location) co_return std::unexpected(std::move(location.error()));
  // Without a share the children are the server's shares; otherwise they are the members of the
  // folder.
  if (location->share.empty()) co_return co_await list_smb_shares(std::move(*location));
  auto entries = co_await list_folder(*location, uri.redacted());
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  std::vector<VfsUri> children;
  children.reserve(entries->size());
  for (const internal::SmbDirEntry& entry : *entries) {
    children.push_back(smb_child_uri(*location, platform::text::to_utf8_lossy(entry.name)));
  }
  log_debug(kLogTarget, "listed {} children from {}", children.size(), uri.redacted());
  co_return children;
}

// Sizes and folder flags come from the listing itself, with no further request per entry. Folders
// get size 0, and no modification time is filled in here, unlike in `metadata`.
Task<VfsResult<std::vector<std::pair<VfsUri, VfsMetadata>>>> SmbProvider::list_with_metadata(
    VfsUri uri) const {
  auto location = SmbUri::parse(uri);
  if (!location) co_return std::unexpected(std::move(location.error()));
  std::vector<std::pair<VfsUri, VfsMetadata>> children;
  if (location->share.empty()) {
    auto shares = co_await list_smb_shares(std::move(*location));
    if (!shares) co_return std::unexpected(std::move(shares.error()));
    for (VfsUri& share : *shares) children.emplace_back(std::move(share), folder_metadata());
    co_return children;
  }
  auto entries = co_await list_folder(*location, uri.redacted());
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  children.reserve(entries->size());
  for (const internal::SmbDirEntry& entry : *entries) {
    children.emplace_back(smb_child_uri(*location, platform::text::to_utf8_lossy(entry.name)),
                          VfsMetadata{.size = entry.is_dir ? 0 : entry.size,
                                      .modified = std::nullopt,
                                      .is_dir = entry.is_dir});
  }
  log_debug(kLogTarget, "listed {} children with meta from {}", children.size(), uri.redacted());
  co_return children;
}

Task<VfsResult<VfsMetadata>> SmbProvider::metadata(VfsUri uri) const {
  auto location = SmbUri::parse(uri);
  if (!location) co_return std::unexpected(std::move(location.error()));
  // The share root is reported as a folder without asking the server, so a missing share shows
  // only once it is listed or read.
  if (location->path == "/") {
    if (location->share.empty()) {
      // A pooled session would answer without asking a server that may be gone.
      auto client = co_await connect_smb_client(std::move(*location));
      if (!client) co_return std::unexpected(std::move(client.error()));
      // The login was the whole check; the client is of no further use and does not join the pool.
      co_await drop_client(std::move(*client));
    }
    co_return folder_metadata();
  }
  TreeWork<VfsMetadata> work = [where = location->location()](
                                   SmbClient& client,
                                   const std::string& path) -> VfsResult<VfsMetadata> {
    auto opened = client.open_read(path);
    // EISDIR is not yet a failure here but tells that the path is a folder. Other errors go on to
    // the mapping below.
    if (!opened && opened.error() == EISDIR) {
      // A folder cannot be opened as a file: ask for its attributes by name.
      auto status = client.stat(path);
      if (!status) return std::unexpected(map_smb_error(status.error(), where));
      return VfsMetadata{.size = status->is_dir ? 0 : status->size,
                         .modified = status->last_write,
                         .is_dir = status->is_dir};
    }
    if (!opened) return std::unexpected(map_smb_error(opened.error(), where));
    const OpenSmbFile file(client, *opened);
    // Uses `query_basic_info` and not `regular_file_info`, because a folder is a valid answer to
    // this question.
    auto info = query_basic_info(client, file.get());
    if (!info) return std::unexpected(std::move(info.error()));
    return VfsMetadata{
        .size = info->is_dir ? 0 : info->size, .modified = info->last_write, .is_dir = info->is_dir};
  };
  co_return co_await run_on_share(*location, std::move(work));
}

// Checks the URI and contacts no server: a missing file or a refused login shows at the first size
// query or read. The source owns its location, including the password, so it does not depend on
// this provider. The path "/" is refused both for a share root and for a bare server.
Task<VfsResult<VfsFile>> SmbProvider::open(VfsUri uri) const {
  auto location = SmbUri::parse(uri);
  if (!location) co_return std::unexpected(std::move(location.error()));
  if (location->path == "/") co_return std::unexpected(VfsError::not_a_file(uri.redacted()));
  co_return VfsFile(VfsFile::RandomAccess{std::make_shared<SmbRangeSource>(std::move(*location))});
}

}  // namespace tolvane::infrastructure::vfs
