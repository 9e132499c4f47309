/*
 * Speaks the client side of FTP over one control connection and hands out sockets for its data
 * connections. `open` resolves, connects and logs in; after that each command goes through
 * `exchange`, which sends one line and reads one reply, so replies stay matched to commands only
 * while one operation runs at a time. `open_passive` turns a PASV reply into a connected data
 * socket, which `read_data` then drains. Between operations `park` and the parked types hold bare
 * descriptors bound to no executor, and `resume` attaches them to the executor of the coroutine
 * that runs it.
 */
#include "infrastructure/vfs/internal/ftp_control.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "domain/vfs/io_error.hpp"
#include "infrastructure/vfs/ftp_provider.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::vfs::internal {

using asio::ip::tcp;
using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::VfsError;
using domain::vfs::VfsResult;
using platform::runtime::Task;
using platform::runtime::with_timeout;

namespace {

// Makes an awaited operation return its error as the first tuple element instead of throwing it,
// so each caller below has to look at that element.
constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);
// A reply is a few short lines; these bound what a broken or hostile server can make us hold.
constexpr std::size_t kMaxReplyLine = 8 * 1024;
constexpr std::size_t kMaxReply = 64 * 1024;

VfsError io_other(std::string message) {
  return VfsError::io(IoError::other(std::move(message)));
}

// Goes through `map_ftp_error`, so a refused or reset connection and a time-out get the same error
// kinds here as anywhere else in the client.
VfsError transport_error(const std::error_code& error, std::string_view label) {
  return map_ftp_error(FtpClientError::from_transport(error), label);
}

// What a read that may wait gives: bytes (0 at the end of the stream), a read error, or nothing
// within the limit.
struct ReadOutcome {
  std::size_t bytes = 0;
  std::error_code error;
  bool timed_out = false;

  static ReadOutcome read(std::size_t bytes) { return {bytes, {}, false}; }
  static ReadOutcome failed(std::error_code error) { return {0, error, false}; }
  static ReadOutcome timed_out_waiting() { return {0, {}, true}; }
};

// Waits without reading anything and without a limit of its own; the caller wraps it in
// `with_timeout`.
Task<std::error_code> wait_readable(tcp::socket& socket) {
  auto [error] = co_await socket.async_wait(tcp::socket::wait_read, kUseTuple);
  co_return error;
}

// Reads what the socket holds now, and only when it holds nothing waits up to `limit` for more:
// a reply read byte by byte then costs one system call per byte, not a wait.
Task<ReadOutcome> read_within(tcp::socket& socket, asio::mutable_buffer out, Duration limit) {
  // Being readable is only a hint, so after a wait the loop tries the read again; each further
  // wait gets the full `limit` anew.
  for (;;) {
    std::error_code error;
    // The socket must be in non-blocking mode. On a blocking one this call would hold up the
    // thread until bytes arrive, and `limit` would never come into play.
    const std::size_t count = socket.read_some(out, error);
    if (!error) co_return ReadOutcome::read(count);
    // asio reports the end of the stream as an error; here it becomes a read of 0 bytes, which
    // callers tell apart from a failure.
    if (error == asio::error::eof) co_return ReadOutcome::read(0);
    if (error != asio::error::would_block && error != asio::error::try_again) {
      co_return ReadOutcome::failed(error);
    }
    auto waited = co_await with_timeout(wait_readable(socket), limit);
    if (!waited) co_return ReadOutcome::timed_out_waiting();
    if (*waited) co_return ReadOutcome::failed(*waited);
  }
}

// How many replies of an earlier transfer PASV passes over before it takes one as its own.
constexpr int kMaxLateReplies = 2;

// The completion replies of a transfer (closed, done, aborted, failed).
bool is_late_transfer_reply(const FtpReply& reply) {
  // These may still be unread when a transfer was ended early. 227, the reply PASV waits for, is
  // not among them, so passing them over cannot swallow it.
  return reply.carries(226) || reply.carries(250) || reply.carries(426) || reply.carries(451);
}

// The last line of a reply has three digits and a space: "226 Done" ends it, while "226-More" and
// free text between do not. The line still carries its CR LF, so "226" alone is 5 bytes long but
// fails on the fourth, which is CR.
bool is_reply_end(std::string_view line) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return line.size() >= 5 && digit(line[0]) && digit(line[1]) && digit(line[2]) && line[3] == ' ';
}

// "host:port" (host possibly in brackets) as the host for the resolver and the port.
std::expected<std::pair<std::string, std::uint16_t>, std::string> split_address(
    std::string_view address) {
  // The last colon is the one before the port, as an IPv6 host has colons of its own: "[::1]:21"
  // splits into "[::1]" and "21", and the brackets come off below to give "::1".
  const std::size_t colon = address.rfind(':');
  const std::string_view port_text =
      colon == std::string_view::npos ? std::string_view() : address.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text has to be a number that fits 16 bits: "21x" stops early and "70000" is out of
  // range, and both are refused. An address without a colon has an empty port text and ends here
  // too, so `colon` is a real position below.
  if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size()) {
    return std::unexpected(fmt::format("invalid FTP address {}", address));
  }
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::unexpected(fmt::format("no host in FTP address {}", address));
  return std::pair{std::string(host), port};
}

// An Ethernet frame's TCP payload. A server's send buffer grows with the segment size of the
// connection, so over loopback or jumbo frames it would take megabytes before a stop reaches it;
// on an ordinary network segments are this size already.
constexpr int kDataSegmentBytes = 1460;

// Sets what `options` ask of a data socket before it connects (the window and the segment size
// are fixed by then). A setting the system refuses leaves its default.
void prepare_data_socket(tcp::socket& socket, const tcp::endpoint& endpoint,
                         const FtpDataOptions& options) {
  // Without a wanted size the socket stays unopened and `async_connect` opens it itself with the
  // system's defaults. Control connections take this way.
  if (!options.receive_buffer) return;
  std::error_code ignored;
  // Options need an existing descriptor, so the socket is opened here, with the protocol of the
  // endpoint it will connect to.
  socket.open(endpoint.protocol(), ignored);
  socket.set_option(asio::socket_base::receive_buffer_size(*options.receive_buffer), ignored);
  const int segment = kDataSegmentBytes;
  (void)::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
}

// Connects to the first of the endpoints that accepts, each socket prepared by `data_options`;
// the last failure when none does.
Task<std::expected<tcp::socket, std::error_code>> connect_first(
    std::vector<tcp::endpoint> endpoints, FtpDataOptions data_options = {}) {
  auto executor = co_await asio::this_coro::executor;
  // This is the error reported when the list of endpoints is empty and the loop never runs.
  std::error_code last = asio::error::host_not_found;
  for (const tcp::endpoint& endpoint : endpoints) {
    // Each attempt gets a new socket; the one that failed is closed when it goes out of scope,
    // before the next endpoint is tried.
    tcp::socket socket(executor);
    prepare_data_socket(socket, endpoint, data_options);
    auto [error] = co_await socket.async_connect(endpoint, kUseTuple);
    if (!error) co_return std::move(socket);
    last = error;
  }
  co_return std::unexpected(last);
}

}  // namespace

bool holds_line_break(std::string_view text) {
  // The length 3 is needed: built from the literal alone, the view would end at the NUL and search
  // for CR and LF only.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The default way from a host to endpoints, in the resolver's order, which is also the order in
// which they are tried. `numeric_service` keeps the port from being looked up as a service name.
Task<std::expected<std::vector<tcp::endpoint>, std::string>> system_resolve(std::string host,
                                                                            std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [error, results] = co_await resolver.async_resolve(
      host, std::to_string(port), tcp::resolver::numeric_service, kUseTuple);
  if (error) co_return std::unexpected(error.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& result : results) endpoints.push_back(result.endpoint());
  co_return endpoints;
}

namespace {

// For "230-Hello\r\n230 Logged in\r\n" this gives "230 Logged in". The final CR LF is removed
// first, or the search would find that one and return an empty line.
std::string_view last_line(std::string_view text) {
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  const std::size_t previous_end = text.rfind("\r\n");
  return previous_end == std::string_view::npos ? text : text.substr(previous_end + 2);
}

}  // namespace

// The code comes from the last line, as earlier lines of a longer reply may hold any text. It is 0
// when that line does not begin with a digit.
int FtpReply::code() const {
  const std::string_view last = last_line(text);
  int code = 0;
  std::from_chars(last.data(), last.data() + std::min<std::size_t>(3, last.size()), code);
  return code;
}

bool FtpReply::carries(int code) const {
  // The space after the code is part of the match, so "2267" is not taken for 226.
  return last_line(text).starts_with(fmt::format("{:03} ", code));
}

std::string FtpReply::trimmed() const {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string_view FtpReply::first_line() const {
  const std::string_view all = text;
  return all.substr(0, all.find("\r\n"));
}

std::expected<tcp::endpoint, std::string> parse_pasv_reply(std::string_view first_line) {
  const std::size_t open = first_line.find('(');
  if (open == std::string_view::npos) return std::unexpected("no ( in PASV reply");
  const std::size_t close = first_line.find(')');
  if (close == std::string_view::npos) return std::unexpected("no ) in PASV reply");
  // A ")" before the "(" would make the numbers' text run backwards.
  if (close < open) return std::unexpected("invalid PASV address: ) before (");
  std::vector<std::uint64_t> numbers;
  std::string_view inside = first_line.substr(open + 1, close - open - 1);
  for (;;) {
    const std::size_t comma = inside.find(',');
    std::string_view part = inside.substr(0, comma);
    const std::size_t first = part.find_first_not_of(" \t");
    const std::size_t last = part.find_last_not_of(" \t");
    part =
        first == std::string_view::npos ? std::string_view() : part.substr(first, last - first + 1);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // A part that is no number counts as 0 instead of failing the reply, and the list still has to
    // hold exactly six parts.
    numbers.push_back(error == std::errc{} && end == part.data() + part.size() ? value : 0);
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  if (numbers.size() != 6) return std::unexpected("invalid PASV address");
  // The values are read as 32 bits and widened to 64, so the shift cannot overflow and a port that
  // is too large is still seen below: 256 as the high part gives at least 65536 and is refused.
  const std::uint64_t port = (numbers[4] << 8) | numbers[5];
  const std::string text =
      fmt::format("{}.{}.{}.{}:{}", numbers[0], numbers[1], numbers[2], numbers[3], port);
  const bool octets_fit =
      std::all_of(numbers.begin(), numbers.begin() + 4, [](std::uint64_t n) { return n <= 255; });
  if (!octets_fit || port > 65535) {
    return std::unexpected(
        fmt::format("invalid PASV address: invalid socket address syntax: {}", text));
  }
  const asio::ip::address_v4 address(asio::ip::address_v4::bytes_type{
      static_cast<unsigned char>(numbers[0]), static_cast<unsigned char>(numbers[1]),
      static_cast<unsigned char>(numbers[2]), static_cast<unsigned char>(numbers[3])});
  return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

FtpControl::FtpControl(tcp::socket socket, std::string label, FtpOptions options)
    : socket_(std::move(socket)), label_(std::move(label)), options_(std::move(options)) {
  // Setting errors are ignored here, so construction itself reports no failure.
  std::error_code ignored;
  // Replies are read byte by byte without waiting while bytes are there (see read_within).
  socket_.non_blocking(true, ignored);
  socket_.set_option(tcp::no_delay(true), ignored);
}

// Returns a connection only once it is logged in. Replies other than the expected ones become
// errors through `refused`, which gets the step's name, so the caller chooses their wording. Every
// early return after the connect destroys `control` and so closes the socket.
Task<VfsResult<FtpControl>> FtpControl::open(const FtpUri& location, std::string connect_label,
                                             FtpOptions options, const FtpRefusal& refused) {
  auto target = split_address(location.address);
  if (!target) {
    co_return std::unexpected(
        map_ftp_error(FtpClientError::with_text(FtpClientError::Kind::BadAddress, target.error()),
                      connect_label));
  }
  // Resolving and connecting form one task so that a single limit covers both, including the
  // attempts on all endpoints. The lambda captures nothing and takes its arguments by value,
  // because the coroutine's frame has to own them while it is suspended.
  auto connect = [](FtpResolver resolve, std::string host,
                    std::uint16_t port) -> Task<std::expected<tcp::socket, FtpClientError>> {
    auto endpoints = co_await resolve(std::move(host), port);
    if (!endpoints) {
      co_return std::unexpected(
          FtpClientError::with_text(FtpClientError::Kind::Transport, endpoints.error()));
    }
    auto socket = co_await connect_first(std::move(*endpoints));
    if (!socket) co_return std::unexpected(FtpClientError::from_transport(socket.error()));
    co_return std::move(*socket);
  };
  auto connecting = connect(options.resolve, target->first, target->second);
  auto connected = co_await with_timeout(std::move(connecting), options.limits.connect);
  if (!connected) co_return std::unexpected(io_other("FTP connect timed out"));
  if (!*connected) co_return std::unexpected(map_ftp_error(connected->error(), connect_label));

  // From here on transport errors name the location's own label; up to the connect they name
  // `connect_label`.
  FtpControl control(std::move(**connected), location.label(), std::move(options));
  auto greeting = co_await control.read_reply();
  if (!greeting) co_return std::unexpected(std::move(greeting.error()));
  if (!greeting->carries(220)) co_return std::unexpected(refused("greeting", *greeting));

  auto user_reply = co_await control.exchange("USER " + location.user.value_or("anonymous"));
  if (!user_reply) co_return std::unexpected(std::move(user_reply.error()));
  // A server may accept the user at once with 230, and then no PASS is sent. 331 asks for the
  // password; any other reply ends the login.
  if (!user_reply->carries(230)) {
    if (!user_reply->carries(331)) co_return std::unexpected(refused("USER", *user_reply));
    auto pass_reply = co_await control.exchange("PASS " + location.password.value_or("anonymous"));
    if (!pass_reply) co_return std::unexpected(std::move(pass_reply.error()));
    if (!pass_reply->carries(230)) co_return std::unexpected(refused("PASS", *pass_reply));
  }
  co_return std::move(control);
}

// Switches transfers to the image type, in which bytes arrive unchanged. `open` does not do this,
// so an operation that counts bytes has to call it first on a new connection.
Task<VfsResult<void>> FtpControl::set_binary(const FtpRefusal& refused) {
  auto reply = co_await exchange("TYPE I");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!reply->carries(200)) co_return std::unexpected(refused("TYPE I", *reply));
  co_return VfsResult<void>{};
}

// Takes up a parked connection without a new login. It does not look whether the server is still
// there; `still_open` answers that beforehand.
Task<VfsResult<FtpControl>> FtpControl::resume(ParkedFtpControl parked) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  std::error_code error;
  socket.assign(parked.protocol_, parked.descriptor_, error);
  if (error) co_return std::unexpected(transport_error(error, parked.label_));
  // The socket owns the descriptor now, so `parked` must not close it as well. When `assign`
  // failed, `parked` still holds it and closes it on return.
  parked.descriptor_ = -1;
  co_return FtpControl(std::move(socket), std::move(parked.label_), std::move(parked.options_));
}

Task<VfsResult<void>> FtpControl::send_command(std::string_view command) {
  // Every command passes through here, so a path or password with a line break cannot start a
  // second command, whichever caller built the text.
  if (holds_line_break(command)) {
    co_return std::unexpected(
        VfsError::io(IoError::make(IoErrorKind::InvalidInput, "FTP command holds CR, LF or NUL")));
  }
  const std::string line = fmt::format("{}\r\n", command);
  auto [error, written] = co_await asio::async_write(socket_, asio::buffer(line), kUseTuple);
  if (error) co_return std::unexpected(VfsError::io(IoError::from_error_code(error)));
  if (written == 0) {
    co_return std::unexpected(
        VfsError::io(IoError::make(IoErrorKind::WriteZero, "failed to write whole FTP command")));
  }
  co_return VfsResult<void>{};
}

namespace {

// What is left of `limit` before `deadline`, none when nothing is.
Duration within(Duration limit, std::chrono::steady_clock::time_point deadline) {
  // With a limit of 30 s and 10 s left before the deadline the result is 10 s; with 60 s left it
  // is 30 s. Zero means that the time is up, and callers check for it before they wait.
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return Duration::zero();
  return deadline - now < limit ? Duration(deadline - now) : limit;
}

}  // namespace

// Gives nothing, rather than an error, when time runs out, so that a caller may treat silence as
// an answer. A closed connection, a read error and a reply over its bounds are errors.
Task<VfsResult<std::optional<FtpReply>>> FtpControl::read_reply_within(Duration limit) {
  FtpReply reply;
  std::string line;
  // `limit` bounds the silence before each byte and this deadline the reply as a whole; with the
  // first alone, a server sending one byte now and then could hold the operation for hours.
  const auto deadline = std::chrono::steady_clock::now() + options_.limits.whole_reply;
  for (;;) {
    char byte = 0;
    const Duration wait = within(limit, deadline);
    if (wait == Duration::zero()) co_return std::nullopt;
    // One byte at a time, because nothing here keeps surplus bytes: a larger read could take the
    // start of the next reply along, and that reply would then be lost.
    const ReadOutcome read = co_await read_within(socket_, asio::buffer(&byte, 1), wait);
    if (read.timed_out) co_return std::nullopt;
    if (read.error) co_return std::unexpected(transport_error(read.error, label_));
    if (read.bytes == 0) co_return std::unexpected(io_other("FTP control connection closed"));
    line.push_back(byte);
    if (line.size() > kMaxReplyLine) {
      co_return std::unexpected(
          io_other(fmt::format("FTP reply line over {} bytes", kMaxReplyLine)));
    }
    if (!line.ends_with("\r\n")) continue;
    // Converted a line at a time, so a multi-byte character is never cut between two reads. The
    // size check after it counts the converted text, which can be longer than the bytes received.
    reply.text += platform::text::to_utf8_lossy(line);
    if (reply.text.size() > kMaxReply) {
      co_return std::unexpected(io_other(fmt::format("FTP reply over {} bytes", kMaxReply)));
    }
    // The test uses the raw line, not the collected text, so earlier lines of the same reply have
    // no say in it.
    if (is_reply_end(line)) co_return reply;
    line.clear();
  }
}

// For callers that must have a reply: silence becomes an error here.
Task<VfsResult<FtpReply>> FtpControl::read_reply() {
  auto reply = co_await read_reply_within(options_.limits.reply);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!*reply) co_return std::unexpected(io_other("FTP control read timed out"));
  co_return std::move(**reply);
}

Task<VfsResult<FtpReply>> FtpControl::exchange(std::string_view command) {
  auto sent = co_await send_command(command);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return co_await read_reply();
}

// Opens a data connection only; the command that starts a transfer over it is the caller's to
// send.
Task<VfsResult<tcp::socket>> FtpControl::open_passive(const FtpRefusal& refused,
                                                      FtpDataOptions data_options) {
  auto reply = co_await exchange("PASV");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A server may still answer for a transfer ended early once it has given its first reply;
  // PASV itself is never answered so.
  for (int late = 0; late < kMaxLateReplies && is_late_transfer_reply(*reply); ++late) {
    // Example: the replies "426 Aborted", "226 Closed", "227 ..." cost two extra reads and the
    // third is taken. A third late reply in a row would fail the check for 227.
    reply = co_await read_reply();
    if (!reply) co_return std::unexpected(std::move(reply.error()));
  }
  if (!reply->carries(227)) co_return std::unexpected(refused("PASV", *reply));
  auto announced = parse_pasv_reply(reply->first_line());
  if (!announced) co_return std::unexpected(io_other(std::move(announced.error())));
  std::error_code error;
  const tcp::endpoint peer = socket_.remote_endpoint(error);
  if (error) co_return std::unexpected(transport_error(error, label_));
  // The server's own address, not the one it announced: a server must not send the client
  // elsewhere, and one behind NAT announces an address that its clients cannot reach.
  auto connecting = connect_first({tcp::endpoint(peer.address(), announced->port())}, data_options);
  // The limit for data covers this connect too, separately from the exchange before it.
  auto connected = co_await with_timeout(std::move(connecting), options_.limits.data);
  if (!connected) co_return std::unexpected(io_other("FTP data connect timed out"));
  if (!*connected) co_return std::unexpected(transport_error(connected->error(), label_));
  tcp::socket data = std::move(**connected);
  // `read_within` relies on this mode for its time limits.
  data.non_blocking(true, error);
  co_return std::move(data);
}

// Reads once, up to the size of `out`, and returns 0 when the server has ended the data.
// `deadline` is the caller's, so that many calls can share one bound, while the data limit applies
// to each wait.
Task<VfsResult<std::size_t>> FtpControl::read_data(
    tcp::socket& data, std::span<std::uint8_t> out,
    std::chrono::steady_clock::time_point deadline) const {
  const Duration wait = within(options_.limits.data, deadline);
  if (wait == Duration::zero()) co_return std::unexpected(io_other("FTP data read timed out"));
  const ReadOutcome read = co_await read_within(data, asio::buffer(out.data(), out.size()), wait);
  if (read.timed_out) co_return std::unexpected(io_other("FTP data read timed out"));
  if (read.error) co_return std::unexpected(VfsError::io(IoError::from_error_code(read.error)));
  co_return read.bytes;
}

// Gives up the socket without closing it, so the login survives. The object has no connection
// afterwards and must not be used again.
ParkedFtpControl FtpControl::park() && {
  std::error_code error;
  // The local address is asked only for its protocol, IPv4 or IPv6, which `assign` needs when the
  // connection is resumed.
  const tcp::endpoint local = socket_.local_endpoint(error);
  const int descriptor = error ? -1 : socket_.release(error);
  return ParkedFtpControl(error ? -1 : descriptor, local.protocol(), std::move(label_),
                          std::move(options_));
}

ParkedFtpData::ParkedFtpData(tcp::socket socket) {
  std::error_code error;
  const tcp::endpoint local = socket.local_endpoint(error);
  // On this return the descriptor stays -1 and `socket` still owns the connection, which closes as
  // the parameter is destroyed.
  if (error) return;
  protocol_ = local.protocol();
  const int descriptor = socket.release(error);
  if (!error) descriptor_ = descriptor;
}

// The source is left with -1, so exactly one object closes the descriptor.
ParkedFtpData::ParkedFtpData(ParkedFtpData&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), protocol_(other.protocol_) {}

ParkedFtpData& ParkedFtpData::operator=(ParkedFtpData&& other) noexcept {
  // Without this check a move onto itself would close the descriptor and then keep its number,
  // which the system may give to another file.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    protocol_ = other.protocol_;
  }
  return *this;
}

ParkedFtpData::~ParkedFtpData() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// Attaches the data connection to the running executor. When it fails, this object keeps the
// descriptor and its destructor closes it.
Task<std::expected<tcp::socket, std::error_code>> ParkedFtpData::resume() && {
  auto executor = co_await asio::this_coro::executor;
  if (descriptor_ < 0) co_return std::unexpected(asio::error::bad_descriptor);
  tcp::socket socket(executor);
  std::error_code error;
  socket.assign(protocol_, descriptor_, error);
  if (error) co_return std::unexpected(error);
  descriptor_ = -1;
  // The new asio object does not know the mode the old one had set, so it is set again for
  // `read_within`.
  socket.non_blocking(true, error);
  co_return std::move(socket);
}

ParkedFtpControl::ParkedFtpControl(int descriptor, tcp protocol, std::string label,
                                   FtpOptions options)
    : descriptor_(descriptor),
      protocol_(protocol),
      label_(std::move(label)),
      options_(std::move(options)) {}

ParkedFtpControl::ParkedFtpControl(ParkedFtpControl&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      protocol_(other.protocol_),
      label_(std::move(other.label_)),
      options_(std::move(other.options_)),
      since_(other.since_) {}

// Closes the connection held so far before taking the other one. `since_` comes along unchanged,
// so moving a parked connection does not restart its time.
ParkedFtpControl& ParkedFtpControl::operator=(ParkedFtpControl&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    protocol_ = other.protocol_;
    label_ = std::move(other.label_);
    options_ = std::move(other.options_);
    since_ = other.since_;
  }
  return *this;
}

// Closes without sending QUIT; after a resume or a move the descriptor is -1 and nothing happens.
ParkedFtpControl::~ParkedFtpControl() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// Asks the system without waiting and without taking a byte from the stream. It says what is known
// at this moment; the server can still close right after.
bool ParkedFtpControl::still_open() const {
  if (descriptor_ < 0) return false;
  char byte = 0;
  const ssize_t peeked = ::recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Only "nothing to read yet" counts as open. A result of 0 means the server closed, and 1 means
  // it sent something unasked, such as a 421 notice, which would be taken for the reply to the
  // next command.
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace tolvane::infrastructure::vfs::internal
