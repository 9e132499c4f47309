#pragma once

// The FTP control connection that the FTP provider's listings and the FTP range source share:
// connecting and logging in, commands, replies and passive data connections, each exchange under
// a time limit.
//
// Replies are read one byte at a time with no read buffer, so nothing of a following reply is
// ever taken from the connection. Every command is refused, before anything is written, when it
// holds CR, LF or NUL: a name or a password can then never add a command of its own. Data
// connections go to the control connection's peer at the port of the PASV reply, whatever host
// that reply names.
//
// A connection is used by one task at a time; its operations are tasks of a runtime. Between the
// operations of a source it waits as a bare descriptor (`ParkedFtpControl`), which holds nothing
// of the runtime, so a source may outlive the runtime that made its connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "domain/vfs/vfs_provider.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::infrastructure::vfs {
struct FtpUri;
}

namespace tolvane::infrastructure::vfs::internal {

using Duration = std::chrono::steady_clock::duration;

// How long each wait of an FTP exchange may last; tests shorten them.
struct FtpLimits {
  // The whole TCP connect of the control connection, every resolved address included.
  Duration connect = std::chrono::seconds(15);
  // For each byte of a reply.
  Duration reply = std::chrono::seconds(15);
  // For a whole reply, however steadily its bytes come.
  Duration whole_reply = std::chrono::seconds(30);
  // The data connection's connect, and each read of its data.
  Duration data = std::chrono::seconds(15);
  // For the whole data of a LIST or NLST.
  Duration listing = std::chrono::seconds(120);
  // A control connection kept idle longer than this is closed.
  Duration idle = std::chrono::seconds(60);
};

// Host names to addresses. Gives the endpoints for the host (brackets already removed) and the
// port, or the resolver's text when the name does not resolve.
using FtpResolver = std::function<
    platform::runtime::Task<std::expected<std::vector<asio::ip::tcp::endpoint>, std::string>>(
        std::string host, std::uint16_t port)>;

// The system resolver.
[[nodiscard]] platform::runtime::Task<
    std::expected<std::vector<asio::ip::tcp::endpoint>, std::string>>
system_resolve(std::string host, std::uint16_t port);

struct FtpOptions {
  FtpLimits limits;
  FtpResolver resolve = system_resolve;
};

// Whether `text` holds CR, LF or NUL, which would end a command line early.
[[nodiscard]] bool holds_line_break(std::string_view text);

// One reply: every line with its CR LF, as received (invalid UTF-8 replaced).
struct FtpReply {
  std::string text;

  // The code of the line that ends the reply.
  [[nodiscard]] int code() const;
  // The last line begins with the three digits of `code` and a space. For a one-line reply that
  // is its start; a multi-line reply is judged by the line that ends it.
  [[nodiscard]] bool carries(int code) const;
  // The text with trailing white space removed: what error texts quote.
  [[nodiscard]] std::string trimmed() const;
  // The first line without its line end.
  [[nodiscard]] std::string_view first_line() const;
};

// The port of a PASV reply's first line "227 ... (h1,h2,h3,h4,p1,p2)", after checking that the
// six numbers form an IPv4 address and port; or the error text: "no ( in PASV reply", "no ) in
// PASV reply", "invalid PASV address", "invalid PASV address: {}". A part that is not a number
// counts as 0.
[[nodiscard]] std::expected<asio::ip::tcp::endpoint, std::string> parse_pasv_reply(
    std::string_view first_line);

// How a data connection is opened. A receive buffer of its own bounds the TCP window, and with
// it how far the server can send ahead of what is read: what a transfer stopped early costs.
struct FtpDataOptions {
  // Bytes; none leaves the system's buffer, which grows to megabytes on a fast link.
  std::optional<int> receive_buffer;
};

// A reply that one step of an exchange did not accept, turned into the caller's error. `step` is
// the command's name ("greeting", "USER", "PASS", "TYPE I", "PASV", ...).
using FtpRefusal = std::function<domain::vfs::VfsError(std::string_view step, const FtpReply&)>;

class ParkedFtpControl;

class FtpControl {
 public:
  // Connects to the location's address (host, ":" and port; an IPv6 host in brackets), trying
  // each resolved address in turn within `limits.connect`, reads the greeting (220) and logs in
  // (USER, then PASS unless USER got 230; "anonymous" stands in for a missing user or
  // password). Connect failures are Io "FTP connect timed out" or go through `map_ftp_error`
  // naming `connect_label`; later transport failures name the location's label; replies not
  // accepted go to `refused`.
  [[nodiscard]] static platform::runtime::Task<domain::vfs::VfsResult<FtpControl>> open(
      const FtpUri& location, std::string connect_label, FtpOptions options,
      const FtpRefusal& refused);

  // A parked connection again, on the calling task's runtime.
  [[nodiscard]] static platform::runtime::Task<domain::vfs::VfsResult<FtpControl>> resume(
      ParkedFtpControl parked);

  FtpControl(FtpControl&&) noexcept = default;
  FtpControl& operator=(FtpControl&&) noexcept = default;

  // Writes "{command}\r\n" whole, with no time limit. Io InvalidInput "FTP command holds CR, LF
  // or NUL" before writing anything; a failed write Io with its error.
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<void>> send_command(
      std::string_view command);
  // One reply. Io "FTP control read timed out" when no byte comes within `limits.reply` or the
  // whole reply not within `limits.whole_reply`, "FTP control connection closed" at the end of
  // the stream, "FTP reply line over 8192 bytes" and "FTP reply over 65536 bytes"; read errors
  // through `map_ftp_error` naming the label.
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<FtpReply>> read_reply();
  // `read_reply` under `limit` for each byte instead: none when nothing arrived within it.
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<std::optional<FtpReply>>>
  read_reply_within(Duration limit);
  // TYPE I, which must get 200 (else `refused` as step "TYPE I").
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<void>> set_binary(
      const FtpRefusal& refused);

  // `send_command`, then `read_reply`.
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<FtpReply>> exchange(
      std::string_view command);

  // PASV, then a data connection to the control connection's peer at the reply's port within
  // `limits.data`, opened as `data_options` say. A reply other than 227 goes to `refused` as
  // step "PASV"; a bad address is Io with the texts of `parse_pasv_reply`; "FTP data connect
  // timed out"; connect failures through `map_ftp_error` naming the label.
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<asio::ip::tcp::socket>> open_passive(
      const FtpRefusal& refused, FtpDataOptions data_options = {});
  // Up to `out.size()` bytes of a data connection (0 at its end), within `limits.data` and
  // before `deadline`: Io "FTP data read timed out", or Io with the read error.
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<std::size_t>> read_data(
      asio::ip::tcp::socket& data, std::span<std::uint8_t> out,
      std::chrono::steady_clock::time_point deadline =
          std::chrono::steady_clock::time_point::max()) const;

  // Gives up the connection to wait between operations.
  [[nodiscard]] ParkedFtpControl park() &&;

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const FtpLimits& limits() const { return options_.limits; }

 private:
  FtpControl(asio::ip::tcp::socket socket, std::string label, FtpOptions options);

  asio::ip::tcp::socket socket_;
  std::string label_;
  FtpOptions options_;
};

// A data connection between the reads of a transfer still under way: its bare descriptor, which
// holds nothing of the runtime. Closes it when dropped, which ends the transfer.
class ParkedFtpData {
 public:
  explicit ParkedFtpData(asio::ip::tcp::socket socket);
  ParkedFtpData(ParkedFtpData&& other) noexcept;
  ParkedFtpData& operator=(ParkedFtpData&& other) noexcept;
  ParkedFtpData(const ParkedFtpData&) = delete;
  ParkedFtpData& operator=(const ParkedFtpData&) = delete;
  ~ParkedFtpData();

  // The connection again, on the calling task's runtime.
  [[nodiscard]] platform::runtime::Task<std::expected<asio::ip::tcp::socket, std::error_code>>
  resume() &&;

 private:
  int descriptor_ = -1;
  asio::ip::tcp protocol_ = asio::ip::tcp::v4();
};

// A logged-in control connection between operations: its descriptor and what it needs to
// resume. Closes the descriptor when dropped, without a word to the server.
class ParkedFtpControl {
 public:
  ParkedFtpControl(ParkedFtpControl&& other) noexcept;
  ParkedFtpControl& operator=(ParkedFtpControl&& other) noexcept;
  ParkedFtpControl(const ParkedFtpControl&) = delete;
  ParkedFtpControl& operator=(const ParkedFtpControl&) = delete;
  ~ParkedFtpControl();

  // When it was parked.
  [[nodiscard]] std::chrono::steady_clock::time_point since() const { return since_; }
  // Whether the server still keeps the connection, asked without sending or waiting: false when
  // it closed it or sent something unasked (a 421 before closing).
  [[nodiscard]] bool still_open() const;

 private:
  friend class FtpControl;
  ParkedFtpControl(int descriptor, asio::ip::tcp protocol, std::string label, FtpOptions options);

  int descriptor_ = -1;
  asio::ip::tcp protocol_;
  std::string label_;
  FtpOptions options_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

}  // namespace tolvane::infrastructure::vfs::internal
