#include "infrastructure/vfs/ftp_provider.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <mutex>
#include <span>
#include <utility>

#include <asio/error.hpp>
#include <fmt/format.h>
#include <re2/re2.h>

#include "domain/vfs/byte_range.hpp"
#include "infrastructure/vfs/internal/child_names.hpp"
#include "infrastructure/vfs/internal/remote_location.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::vfs {

using namespace tolvane::platform::logging;
using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using internal::FtpControl;
using internal::FtpReply;
using internal::ParkedFtpControl;
using internal::ParkedFtpData;
using platform::runtime::SemaphorePermit;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::ftp_provider";
constexpr std::string_view kDefaultPort = "21";
// Data are read in pieces of this size at most.
constexpr std::size_t kDataReadBytes = 64 * 1024;

VfsError io_other(std::string message) {
  return VfsError::io(IoError::other(std::move(message)));
}

// Asio reports socket errors in a category of its own, which std::errc does not match.
bool is_errno(const std::error_code& error, std::errc code) {
  return error == code || (error.category() == asio::error::get_system_category() &&
                           error.value() == static_cast<int>(code));
}

// The range source's errors for a reply a step did not accept: "FTP {step} failed: {reply}".
VfsError refused_by_server(std::string_view step, const FtpReply& reply) {
  return io_other(fmt::format("FTP {} failed: {}", step, reply.trimmed()));
}

// The second word of a SIZE reply as a byte count: optional "+", then decimal digits.
std::optional<std::uint64_t> size_of_reply(std::string_view text) {
  std::size_t word_start = text.find_first_not_of(" \t\r\n");
  word_start = text.find_first_of(" \t\r\n", word_start);
  word_start = text.find_first_not_of(" \t\r\n", word_start);
  if (word_start == std::string_view::npos) return std::nullopt;
  std::string_view word = text.substr(word_start);
  word = word.substr(0, word.find_first_of(" \t\r\n"));
  if (word.starts_with('+')) word.remove_prefix(1);
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), size);
  if (word.empty() || error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return size;
}

}  // namespace

std::expected<FtpUri, VfsError> FtpUri::parse(const VfsUri& uri) {
  auto parsed = internal::parse_remote_location(
      uri, {.scheme = "ftp", .name = "FTP", .log_target = kLogTarget});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  FtpUri location;
  location.address = parsed->port ? fmt::format("{}:{}", parsed->host, *parsed->port)
                                  : fmt::format("{}:{}", parsed->host, kDefaultPort);
  location.path = std::move(parsed->path);
  if (location.path != "/") {
    while (location.path.ends_with('/')) location.path.pop_back();
  }
  location.user = std::move(parsed->user);
  location.password = std::move(parsed->password);
  using internal::holds_line_break;
  if (holds_line_break(location.path) || holds_line_break(location.user.value_or("")) ||
      holds_line_break(location.password.value_or(""))) {
    return std::unexpected(VfsError::invalid_uri("FTP URI holds a line break or NUL"));
  }
  return location;
}

std::string FtpUri::label() const {
  return fmt::format("ftp://{}{}", address, path);
}

VfsUri ftp_child_uri(const FtpUri& parent, std::string_view name) {
  const std::string child_path =
      parent.path == "/" ? fmt::format("/{}", name) : fmt::format("{}/{}", parent.path, name);
  const std::string text =
      fmt::format("ftp://{}{}{}", internal::encoded_user_info(parent.user, parent.password),
                  parent.address, child_path);
  if (std::optional<VfsUri> uri = VfsUri::parse(text)) return std::move(*uri);
  return VfsUri{"ftp", child_path};
}

FtpClientError FtpClientError::from_transport(std::error_code error) {
  FtpClientError failure;
  failure.transport = error;
  failure.text = error.message();
  return failure;
}

FtpClientError FtpClientError::with_text(Kind kind, std::string text) {
  FtpClientError failure;
  failure.kind = kind;
  failure.text = std::move(text);
  return failure;
}

FtpClientError FtpClientError::unexpected_reply(int code, std::string text) {
  FtpClientError failure = with_text(Kind::UnexpectedReply, std::move(text));
  failure.reply_code = code;
  return failure;
}

VfsError map_ftp_error(const FtpClientError& error, std::string_view label) {
  switch (error.kind) {
    case FtpClientError::Kind::Transport:
      if (is_errno(error.transport, std::errc::timed_out)) {
        return VfsError::io(IoError::make(IoErrorKind::TimedOut, error.text));
      }
      if (is_errno(error.transport, std::errc::connection_refused) ||
          is_errno(error.transport, std::errc::connection_reset)) {
        return VfsError::not_found(std::string(label));
      }
      return io_other(error.text);
    case FtpClientError::Kind::UnexpectedReply:
      if (error.reply_code == 530 || error.reply_code == 421) {
        return VfsError::permission_denied(error.text);
      }
      if (error.reply_code == 452) return VfsError::not_found(std::string(label));
      return io_other(error.text);
    case FtpClientError::Kind::MalformedReply:
      return io_other("FTP bad response");
    case FtpClientError::Kind::BadAddress:
      return io_other(error.text);
  }
  return io_other(error.text);
}

// The source's connection slot and size. `parked` and `connection` belong to whoever holds a
// permit of `control`.
struct FtpRangeSource::State {
  FtpUri location;
  internal::FtpOptions options;
  std::string label;
  platform::runtime::AsyncSemaphore control{1};
  std::optional<ParkedFtpControl> parked;
  // Counts the logins, so that an idle watch knows whether the connection it watches is still
  // the one in the slot.
  std::uint64_t connection = 0;
  // Taken only to read or store the size, never across a wait.
  std::mutex size_mutex;
  std::optional<std::uint64_t> cached_size;
  // The RETR of the last read when it did not reach the end of the file: still sending, so that
  // a read that goes on from there takes its bytes instead of starting another. `parked` then
  // waits for its completion reply. Ended by the first read it cannot serve.
  std::optional<ParkedFtpData> transfer;
  // What the last read's transfer gave beyond that read: the bytes from `ahead_start` on, up to
  // where the open transfer goes on.
  std::uint64_t ahead_start = 0;
  std::vector<std::uint8_t> ahead;
};

namespace {

using State = FtpRangeSource::State;

// A logged-in connection and the permit that makes it ours.
struct HeldControl {
  SemaphorePermit permit;
  FtpControl control;
};

// Back into the slot for the next operation; the permit goes when `held` is dropped.
void park(State& state, HeldControl& held) {
  state.parked.emplace(std::move(held.control).park());
}

// Closes the connection `connection` once it has sat in the slot for the idle limit, so that a
// source kept in a cache does not hold a login on the server. Ends when the connection is gone.
Task<void> close_when_idle(std::weak_ptr<State> weak, std::uint64_t connection,
                           internal::Duration idle) {
  internal::Duration wait = idle;
  for (;;) {
    co_await platform::runtime::sleep_for(wait);
    const std::shared_ptr<State> state = weak.lock();
    if (!state) co_return;
    std::optional<SemaphorePermit> permit = state->control.try_acquire();
    if (!permit) {
      wait = idle;
      continue;
    }
    if (state->connection != connection || !state->parked) co_return;
    const auto idle_for = std::chrono::steady_clock::now() - state->parked->since();
    if (idle_for >= idle) {
      state->transfer.reset();
      state->parked.reset();
      log_debug(kLogTarget, "closed the idle FTP control connection for {}", state->label);
      co_return;
    }
    wait = idle - idle_for;
  }
}

// The logged-in connection of a caller that holds the permit of `control`: the parked one when
// it is fresh and the server still keeps it, else a new login.
Task<VfsResult<FtpControl>> connection_for(const std::shared_ptr<State>& state) {
  std::optional<ParkedFtpData> transfer = std::move(state->transfer);
  state->transfer.reset();
  if (state->parked) {
    ParkedFtpControl parked = std::move(*state->parked);
    state->parked.reset();
    const bool fresh =
        std::chrono::steady_clock::now() - parked.since() < state->options.limits.idle;
    if (fresh && parked.still_open()) {
      auto resumed = co_await FtpControl::resume(std::move(parked));
      if (resumed && !transfer) co_return std::move(*resumed);
      if (resumed) {
        // A transfer left open owes its completion reply (426 or 226): the connection serves
        // another request only once that is read, else its next reply would be taken for it.
        transfer.reset();
        auto done = co_await resumed->read_reply();
        if (done && !done->carries(421)) co_return std::move(*resumed);
      }
    }
    log_debug(kLogTarget, "replacing the FTP control connection for {}", state->label);
  }
  auto opened =
      co_await FtpControl::open(state->location, state->label, state->options, refused_by_server);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (auto binary = co_await opened->set_binary(refused_by_server); !binary) {
    co_return std::unexpected(std::move(binary.error()));
  }
  const std::uint64_t connection = ++state->connection;
  if (platform::runtime::Runtime* runtime = platform::runtime::Runtime::current()) {
    (void)runtime->spawn(close_when_idle(state, connection, state->options.limits.idle));
  }
  co_return std::move(*opened);
}

Task<VfsResult<HeldControl>> ensure_control_connection(const std::shared_ptr<State>& state) {
  SemaphorePermit permit = co_await state->control.acquire();
  auto control = co_await connection_for(state);
  if (!control) co_return std::unexpected(std::move(control.error()));
  co_return HeldControl{std::move(permit), std::move(*control)};
}

std::optional<std::uint64_t> known_size(State& state) {
  const std::lock_guard lock(state.size_mutex);
  return state.cached_size;
}

Task<VfsResult<std::uint64_t>> ftp_size(std::shared_ptr<State> state) {
  if (std::optional<std::uint64_t> size = known_size(*state)) co_return *size;
  auto held = co_await ensure_control_connection(state);
  if (!held) co_return std::unexpected(std::move(held.error()));
  // Every failure below drops `held` unparked: the next operation logs in anew.
  auto reply = co_await held->control.exchange("SIZE " + state->location.path);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!reply->carries(213)) co_return std::unexpected(refused_by_server("SIZE", *reply));
  const std::optional<std::uint64_t> size = size_of_reply(reply->text);
  if (!size) {
    co_return std::unexpected(
        io_other(fmt::format("FTP SIZE response unparsable: {}", reply->trimmed())));
  }
  {
    const std::lock_guard lock(state->size_mutex);
    state->cached_size = *size;
  }
  park(*state, *held);
  co_return *size;
}

// How far past what a transfer under way has given a read may start and still take its bytes:
// reading through a gap this long costs less than the buffers a new transfer fills first.
constexpr std::uint64_t kMaxSkipBytes = 64 * 1024;
// The data connection's receive buffer: a part of the range asked for, so that a transfer
// stopped after a short range has let the server send little more (the kernel's send buffer
// on its side takes tens of KiB whatever the window), and at most this much read ahead.
constexpr std::uint64_t kWindowDivisor = 4;
constexpr std::uint64_t kMinWindowBytes = 2 * 1024;
constexpr std::uint64_t kMaxWindowBytes = 1024 * 1024;

int window_for(std::uint64_t length) {
  const std::uint64_t bounded = std::min(length, kMaxWindowBytes * kWindowDivisor);
  return static_cast<int>(
      std::clamp(std::bit_ceil(bounded) / kWindowDivisor, kMinWindowBytes, kMaxWindowBytes));
}

// A transfer being read: the data connection and the offset of the next byte it gives.
struct OpenTransfer {
  FtpControl control;
  asio::ip::tcp::socket data;
  std::uint64_t position = 0;
};

// The bytes start..end when the last transfer already gave them.
std::optional<std::vector<std::uint8_t>> from_ahead(const State& state, std::uint64_t start,
                                                    std::uint64_t end) {
  if (start < state.ahead_start || end > state.ahead_start + state.ahead.size()) {
    return std::nullopt;
  }
  const auto first = state.ahead.begin() + static_cast<std::ptrdiff_t>(start - state.ahead_start);
  return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(end - start));
}

// Ends a transfer before the end of its file: the closed data connection makes the server stop
// sending and give the transfer's one completion reply (426 or, when it had sent everything
// already, 226). A 421 instead says the server closed the connection meanwhile.
Task<VfsResult<void>> end_transfer(FtpControl& control, asio::ip::tcp::socket data) {
  std::error_code ignored;
  data.close(ignored);
  auto reply = co_await control.read_reply();
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->carries(421)) co_return std::unexpected(refused_by_server("transfer", *reply));
  co_return VfsResult<void>{};
}

// The transfer left open by the last read, taken out of the slot, as a read from `start` finds
// it: to be read on (`data` set) when the read starts within what it gave or a short gap after;
// otherwise ended here, leaving its connection (`control`) for a transfer of its own. Nothing
// when there was none or it could not be resumed: the read then logs in anew.
struct ResumedTransfer {
  std::optional<FtpControl> control;
  std::optional<asio::ip::tcp::socket> data;
  std::uint64_t position = 0;
};

Task<ResumedTransfer> resume_transfer(State& state, std::uint64_t start) {
  ResumedTransfer resumed;
  if (!state.transfer) co_return resumed;
  ParkedFtpData parked_data = std::move(*state.transfer);
  state.transfer.reset();
  std::optional<ParkedFtpControl> parked = std::move(state.parked);
  state.parked.reset();
  resumed.position = state.ahead_start + state.ahead.size();
  if (!parked || std::chrono::steady_clock::now() - parked->since() >= state.options.limits.idle) {
    co_return resumed;
  }
  auto control = co_await FtpControl::resume(std::move(*parked));
  if (!control) co_return resumed;
  auto data = co_await std::move(parked_data).resume();
  if (!data) co_return resumed;
  if (start >= state.ahead_start && start <= resumed.position + kMaxSkipBytes) {
    resumed.control.emplace(std::move(*control));
    resumed.data.emplace(std::move(*data));
    co_return resumed;
  }
  state.ahead.clear();
  if (auto ended = co_await end_transfer(*control, std::move(*data)); !ended) {
    log_debug(kLogTarget, "ending the FTP transfer of {} failed: {}", state.label,
              ended.error().to_string());
    co_return resumed;
  }
  resumed.control.emplace(std::move(*control));
  co_return resumed;
}

// A new transfer from `start` on `on`, the connection of a transfer just ended, or else on the
// source's connection: PASV, a data connection with a window for `length` bytes, REST, RETR.
Task<VfsResult<OpenTransfer>> start_transfer(const std::shared_ptr<State>& state,
                                             std::optional<FtpControl> on, std::uint64_t start,
                                             std::uint64_t length) {
  if (!on) {
    auto connected = co_await connection_for(state);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    on.emplace(std::move(*connected));
  }
  FtpControl control = std::move(*on);
  auto data = co_await control.open_passive(
      refused_by_server, internal::FtpDataOptions{.receive_buffer = window_for(length)});
  if (!data) co_return std::unexpected(std::move(data.error()));
  // REST and RETR go out together: a refused REST fails the read and drops the connection,
  // whatever the RETR then started.
  if (auto sent = co_await control.send_command(fmt::format("REST {}", start)); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  if (auto sent = co_await control.send_command("RETR " + state->location.path); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  auto rest = co_await control.read_reply();
  if (!rest) co_return std::unexpected(std::move(rest.error()));
  if (!rest->carries(350) && !rest->carries(200)) {
    co_return std::unexpected(refused_by_server("REST", *rest));
  }
  auto retr = co_await control.read_reply();
  if (!retr) co_return std::unexpected(std::move(retr.error()));
  if (!retr->carries(150) && !retr->carries(125)) {
    co_return std::unexpected(refused_by_server("RETR", *retr));
  }
  co_return OpenTransfer{std::move(control), std::move(*data), start};
}

// Bytes start..end: from what the last transfer gave beyond its read, read on from a transfer
// under way when it reaches there, else from a new one. Once the range is in, the transfer
// stays open for a read that goes on from it, its window bounding what the server sends
// meanwhile, and the first read it cannot serve ends it (so does the idle limit); a transfer at
// the end of the file is finished at once. Every failure drops the connection.
Task<VfsResult<std::vector<std::uint8_t>>> ftp_read_range(std::shared_ptr<State> state,
                                                          std::uint64_t start, std::uint64_t end) {
  auto size = co_await ftp_size(state);
  if (!size) co_return std::unexpected(std::move(size.error()));
  const SemaphorePermit permit = co_await state->control.acquire();
  if (auto kept = from_ahead(*state, start, end)) co_return std::move(*kept);
  const std::uint64_t expected = end - start;

  ResumedTransfer resumed = co_await resume_transfer(*state, start);
  std::optional<OpenTransfer> transfer;
  std::vector<std::uint8_t> result;
  if (resumed.data) {
    transfer.emplace(
        OpenTransfer{std::move(*resumed.control), std::move(*resumed.data), resumed.position});
    // What it gave already from `start` on; a longer range widens its window.
    if (start < transfer->position) {
      const auto first =
          state->ahead.begin() + static_cast<std::ptrdiff_t>(start - state->ahead_start);
      result.assign(first, state->ahead.end());
    }
    std::error_code ignored;
    asio::socket_base::receive_buffer_size window;
    transfer->data.get_option(window, ignored);
    // The system reports twice what was set; never narrowed, as the window cannot shrink.
    if (window.value() / 2 < window_for(expected)) {
      transfer->data.set_option(asio::socket_base::receive_buffer_size(window_for(expected)),
                                ignored);
    }
  } else {
    auto started = co_await start_transfer(state, std::move(resumed.control), start, expected);
    if (!started) co_return std::unexpected(std::move(started.error()));
    transfer.emplace(std::move(*started));
  }
  // Kept only once the read succeeds: until then it may not match `ahead_start`.
  state->ahead.clear();
  std::vector<std::uint8_t> leftover;

  // Room for what the file holds from `start` on; more only as more arrives (a file that grew).
  result.reserve(start < *size ? std::min(expected, *size - start) : 0);
  std::vector<std::uint8_t> piece(kDataReadBytes);
  bool at_end = false;
  // A transfer parked by an earlier read that the server has ended meanwhile (its own time
  // limit, or its side of the data connection closed) is replaced once by a new one from `start`.
  bool continued = resumed.data.has_value();
  while (result.size() < expected) {
    auto count = co_await transfer->control.read_data(transfer->data, piece);
    if (continued && (!count || *count == 0) && transfer->position < *size) {
      log_debug(kLogTarget, "the FTP transfer of {} ended at {}; starting a new one", state->label,
                transfer->position);
      continued = false;
      std::error_code ignored;
      transfer->data.close(ignored);
      // Its completion reply comes before anything else the connection is asked.
      std::optional<FtpControl> on;
      if (auto done = co_await transfer->control.read_reply(); done && !done->carries(421)) {
        on.emplace(std::move(transfer->control));
      }
      auto started = co_await start_transfer(state, std::move(on), start, expected);
      if (!started) co_return std::unexpected(std::move(started.error()));
      transfer.emplace(std::move(*started));
      result.clear();
      leftover.clear();
      continue;
    }
    if (!count) co_return std::unexpected(std::move(count.error()));
    if (*count == 0) {
      at_end = true;
      break;
    }
    std::span<const std::uint8_t> got(piece.data(), *count);
    const std::uint64_t got_start = transfer->position;
    transfer->position += *count;
    // A gap before `start` is read through and dropped.
    if (got_start < start)
      got = got.subspan(std::min<std::uint64_t>(start - got_start, got.size()));
    const std::size_t wanted = std::min<std::size_t>(got.size(), expected - result.size());
    result.insert(result.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(wanted));
    // The rest of the piece waits for the next read.
    leftover.assign(got.begin() + static_cast<std::ptrdiff_t>(wanted), got.end());
  }
  if (result.size() < expected) {
    co_return std::unexpected(VfsError::io(IoError::unexpected_eof(
        fmt::format("FTP read_range got {} bytes, expected {}", result.size(), expected))));
  }
  state->ahead = std::move(leftover);
  state->ahead_start = transfer->position - state->ahead.size();
  if (!at_end && transfer->position < *size) {
    state->transfer.emplace(std::move(transfer->data));
    state->parked.emplace(std::move(transfer->control).park());
    co_return result;
  }
  // At the end of the file: its completion reply, whatever its code; a connection that gives
  // none is not kept.
  std::error_code ignored;
  transfer->data.close(ignored);
  if (auto done = co_await transfer->control.read_reply(); !done) {
    log_debug(kLogTarget, "no transfer completion reply for {}: {}", state->label,
              done.error().to_string());
    co_return result;
  }
  state->parked.emplace(std::move(transfer->control).park());
  co_return result;
}

}  // namespace

FtpRangeSource::FtpRangeSource(FtpUri location, internal::FtpOptions options)
    : state_(std::make_shared<State>()) {
  state_->label = location.label();
  state_->location = std::move(location);
  state_->options = std::move(options);
}

FtpRangeSource::~FtpRangeSource() = default;

Task<std::expected<std::uint64_t, VfsError>> FtpRangeSource::size() const {
  co_return co_await ftp_size(state_);
}

Task<std::expected<std::vector<std::uint8_t>, VfsError>> FtpRangeSource::read_range(
    std::uint64_t start, std::uint64_t end) const {
  if (auto ordered = domain::vfs::check_range_order(start, end); !ordered) {
    co_return std::unexpected(VfsError::io(std::move(ordered.error())));
  }
  if (end == start) co_return std::vector<std::uint8_t>{};
  co_return co_await ftp_read_range(state_, start, end);
}

namespace {

using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;

// A LIST or NLST reply is at most this long; more fails the listing instead of filling memory.
constexpr std::size_t kMaxListingBytes = 64 * 1024 * 1024;

// The provider's errors for a reply a step did not accept: `map_ftp_error` naming `label`.
internal::FtpRefusal mapped_refusal(std::string label) {
  return [label = std::move(label)](std::string_view, const FtpReply& reply) {
    return map_ftp_error(FtpClientError::unexpected_reply(reply.code(), reply.trimmed()), label);
  };
}

// A connection of one provider operation, logged in (and switched to TYPE I when `binary`);
// failures to connect name the address, every later one the location label.
Task<VfsResult<FtpControl>> log_in(const FtpUri& location, const internal::FtpOptions& options,
                                   const internal::FtpRefusal& refused, bool binary) {
  auto control = co_await FtpControl::open(location, location.address, options, refused);
  if (!control) co_return std::unexpected(std::move(control.error()));
  if (binary) {
    if (auto set = co_await control->set_binary(refused); !set) {
      co_return std::unexpected(std::move(set.error()));
    }
  }
  co_return std::move(*control);
}

// The lines of a LIST or NLST of `path` over a passive data connection: split at "\n", a
// trailing "\r" removed, empty lines dropped, invalid UTF-8 replaced.
Task<VfsResult<std::vector<std::string>>> transfer_lines(FtpControl& control, std::string_view verb,
                                                         const std::string& path,
                                                         const internal::FtpRefusal& refused) {
  auto data = co_await control.open_passive(refused);
  if (!data) co_return std::unexpected(std::move(data.error()));
  auto started = co_await control.exchange(fmt::format("{} {}", verb, path));
  if (!started) co_return std::unexpected(std::move(started.error()));
  if (!started->carries(150) && !started->carries(125)) {
    co_return std::unexpected(refused(verb, *started));
  }
  std::string bytes;
  std::vector<std::uint8_t> buffer(kDataReadBytes);
  const auto deadline = std::chrono::steady_clock::now() + control.limits().listing;
  for (;;) {
    auto count = co_await control.read_data(*data, buffer, deadline);
    if (!count) co_return std::unexpected(std::move(count.error()));
    if (*count == 0) break;
    if (bytes.size() + *count > kMaxListingBytes) {
      co_return std::unexpected(
          io_other(fmt::format("FTP {} reply over {} bytes", verb, kMaxListingBytes)));
    }
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  data->close();
  auto done = co_await control.read_reply();
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (!done->carries(226) && !done->carries(250)) co_return std::unexpected(refused(verb, *done));

  std::vector<std::string> lines;
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(platform::text::to_utf8_lossy(line));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  co_return lines;
}

bool is_dot_entry(std::string_view name) {
  return name == "." || name == "..";
}

// The folder's entries from LIST, or when none of its lines is understood, every NLST name as
// a folder; names that cannot stand as a member are left out with a warning.
Task<VfsResult<std::vector<FtpListEntry>>> list_entries(const FtpUri& location,
                                                        const internal::FtpOptions& options) {
  const internal::FtpRefusal refused = mapped_refusal(location.label());
  auto control = co_await log_in(location, options, refused, true);
  if (!control) co_return std::unexpected(std::move(control.error()));
  auto lines = co_await transfer_lines(*control, "LIST", location.path, refused);
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  std::vector<FtpListEntry> entries;
  internal::SkippedNames skipped;
  for (const std::string& line : *lines) {
    if (skipped.full(entries.size())) break;
    std::optional<FtpListEntry> entry = parse_list_line(line);
    if (entry && !is_dot_entry(entry->name) && !skipped.skip(entry->name)) {
      entries.push_back(std::move(*entry));
    }
  }
  if (entries.empty()) {
    auto names = co_await transfer_lines(*control, "NLST", location.path, refused);
    if (!names) co_return std::unexpected(std::move(names.error()));
    for (std::string& name : *names) {
      if (skipped.full(entries.size())) break;
      if (!is_dot_entry(name) && !skipped.skip(name)) {
        entries.push_back(FtpListEntry{std::move(name), true});
      }
    }
  }
  skipped.warn(kLogTarget, location.label());
  co_return entries;
}

// The last number of a SIZE reply, or 0 when there is none that fits.
std::uint64_t size_or_zero(const FtpReply& reply) {
  static const re2::RE2 trailing_number(R"(\s+(\d+)\s*$)");
  const std::string text = reply.trimmed();
  std::string digits;
  if (!reply.carries(213) || !re2::RE2::PartialMatch(text, trailing_number, &digits)) return 0;
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  return error == std::errc{} && end == digits.data() + digits.size() ? size : 0;
}

VfsMetadata folder_metadata() {
  return VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true};
}

}  // namespace

std::string_view FtpProvider::scheme() const {
  return "ftp";
}

bool FtpProvider::can_handle(const VfsUri& uri) const {
  return uri.scheme == "ftp";
}

Task<VfsResult<std::vector<VfsUri>>> FtpProvider::list(VfsUri uri) const {
  auto location = FtpUri::parse(uri);
  if (!location) co_return std::unexpected(std::move(location.error()));
  auto entries = co_await list_entries(*location, options_);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  std::vector<VfsUri> children;
  children.reserve(entries->size());
  for (const FtpListEntry& entry : *entries)
    children.push_back(ftp_child_uri(*location, entry.name));
  log_debug(kLogTarget, "listed {} children from {}", children.size(), uri.redacted());
  co_return children;
}

Task<VfsResult<std::vector<std::pair<VfsUri, VfsMetadata>>>> FtpProvider::list_with_metadata(
    VfsUri uri) const {
  auto location = FtpUri::parse(uri);
  if (!location) co_return std::unexpected(std::move(location.error()));
  auto entries = co_await list_entries(*location, options_);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  std::vector<std::pair<VfsUri, VfsMetadata>> children;
  children.reserve(entries->size());
  for (const FtpListEntry& entry : *entries) {
    children.emplace_back(ftp_child_uri(*location, entry.name),
                          VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = entry.is_dir});
  }
  log_debug(kLogTarget, "listed {} children with meta from {}", children.size(), uri.redacted());
  co_return children;
}

Task<VfsResult<VfsMetadata>> FtpProvider::metadata(VfsUri uri) const {
  auto location = FtpUri::parse(uri);
  if (!location) co_return std::unexpected(std::move(location.error()));
  const std::string label = location->label();
  const internal::FtpRefusal refused = mapped_refusal(label);
  const bool root = location->path == "/";
  auto control = co_await log_in(*location, options_, refused, !root);
  if (!control) co_return std::unexpected(std::move(control.error()));
  if (root) co_return folder_metadata();

  const std::string& path = location->path;
  const std::size_t slash = path.rfind('/');
  const std::string parent =
      slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto lines = co_await transfer_lines(*control, "LIST", parent, refused);
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  std::optional<FtpListEntry> found;
  for (const std::string& line : *lines) {
    found = parse_list_line(line);
    if (found && found->name == name) break;
    found.reset();
  }
  if (!found) co_return std::unexpected(VfsError::not_found(label));
  if (found->is_dir) co_return folder_metadata();
  // A server that does not tell the size gives 0, not an error.
  auto size = co_await control->exchange("SIZE " + path);
  co_return VfsMetadata{
      .size = size ? size_or_zero(*size) : 0, .modified = std::nullopt, .is_dir = false};
}

Task<VfsResult<VfsFile>> FtpProvider::open(VfsUri uri) const {
  auto location = FtpUri::parse(uri);
  if (!location) co_return std::unexpected(std::move(location.error()));
  if (location->path == "/") co_return std::unexpected(VfsError::not_a_file(uri.redacted()));
  co_return VfsFile(
      VfsFile::RandomAccess{std::make_shared<FtpRangeSource>(std::move(*location), options_)});
}

}  // namespace tolvane::infrastructure::vfs
