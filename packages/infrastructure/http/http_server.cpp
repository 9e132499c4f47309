#include "infrastructure/http/http_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <source_location>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "infrastructure/http/internal/chunked_decoder.hpp"
#include "platform/logging/log.hpp"
#include "platform/logging/panic.hpp"

namespace tolvane::infrastructure::http {

using platform::runtime::Task;

bool StopSignal::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool StopSignal::attach(Target target) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  target_ = std::move(target);
  return true;
}

void StopSignal::forget_listener() {
  std::lock_guard lock(mutex_);
  target_.listener_descriptor = -1;
}

void StopSignal::detach() {
  std::lock_guard lock(mutex_);
  target_ = Target{};
}

void StopSignal::signal(bool abort) {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  aborted_ = aborted_ || abort;
  // Taking the listener out of the listening state here, on the caller's thread, refuses new
  // connections before this call returns; the server thread closes it when it gets the wake-up.
  // The lock keeps the descriptor from being closed (and its number reused) meanwhile.
  if (target_.listener_descriptor >= 0) ::shutdown(target_.listener_descriptor, SHUT_RDWR);
  if (target_.wake) target_.wake(aborted_);
}

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tolvane_infrastructure::http::http_server";
constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Reads of a head are small; reads of a body large, so that a fast upload costs few wake-ups.
constexpr std::size_t kHeadReadBytes = 16 * 1024;
constexpr std::size_t kBodyReadBytes = 256 * 1024;
// A buffer grown for a body is given back after its exchange when it is bigger than this.
constexpr std::size_t kIdleBufferBytes = 64 * 1024;
// After a reply that left the body unread, what the client still sends is read and dropped for
// a moment before the connection closes, so that closing does not reset it before the client
// has read the reply.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

void log_task_panic(const std::exception_ptr& error,
                    std::source_location where = std::source_location::current()) {
  if (error) platform::logging::log_panic(error, where);
}

class Connection;

class Server {
 public:
  Server(asio::io_context& io, Handler handler, ServerOptions options,
         std::shared_ptr<StopSignal> stop)
      : io_(io),
        acceptor_(io),
        handler_(std::move(handler)),
        options_(options),
        stop_(std::move(stop)) {}

  // Takes the listener over; false when a stop came first (the listener is closed then).
  std::expected<bool, std::string> adopt(int descriptor) {
    std::error_code error;
    acceptor_.assign(tcp::v4(), descriptor, error);
    if (error) {
      ::close(descriptor);
      return std::unexpected(error.message());
    }
    const bool attached = stop_->attach(StopSignal::Target{
        descriptor, [this](bool abort) { asio::post(io_, [this, abort] { on_stop(abort); }); }});
    if (!attached) close_listener();
    return attached;
  }

  Task<void> accept_loop();
  void on_stop(bool abort);
  // Whether a new connection from `peer` stays within the caps, once the oldest connection
  // waiting for a head without being trusted has been closed to make room where one must.
  [[nodiscard]] bool admits(const asio::ip::address& peer);

  [[nodiscard]] bool stopping() const { return stopping_; }
  [[nodiscard]] const ServerOptions& options() const { return options_; }
  [[nodiscard]] const Handler& handler() const { return handler_; }

  // Requests are handled one at a time, in the order their heads were complete.
  Task<bool> take_turn(Connection& connection);
  void give_back_turn();
  void withdraw(Connection& connection) { std::erase(waiting_, &connection); }
  void forget(Connection& connection) {
    withdraw(connection);
    connections_.erase(&connection);
  }

 private:
  void close_listener() {
    stop_->forget_listener();
    std::error_code ignored;
    acceptor_.close(ignored);
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Handler handler_;
  ServerOptions options_;
  std::shared_ptr<StopSignal> stop_;
  std::unordered_set<Connection*> connections_;
  std::uint64_t accepted_ = 0;
  std::deque<Connection*> waiting_;
  bool turn_taken_ = false;
  bool stopping_ = false;
  bool aborting_ = false;
};

class Connection final : public Exchange, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket, asio::ip::address peer, std::uint64_t number)
      : server_(server),
        socket_(std::move(socket)),
        peer_(std::move(peer)),
        number_(number),
        deadline_timer_(socket_.get_executor()),
        turn_timer_(socket_.get_executor()) {}

  static Task<void> run(std::shared_ptr<Connection> connection) { co_await connection->serve(); }

  // A request of this connection has had its turn and is not finished: a stop lets it end.
  [[nodiscard]] bool handling() const {
    return phase_ == Phase::Handling || phase_ == Phase::Replying;
  }
  [[nodiscard]] const asio::ip::address& peer() const { return peer_; }
  // In order of acceptance.
  [[nodiscard]] std::uint64_t number() const { return number_; }
  [[nodiscard]] bool open() const { return socket_.is_open(); }
  // Closing it to make room costs nobody entitled to be served anything under way.
  [[nodiscard]] bool yields() const { return !trusted_ && phase_ == Phase::ReadingHead; }

  void close() {
    std::error_code ignored;
    if (socket_.is_open()) {
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
    deadline_timer_.cancel();
    turn_timer_.cancel();
    server_.withdraw(*this);
  }

  // The turn: the server grants it (or refuses it at a stop) and wakes the waiting coroutine.
  Task<bool> wait_for_turn() {
    granted_ = false;
    turn_timer_.expires_at(Clock::time_point::max());
    co_await turn_timer_.async_wait(kUseTuple);
    co_return granted_ && socket_.is_open();
  }
  void grant_turn(bool granted) {
    granted_ = granted;
    turn_timer_.cancel();
  }

  [[nodiscard]] const Request& request() const override { return request_; }
  Task<std::expected<std::string_view, BodyError>> read_body() override;
  void respond(Response response) override;

 private:
  enum class Phase : std::uint8_t { ReadingHead, Queued, Handling, Replying };

  Task<void> serve();
  Task<std::optional<Request>> read_head();
  Task<std::error_code> read_some(std::size_t at_most);
  Task<std::error_code> write(std::string_view head, std::string_view body = {});
  // Writes a whole reply within the reply limit.
  Task<void> send_reply(std::string_view head, std::string_view body);
  Task<void> refuse_head(int status);
  Task<void> linger_and_close();
  static Task<void> watch_deadlines(std::shared_ptr<Connection> connection);
  void start_exchange(Request request);
  std::string_view take_buffered(std::size_t at_most);
  std::unexpected<BodyError> fail_body(BodyError::Kind kind, std::string message);

  [[nodiscard]] std::size_t buffered() const { return end_ - begin_; }
  void make_room(std::size_t bytes);
  void touch() {
    if (!lingering_) idle_deadline_ = Clock::now() + server_.options().idle_timeout;
  }
  void suspend_idle() { idle_suspended_ = true; }
  void resume_idle() {
    idle_suspended_ = false;
    touch();
    deadline_timer_.cancel();  // the watchdog re-arms for the new deadline
  }
  // A deadline of the current step that no traffic moves; max() for none.
  void set_step_deadline(Clock::time_point deadline) {
    step_deadline_ = deadline;
    deadline_timer_.cancel();
  }
  [[nodiscard]] Clock::time_point next_deadline() const {
    return std::min(idle_suspended_ ? Clock::time_point::max() : idle_deadline_, step_deadline_);
  }

  Server& server_;
  tcp::socket socket_;
  asio::ip::address peer_;
  std::uint64_t number_ = 0;
  bool trusted_ = false;
  asio::steady_timer deadline_timer_;
  asio::steady_timer turn_timer_;
  Clock::time_point idle_deadline_ = Clock::now();
  Clock::time_point step_deadline_ = Clock::time_point::max();
  bool idle_suspended_ = false;
  bool timed_out_ = false;
  bool lingering_ = false;
  bool granted_ = false;
  Phase phase_ = Phase::ReadingHead;

  // Bytes received and not used yet: [begin_, end_) of data_.
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;

  Request request_;
  std::uint64_t body_left_ = 0;  // of a Content-Length body
  std::uint64_t body_read_ = 0;  // of a chunked body
  internal::ChunkedDecoder chunked_;
  bool body_started_ = false;
  bool body_done_ = true;
  bool responded_ = false;
  bool keep_alive_ = false;
  std::optional<BodyError> body_error_;
  std::string reply_head_;
  std::string reply_body_;
};

Task<bool> Server::take_turn(Connection& connection) {
  if (stopping_) co_return false;
  if (!turn_taken_) {
    turn_taken_ = true;
    co_return true;
  }
  waiting_.push_back(&connection);
  co_return co_await connection.wait_for_turn();
}

void Server::give_back_turn() {
  turn_taken_ = false;
  if (stopping_ || waiting_.empty()) return;
  Connection* next = waiting_.front();
  waiting_.pop_front();
  turn_taken_ = true;
  next->grant_turn(true);
}

void Server::on_stop(bool abort) {
  if (!stopping_) {
    stopping_ = true;
    close_listener();
    for (Connection* waiting : std::exchange(waiting_, {})) waiting->grant_turn(false);
  }
  aborting_ = aborting_ || abort;
  // Closing completes the connections' pending operations later, on this thread, so the set does
  // not change while it is walked.
  for (Connection* connection : connections_) {
    if (aborting_ || !connection->handling()) connection->close();
  }
}

bool Server::admits(const asio::ip::address& peer) {
  std::size_t open = 0;
  std::size_t from_peer = 0;
  Connection* oldest_yielding = nullptr;
  Connection* oldest_yielding_of_peer = nullptr;
  const auto older = [](const Connection* candidate, const Connection* than) {
    return than == nullptr || candidate->number() < than->number();
  };
  for (Connection* connection : connections_) {
    // A closed one is only waiting for its coroutine to end.
    if (!connection->open()) continue;
    ++open;
    const bool same_peer = connection->peer() == peer;
    if (same_peer) ++from_peer;
    if (!options_.trusted || !connection->yields()) continue;
    if (older(connection, oldest_yielding)) oldest_yielding = connection;
    if (same_peer && older(connection, oldest_yielding_of_peer)) {
      oldest_yielding_of_peer = connection;
    }
  }
  if (from_peer >= options_.max_connections_per_address) {
    if (oldest_yielding_of_peer == nullptr) return false;
    // Closing one of the peer's own also frees a place of the total.
    oldest_yielding_of_peer->close();
    return true;
  }
  if (open >= options_.max_connections) {
    if (oldest_yielding == nullptr) return false;
    oldest_yielding->close();
  }
  return true;
}

Task<void> Server::accept_loop() {
  asio::steady_timer retry(io_);
  while (acceptor_.is_open()) {
    auto [error, socket] = co_await acceptor_.async_accept(kUseTuple);
    if (stopping_ || stop_->stop_requested()) break;
    if (error) {
      if (error == asio::error::operation_aborted) break;
      if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
          error == asio::error::no_memory || error == std::errc::too_many_files_open_in_system ||
          error == asio::error::connection_aborted) {
        // Out of descriptors or memory for a moment: retrying at once would spin.
        platform::logging::log_warn(kLogTarget, "Accepting a connection failed: {}",
                                    error.message());
        retry.expires_after(kAcceptRetryDelay);
        co_await retry.async_wait(kUseTuple);
        continue;
      }
      platform::logging::log_error(kLogTarget, "Accepting connections failed: {}",
                                   error.message());
      break;
    }
    std::error_code ignored;
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    if (!admits(peer.address())) {
      // Over a cap: the descriptor goes back at once, so no peer can take them all.
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection =
        std::make_shared<Connection>(*this, std::move(socket), peer.address(), ++accepted_);
    connections_.insert(connection.get());
    asio::co_spawn(io_, Connection::run(std::move(connection)),
                   [](const std::exception_ptr& error) { log_task_panic(error); });
  }
  close_listener();
}

void Connection::make_room(std::size_t bytes) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (capacity_ - end_ >= bytes) return;
  const std::size_t kept = buffered();
  if (begin_ > 0 && capacity_ - kept >= bytes) {
    std::memmove(data_.get(), data_.get() + begin_, kept);
  } else {
    const std::size_t grown = std::max(kept + bytes, capacity_ * 2);
    auto larger = std::make_unique_for_overwrite<char[]>(grown);
    if (kept > 0) std::memcpy(larger.get(), data_.get() + begin_, kept);
    data_ = std::move(larger);
    capacity_ = grown;
  }
  begin_ = 0;
  end_ = kept;
}

Task<std::error_code> Connection::read_some(std::size_t at_most) {
  make_room(at_most);
  touch();
  auto [error, got] =
      co_await socket_.async_read_some(asio::buffer(data_.get() + end_, at_most), kUseTuple);
  end_ += got;
  touch();
  if (timed_out_) co_return std::make_error_code(std::errc::timed_out);
  if (!error && got == 0) co_return asio::error::eof;
  co_return error;
}

Task<std::error_code> Connection::write(std::string_view head, std::string_view body) {
  touch();
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  auto [error, written] = co_await asio::async_write(socket_, buffers, kUseTuple);
  static_cast<void>(written);
  if (error) close();
  co_return error;
}

std::string_view Connection::take_buffered(std::size_t at_most) {
  const std::size_t taken = std::min(buffered(), at_most);
  const std::string_view bytes(data_.get() + begin_, taken);
  begin_ += taken;
  return bytes;
}

Task<void> Connection::send_reply(std::string_view head, std::string_view body) {
  set_step_deadline(Clock::now() + server_.options().reply_timeout);
  co_await write(head, body);
  set_step_deadline(Clock::time_point::max());
}

Task<void> Connection::watch_deadlines(std::shared_ptr<Connection> connection) {
  Connection& self = *connection;
  while (self.socket_.is_open()) {
    self.deadline_timer_.expires_at(self.next_deadline());
    co_await self.deadline_timer_.async_wait(kUseTuple);
    if (!self.socket_.is_open()) break;
    if (Clock::now() >= self.next_deadline()) {
      self.timed_out_ = true;
      self.close();
    }
  }
}

Task<void> Connection::refuse_head(int status) {
  const std::string_view reason = reason_phrase(status);
  co_await send_reply(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                                  "Connection: close\r\n\r\n",
                                  status, reason, kPlainText, reason.size()),
                      reason);
}

Task<std::optional<Request>> Connection::read_head() {
  const ServerOptions& options = server_.options();
  bool started = false;
  while (true) {
    if (!started && buffered() > 0) {
      // A head that trickles in keeps its connection only so long, however steady the trickle.
      started = true;
      set_step_deadline(Clock::now() + options.head_timeout);
    }
    const std::string_view bytes(data_.get() + begin_, buffered());
    if (const auto extent = find_request_head(bytes)) {
      if (extent->end > options.max_head_bytes) break;
      set_step_deadline(Clock::time_point::max());
      auto parsed = parse_request_head(bytes.substr(extent->start, extent->end - extent->start));
      begin_ += extent->end;
      if (parsed) co_return std::move(*parsed);
      platform::logging::log_debug(kLogTarget, "Refused a request head: {}",
                                   parsed.error().reason);
      co_await refuse_head(parsed.error().status);
      co_return std::nullopt;
    }
    if (bytes.size() > options.max_head_bytes) break;
    if (co_await read_some(kHeadReadBytes)) co_return std::nullopt;
  }
  set_step_deadline(Clock::time_point::max());
  co_await refuse_head(431);
  co_return std::nullopt;
}

void Connection::start_exchange(Request request) {
  request_ = std::move(request);
  body_left_ = request_.framing == BodyFraming::ContentLength ? request_.content_length : 0;
  body_read_ = 0;
  chunked_ = internal::ChunkedDecoder{};
  body_started_ = false;
  body_done_ = request_.framing == BodyFraming::None;
  responded_ = false;
  keep_alive_ = false;
  body_error_.reset();
}

std::unexpected<BodyError> Connection::fail_body(BodyError::Kind kind, std::string message) {
  body_error_ = BodyError{kind, std::move(message)};
  return std::unexpected(*body_error_);
}

Task<std::expected<std::string_view, BodyError>> Connection::read_body() {
  if (body_error_) co_return std::unexpected(*body_error_);
  if (body_done_) co_return std::string_view{};
  const std::uint64_t limit = server_.options().max_body_bytes;
  if (!body_started_) {
    body_started_ = true;
    if (request_.framing == BodyFraming::ContentLength && request_.content_length > limit) {
      co_return fail_body(BodyError::Kind::TooLarge, "body larger than the limit");
    }
    if (request_.expects_continue && !responded_) {
      if (const std::error_code error = co_await write(kContinue)) {
        co_return fail_body(BodyError::Kind::Failed, error.message());
      }
    }
  }
  while (true) {
    if (request_.framing == BodyFraming::ContentLength) {
      if (buffered() > 0) {
        const std::string_view bytes =
            take_buffered(static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, SIZE_MAX)));
        body_left_ -= bytes.size();
        body_done_ = body_left_ == 0;
        co_return bytes;
      }
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
          body_left_, kBodyReadBytes));
      if (const std::error_code error = co_await read_some(wanted)) {
        co_return fail_body(BodyError::Kind::Failed, error.message());
      }
      continue;
    }
    if (buffered() > 0) {
      const auto step = chunked_.decode(std::string_view(data_.get() + begin_, buffered()));
      if (!step) co_return fail_body(BodyError::Kind::Failed, step.error());
      begin_ += step->consumed;
      body_done_ = chunked_.done();
      if (!step->data.empty()) {
        body_read_ += step->data.size();
        if (body_read_ > limit) {
          co_return fail_body(BodyError::Kind::TooLarge, "body larger than the limit");
        }
        co_return step->data;
      }
      if (body_done_) co_return std::string_view{};
      continue;
    }
    if (const std::error_code error = co_await read_some(kBodyReadBytes)) {
      co_return fail_body(BodyError::Kind::Failed, error.message());
    }
  }
}

void Connection::respond(Response response) {
  if (responded_) return;
  responded_ = true;
  // A refusal ends the connection, so that refused requests cannot be pipelined one after
  // another on it.
  const bool refused = response.status >= 400 && response.status < 500;
  keep_alive_ =
      request_.keep_alive && body_done_ && !body_error_ && !refused && !server_.stopping();
  std::string_view connection_header;
  if (!keep_alive_) {
    connection_header = "Connection: close\r\n";
  } else if (request_.minor_version == 0) {
    connection_header = "Connection: keep-alive\r\n";
  }
  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
  if (!response.content_type.empty()) {
    head += fmt::format("Content-Type: {}\r\n", response.content_type);
  }
  head += fmt::format("Content-Length: {}\r\n{}\r\n", response.body.size(), connection_header);
  reply_head_ = std::move(head);
  if (request_.method != "HEAD") reply_body_ = std::move(response.body);
}

Task<void> Connection::linger_and_close() {
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  lingering_ = true;
  idle_suspended_ = false;
  idle_deadline_ = Clock::now() + kLingerTime;
  deadline_timer_.cancel();
  std::size_t dropped = 0;
  while (socket_.is_open() && dropped < kLingerBytes) {
    begin_ = end_ = 0;
    if (co_await read_some(kBodyReadBytes)) break;
    dropped += buffered();
  }
  close();
}

Task<void> Connection::serve() {
  // A peer that only opens connections holds each for a moment.
  set_step_deadline(Clock::now() + server_.options().first_byte_timeout);
  asio::co_spawn(socket_.get_executor(), watch_deadlines(shared_from_this()),
                 [](const std::exception_ptr& error) { log_task_panic(error); });
  while (socket_.is_open()) {
    phase_ = Phase::ReadingHead;
    std::optional<Request> request = co_await read_head();
    if (!request) break;
    if (server_.options().trusted && server_.options().trusted(*request)) trusted_ = true;
    start_exchange(std::move(*request));
    phase_ = Phase::Queued;
    suspend_idle();
    if (!co_await server_.take_turn(*this)) break;
    phase_ = Phase::Handling;
    resume_idle();
    try {
      co_await server_.handler()(*this);
    } catch (...) {
      log_task_panic(std::current_exception());
    }
    if (!responded_) respond(Response{500, std::string(kPlainText), "Internal Server Error"});
    // The reply leaves on this connection's own time: the next request is handled meanwhile.
    phase_ = Phase::Replying;
    server_.give_back_turn();
    co_await send_reply(reply_head_, reply_body_);
    reply_head_.clear();
    reply_body_ = std::string();
    phase_ = Phase::ReadingHead;
    // A stop that came while the reply was on its way found this connection busy.
    if (!keep_alive_ || server_.stopping()) {
      // What the client still sends (the rest of a body, pipelined requests) is not answered
      // with a reset that could destroy the reply before the client has read it.
      if (socket_.is_open() && (!body_done_ || request_.keep_alive)) co_await linger_and_close();
      break;
    }
    if (capacity_ > kIdleBufferBytes && buffered() < kIdleBufferBytes) {
      auto smaller = std::make_unique_for_overwrite<char[]>(kIdleBufferBytes);
      std::memcpy(smaller.get(), data_.get() + begin_, buffered());
      end_ = buffered();
      begin_ = 0;
      data_ = std::move(smaller);
      capacity_ = kIdleBufferBytes;
    }
  }
  close();
  server_.forget(*this);
}

}  // namespace

std::expected<void, std::string> serve(Listener listener, Handler handler,
                                       std::shared_ptr<StopSignal> stop, ServerOptions options) {
  asio::io_context io(1);
  Server server(io, std::move(handler), options, stop);
  const auto adopted = server.adopt(listener.release());
  if (!adopted) return std::unexpected(adopted.error());
  if (*adopted) {
    asio::co_spawn(io, server.accept_loop(),
                   [](const std::exception_ptr& error) { log_task_panic(error); });
    io.run();
  }
  stop->detach();
  return {};
}

}  // namespace tolvane::infrastructure::http
