#pragma once

// SMB shares: the locations of the scheme "smb", the process-wide pool of logged-in sessions, the
// share list of a server and `SmbProvider`, which lists folders on shares, reports sizes and
// times and reads files by byte ranges, so that an archive on a share is read page by page
// instead of being copied whole.
//
// A location is smb://[user[:password]@]host[:port]/share/path. User and password are
// percent-encoded in it (a password holding "@" is written %40) and decoded by `SmbUri::parse`;
// host and path are taken as written. The credentials live in memory only: they reach the SMB
// client through its authentication callback, never a URL, a log line or an error text, which
// show the location text or the redacted URI.
//
// The protocol is libsmbclient's (see internal/smb_client.hpp): it logs in and connects a share
// in one exchange, chunks reads by the server's maximum read size and reports errors as errno
// values. Every call into it holds one process-wide lock, so its calls never run at once, while
// the pool's sessions still let up to four operations on one share be under way together.
//
// Thread-safe; the asynchronous operations are tasks of a runtime, and their libsmbclient calls
// run on its blocking pool. Locks are always taken in the order pool, session, tree slot, then
// the library lock innermost, each call on its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/vfs_provider.hpp"
#include "platform/runtime/semaphore.hpp"

namespace tolvane::infrastructure::vfs {

namespace internal {
class SmbClient;
}

// A parsed SMB location. A plain value; parsing touches no network.
struct SmbUri {
  // As written, with ":" and the port number when the location gave a valid port (+0445 becomes
  // 445); an IPv6 address keeps its brackets. Never holds user information.
  std::string host;
  // The first non-empty path component; empty for a server root.
  std::string share;
  // "/" and the other non-empty components joined by "/"; "/" when there are none.
  std::string path;
  // Decoded from the location's percent-encoding.
  std::optional<std::string> user;
  std::optional<std::string> password;

  // InvalidUri for a scheme other than "smb" ("Expected smb URI, got: {}"), a path not starting
  // with "//" ("SMB URI must start with //: {}", redacted), no host ("SMB URI missing host"), an
  // empty user ("SMB URI empty username"), a bracket without its end ("Unterminated IPv6
  // address: {}") or a bad port after one ("Invalid port in {}"). A bad port on any other host is
  // dropped with a warning.
  [[nodiscard]] static std::expected<SmbUri, domain::vfs::VfsError> parse(
      const domain::vfs::VfsUri& uri);

  // The credential-free text that errors name: "smb://{host}/{share}{path}", or "smb://{host}/"
  // for a server root.
  [[nodiscard]] std::string location() const;
  // Where the client connects: `host`, with ":445" when it names no port.
  [[nodiscard]] std::string address() const;
  // The pool's key: host, share, user and password joined by "|". Holds the password: never log.
  [[nodiscard]] std::string pool_key() const;
};

// The URI of the entry `name` of the folder `folder`, with the folder's credentials re-encoded
// (every byte but ASCII letters and digits as %XX).
[[nodiscard]] domain::vfs::VfsUri smb_child_uri(const SmbUri& folder, std::string_view name);
// The root folder of the share `share` on the server of `location`, with its credentials
// re-encoded: smb://[user[:password]@]host/share/.
[[nodiscard]] domain::vfs::VfsUri smb_share_root_uri(const SmbUri& location,
                                                     std::string_view share);
// The path inside the share as the server takes it: "/" becomes "\", leading "\" removed; "/"
// gives "" (the share's root).
[[nodiscard]] std::string to_smb_path(std::string_view path);

// An errno value of the SMB client as a VfsError naming `location`: ENOENT NotFound,
// EACCES/EPERM PermissionDenied, EISDIR NotAFile, anything else Io "SMB2 error for {}: {}".
[[nodiscard]] domain::vfs::VfsError map_smb_error(int code, std::string_view location);

// A new client connection to the location's server, logged in with its credentials (and its
// share connected, when it has one and the share exists); a refused login is PermissionDenied, an
// unreachable server Io, both naming the location. The client disconnects when dropped.
[[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::unique_ptr<internal::SmbClient>>>
connect_smb_client(SmbUri location);

// A session's tree connection: its client, connected to the session's share.
struct SmbTree {
  std::shared_ptr<internal::SmbClient> client;
};

// The shared slot of a session's tree connection, empty until first used.
struct SmbTreeSlot {
  platform::runtime::AsyncSemaphore lock{1};
  std::optional<SmbTree> tree;
};

// One pooled, logged-in session; its lock is held by one operation from start to end.
class SmbSession {
 public:
  SmbSession(std::shared_ptr<internal::SmbClient> client, std::string share);

  [[nodiscard]] platform::runtime::AsyncSemaphore& lock() { return lock_; }
  [[nodiscard]] const std::string& share() const { return share_; }
  [[nodiscard]] const std::shared_ptr<internal::SmbClient>& client() const { return client_; }
  [[nodiscard]] const std::shared_ptr<SmbTreeSlot>& tree_slot() const { return tree_slot_; }
  // Counts an operation on the session; whether one came before it. Held under its lock.
  [[nodiscard]] bool mark_used() { return uses_++ != 0; }

 private:
  std::shared_ptr<internal::SmbClient> client_;
  std::string share_;
  std::shared_ptr<SmbTreeSlot> tree_slot_ = std::make_shared<SmbTreeSlot>();
  platform::runtime::AsyncSemaphore lock_{1};
  std::size_t uses_ = 0;
};

// Fills the session's tree slot with a connection to its share unless it holds one, and gives
// the slot; its caller holds the session's lock. A failure (a missing share is NotFound naming
// `location`) leaves the slot empty, so the next operation tries again.
[[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::shared_ptr<SmbTreeSlot>>> ensure_tree(
    SmbSession& session, std::string location);

// The sessions of the process, at most four per server, share and credentials. A session whose
// operation failed is dropped by that operation (`drop`), which then tries once on a new one.
class SmbConnectionPool {
 public:
  static constexpr std::size_t kMaxSessionsPerKey = 4;

  // Whether `get` may give a session that served before.
  enum class Choice : std::uint8_t { Any, New };

  // The pool of the process, made at first use and never destroyed.
  [[nodiscard]] static SmbConnectionPool& global();

  // A session for the location's key that was free a moment ago (the caller then waits for its
  // lock), a new one while the key has fewer than four sessions and logins under way together,
  // or else the first session to come free; never more than four connections per key. A failed
  // login leaves the pool as it was. Never holds the pool lock across network work or a wait for
  // a session.
  // With `Choice::New`, always a new session (once there is room for it).
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::shared_ptr<SmbSession>>> get(
      SmbUri location, Choice choice = Choice::Any);
  // Takes `session` out of the location's key; it ends once its last user lets it go.
  [[nodiscard]] domain::vfs::Task<void> drop(SmbUri location, std::shared_ptr<SmbSession> session);

  // How many sessions the location's key has.
  [[nodiscard]] domain::vfs::Task<std::size_t> session_count(SmbUri location);

 private:
  struct KeySessions {
    std::vector<std::shared_ptr<SmbSession>> sessions;
    // Logins started for the key and not yet finished.
    std::size_t connecting = 0;
  };

  platform::runtime::AsyncSemaphore lock_{1};
  std::map<std::string, KeySessions> keys_;
};

// The disk shares of the server of `location` (whose share is empty), as share-root URIs in the
// server's order: hidden ("$") shares, print queues and IPC$ left out. Logs in on a connection of
// its own, outside the pool, and drops it before returning; a failed login is returned as it is,
// a failed listing names "smb://{host}/".
[[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>>
list_smb_shares(SmbUri location);

// An SMB file read by ranges. Holds only its location: every `size` and `read_range` opens the
// file on a pooled session, and closes it again before returning.
class SmbRangeSource final : public domain::vfs::RandomAccessSource {
 public:
  explicit SmbRangeSource(SmbUri location) : location_(std::move(location)) {}

  // The file's size now; a folder is NotAFile, a missing file NotFound.
  [[nodiscard]] domain::vfs::Task<std::expected<std::uint64_t, domain::vfs::VfsError>> size()
      const override;
  // Exactly the bytes start..end, or an error and no bytes: Io (UnexpectedEof) "SMB range {}..{}
  // exceeds file size {}" for an end past the file, "SMB EOF at offset {} after {} bytes" when
  // the server ends the file early. An empty range and a start after the end (Io InvalidInput)
  // send nothing.
  [[nodiscard]] domain::vfs::Task<std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError>>
  read_range(std::uint64_t start, std::uint64_t end) const override;

 private:
  SmbUri location_;
};

class SmbProvider final : public domain::vfs::VfsProvider {
 public:
  // "smb".
  [[nodiscard]] std::string_view scheme() const override;
  // A server root lists its disk shares (`list_smb_shares`); a folder its entries in the
  // server's order, hidden ones included, "." and ".." left out.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override;
  // False: callers sort the names themselves.
  [[nodiscard]] bool preserves_order() const override { return false; }
  // `list` with sizes and folder flags from the same listing (folders size 0), no times.
  [[nodiscard]] domain::vfs::Task<
      domain::vfs::VfsResult<std::vector<std::pair<domain::vfs::VfsUri, domain::vfs::VfsMetadata>>>>
  list_with_metadata(domain::vfs::VfsUri uri) const override;
  // A share root is a folder without asking the server; a server root is a folder once a login
  // of its own (outside the pool) listed its shares; anything else is asked of the server: size (0 for a folder), last-write time, flag.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override;
  // A random-access file over an `SmbRangeSource`, made without asking the server (a missing
  // file fails at its first read); a share or server root is NotAFile.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override;
  // The scheme is exactly "smb".
  [[nodiscard]] bool can_handle(const domain::vfs::VfsUri& uri) const override;
};

}  // namespace tolvane::infrastructure::vfs
