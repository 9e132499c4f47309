#pragma once

// The binding to libsmbclient, Samba's SMB 2/3 client: one `SmbClient` is one libsmbclient
// context, logged in to one server with one set of credentials and serving one share.
//
// Blocking: every function here does network round trips and belongs on the blocking pool.
// Debian 12's libsmbclient is not thread-safe (it has no thread hooks, and two contexts used
// from two threads at once corrupt its memory), so every call into it holds one process-wide
// lock, for that call only: calls of different clients interleave, never overlap.
//
// Credentials reach libsmbclient only through its authentication callback, never in a URL.
// Names travel percent-encoded in libsmbclient's URLs, which it decodes and in which it would
// take "?" for the start of options. The client reads no smb.conf of the system or the user
// for what it sends or where: a private configuration fixes the dialects (SMB 2.0.2 to 3.1.1),
// resolves names by the host's resolver only (no NetBIOS), turns Kerberos off and lets the
// server's signing and encryption demands decide; the time-out is 30 s.
//
// Failures are errno values, as libsmbclient reports them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _SMBCCTX SMBCCTX;
typedef struct _SMBCFILE SMBCFILE;

namespace tolvane::infrastructure::vfs::internal {

template <class T>
using SmbCallResult = std::expected<T, int>;

// What libsmbclient's fstat and stat tell of a file or folder.
struct SmbFileStatus {
  std::uint64_t size = 0;
  bool is_dir = false;
  // The last-write time; none when the server reports none (libsmbclient gives 0).
  std::optional<std::chrono::system_clock::time_point> last_write;
};

// One entry of a folder listing, in the server's order.
struct SmbDirEntry {
  std::string name;  // as the server sent it, not yet checked for UTF-8
  std::uint64_t size = 0;
  bool is_dir = false;
};

// One share of a server's share list, with libsmbclient's type (SMBC_FILE_SHARE, ...).
struct SmbShareEntry {
  std::string name;
  unsigned type = 0;
};

// libsmbclient's type of a disk share.
[[nodiscard]] unsigned smb_disk_share_type() noexcept;

class SmbClient {
 public:
  // A new context for `address` ("host:port"), logged in with `user` and `password` (both
  // possibly empty: an anonymous login) and an empty domain. With a `share`, the login connects
  // that share in the same exchange (libsmbclient logs in per share); a share that does not exist
  // (ENOENT) still counts as a login, the share being tried again by `connect_share`. Without
  // one, the login lists the server's shares over IPC$.
  [[nodiscard]] static SmbCallResult<std::unique_ptr<SmbClient>> connect(std::string address,
                                                                         std::string share,
                                                                         std::string user,
                                                                         std::string password);
  // Frees the context, which closes its connections.
  ~SmbClient();
  SmbClient(const SmbClient&) = delete;
  SmbClient& operator=(const SmbClient&) = delete;

  // Connects the client's share (a tree connection), unless that is done already.
  [[nodiscard]] SmbCallResult<void> connect_share();

  // The disk shares and every other share of the server, in the server's order.
  [[nodiscard]] SmbCallResult<std::vector<SmbShareEntry>> list_shares();

  // The entries of the folder `smb_path` (components separated by "\", "" for the share's root)
  // of the client's share, "." and ".." included.
  [[nodiscard]] SmbCallResult<std::vector<SmbDirEntry>> list_dir(std::string_view smb_path);

  [[nodiscard]] SmbCallResult<SmbFileStatus> stat(std::string_view smb_path);

  // An open file handle, read-only. A folder fails with EISDIR.
  [[nodiscard]] SmbCallResult<SMBCFILE*> open_read(std::string_view smb_path);
  [[nodiscard]] SmbCallResult<SmbFileStatus> fstat(SMBCFILE* file);
  [[nodiscard]] SmbCallResult<void> seek(SMBCFILE* file, std::uint64_t offset);
  // Reads at the file position into `buffer`; the count read, 0 at the end of the file.
  [[nodiscard]] SmbCallResult<std::size_t> read(SMBCFILE* file, std::span<std::uint8_t> buffer);
  [[nodiscard]] SmbCallResult<void> close(SMBCFILE* file);

 private:
  SmbClient(std::string address, std::string share, std::string user, std::string password);
  [[nodiscard]] std::string url(std::string_view smb_path) const;
  // libsmbclient's authentication callback: the context's client's user and password.
  static void provide_credentials(SMBCCTX* context, const char* server, const char* share,
                                  char* domain, int domain_size, char* user, int user_size,
                                  char* password, int password_size);

  std::string address_;
  std::string share_;
  std::string user_;
  std::string password_;
  SMBCCTX* context_ = nullptr;
  bool share_connected_ = false;
};

}  // namespace tolvane::infrastructure::vfs::internal
