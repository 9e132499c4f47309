#pragma once

// FTP servers: the locations of the scheme "ftp", the errors of the FTP client as VfsErrors, and
// `FtpRangeSource`, which reads a remote file by byte ranges on one logged-in control connection
// of its own, so that an archive on a server is read page by page instead of being copied whole.
//
// A location is ftp://[user[:password]@]host[:port]/path. User and password are percent-encoded
// in it (a password holding "@" is written %40) and decoded by `FtpUri::parse`; host and path are
// taken as written, and the path is sent to the server unchanged. The credentials live in memory
// only: log lines and error texts show the location label or the redacted URI.
//
// The protocol is our own client of internal/ftp_control.hpp (plain FTP, passive IPv4 data
// connections, no TLS). `FtpProvider` lists folders and answers metadata on a connection per
// call, and opens files over `FtpRangeSource`. Thread-safe; the asynchronous operations are tasks
// of a runtime.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/vfs_provider.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/vfs/internal/ftp_control.hpp"

namespace tolvane::infrastructure::vfs {

// A parsed FTP location. A plain value; parsing touches no network.
struct FtpUri {
  // The host as written (an IPv6 address keeps its brackets), ":" and the port: the location's
  // when it gave a valid one (written as its plain number), else 21.
  std::string address;
  // As written, trailing "/" removed ("/" stays "/"); "/" when the location names none.
  std::string path;
  // Decoded from the location's percent-encoding.
  std::optional<std::string> user;
  // Absent without a ":" in the user information; empty when nothing follows it.
  std::optional<std::string> password;

  // InvalidUri for a scheme other than "ftp" ("Expected ftp URI, got: {}"), a path not starting
  // with "//" ("FTP URI must start with //: {}", redacted), no host ("FTP URI missing host"), an
  // empty user ("FTP URI empty username"), a bracket without its end ("Unterminated IPv6
  // address: {}") or a bad port after one ("Invalid port in {}"), and CR, LF or NUL in the path
  // or the decoded user or password ("FTP URI holds a line break or NUL"), which would split a
  // command. A bad port on any other host is dropped with a warning.
  [[nodiscard]] static std::expected<FtpUri, domain::vfs::VfsError> parse(
      const domain::vfs::VfsUri& uri);

  // The credential-free text that errors name: "ftp://{address}{path}".
  [[nodiscard]] std::string label() const;
};

// The URI of the entry `name` (inserted unchanged) of the folder `parent`, with the folder's
// credentials re-encoded (every byte but ASCII letters and digits as %XX) and its port always
// written.
[[nodiscard]] domain::vfs::VfsUri ftp_child_uri(const FtpUri& parent, std::string_view name);

// What the FTP client reports when an exchange fails.
struct FtpClientError {
  enum class Kind : std::uint8_t {
    // Connecting, reading or writing failed: `transport` and its text.
    Transport,
    // The server answered another reply than the step expected: its code and trimmed text.
    UnexpectedReply,
    // What came back is no FTP reply.
    MalformedReply,
    // The address cannot be used as a socket address: the client's text.
    BadAddress,
  };

  Kind kind = Kind::Transport;
  std::error_code transport;
  int reply_code = 0;
  std::string text;

  // A transport error with its system text.
  [[nodiscard]] static FtpClientError from_transport(std::error_code error);
  // A failure of `kind` told by `text` alone (a resolver's or the client's own).
  [[nodiscard]] static FtpClientError with_text(Kind kind, std::string text);
  [[nodiscard]] static FtpClientError unexpected_reply(int code, std::string text);
};

// The client's error as a VfsError: transport time-outs Io (TimedOut), refused or reset
// connections NotFound naming `label`, other transport errors Io; replies 530 and 421
// PermissionDenied with the reply text, 452 NotFound naming `label`, others Io with the text;
// a malformed reply Io "FTP bad response"; a bad address Io with its text.
[[nodiscard]] domain::vfs::VfsError map_ftp_error(const FtpClientError& error,
                                                  std::string_view label);

// An FTP file read by ranges on a control connection of its own: logged in at the first `size`
// or `read_range` and kept for the next ones, one operation at a time in order of arrival. A
// connection that failed is dropped and the next operation logs in anew; one that the server
// closed while idle, or that stayed idle for `limits.idle`, is replaced without an error. The
// size is asked once. Sources never share connections; the last handle's release closes the
// connection without a word to the server. A transfer left open owes its completion reply,
// which is read before its connection serves another request; one the server ended meanwhile
// is replaced by a new transfer for the read that goes on from it.
//
// FTP cannot ask for a range's end, so a transfer moves what the data connection's window lets
// the server send: each transfer's window is sized to its range, a range's transfer stays open
// for the read that goes on from it (a file read start to end is one transfer), and a read at
// another place ends it by closing its data connection, without ABOR.
class FtpRangeSource final : public domain::vfs::RandomAccessSource {
 public:
  explicit FtpRangeSource(FtpUri location, internal::FtpOptions options = {});
  ~FtpRangeSource() override;

  // SIZE of the location's path, asked once. Io "FTP SIZE failed: {}" or "FTP SIZE response
  // unparsable: {}" with the reply, and the login's errors ("FTP USER failed: {}", ...).
  [[nodiscard]] domain::vfs::Task<std::expected<std::uint64_t, domain::vfs::VfsError>> size()
      const override;
  // Exactly the bytes start..end: from what the last transfer already gave, by reading on with a
  // transfer under way that reaches there (at most 64 KiB past what it gave), or by PASV, a data
  // connection, REST start and RETR. Io (UnexpectedEof) "FTP read_range got {} bytes, expected
  // {}" when the data end early, also for an end past the file. An empty range sends nothing; a
  // start after the end is Io InvalidInput.
  [[nodiscard]] domain::vfs::Task<std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError>>
  read_range(std::uint64_t start, std::uint64_t end) const override;

  // The connection slot and the size, shared with the tasks that outlive one operation.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One line of a LIST reply that names an entry.
struct FtpListEntry {
  std::string name;
  bool is_dir = false;
};

// A Unix long-listing line ("drwxr-xr-x 2 owner group 4096 Jan 15 10:30 name") or a DOS one
// ("01-15-24  10:30AM <DIR> name"); none for anything else: total lines, dates that are not real
// dates with English month names, sizes that do not fit 64 bits or are written with ",". A link
// is named by the text before " -> " and is never a folder.
[[nodiscard]] std::optional<FtpListEntry> parse_list_line(std::string_view line);

// The provider of the scheme "ftp". Every listing and metadata query logs in on a connection of
// its own, which ends with the query; `open` gives a random-access file over an `FtpRangeSource`
// without asking the server. Holds no state but its options; thread-safe.
class FtpProvider final : public domain::vfs::VfsProvider {
 public:
  explicit FtpProvider(internal::FtpOptions options = {}) : options_(std::move(options)) {}

  // "ftp".
  [[nodiscard]] std::string_view scheme() const override;
  // The entries of LIST in the server's order, "." and ".." left out; when no line of it is
  // understood, the names of NLST. A failed command fails the listing (no partial result).
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri uri) const override;
  // False: callers sort the names themselves.
  [[nodiscard]] bool preserves_order() const override { return false; }
  // `list` with folder flags from the same listing, size 0 and no time; NLST names are offered
  // as folders.
  [[nodiscard]] domain::vfs::Task<
      domain::vfs::VfsResult<std::vector<std::pair<domain::vfs::VfsUri, domain::vfs::VfsMetadata>>>>
  list_with_metadata(domain::vfs::VfsUri uri) const override;
  // "/" is a folder once a login worked; anything else is looked up in its parent's LIST
  // (NotFound naming the location when it is not there), a file's size asked by SIZE (0 when the
  // server does not tell).
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override;
  // A random-access file over a new `FtpRangeSource` (a missing file fails at its first read);
  // "/" is NotAFile.
  [[nodiscard]] domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override;
  // The scheme is exactly "ftp".
  [[nodiscard]] bool can_handle(const domain::vfs::VfsUri& uri) const override;

 private:
  internal::FtpOptions options_;
};

}  // namespace tolvane::infrastructure::vfs
