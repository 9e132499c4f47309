#pragma once

// A small HTTP/1.1 server on Asio for the program's own endpoints. It reads request heads on all
// connections at once but hands requests to its handler strictly one at a time, in the order
// their heads arrived, each to its end. The handler reads the body as it arrives: with a
// Content-Length or chunked, after "100 Continue" when the client asked for one, and answers
// once. The reply is sent after the handler has returned and the next request has its turn, so
// a client that does not read its replies holds up nobody but itself.
//
// Connections are kept alive between requests. Every peer is bounded: a connection over the
// total or per-address cap is closed as it is accepted, unless a connection that the trust test
// has not vouched for waits for a head there: the oldest of those is closed to make room, so
// peers without the right to be served cannot crowd out those with it. A connection whose
// client sends nothing within the first-byte limit is closed; so is one whose client stays
// silent for the idle limit (while reading a head or a body), one whose head is not whole
// within the head limit of its first byte, or whose reply is not taken within the reply limit.
// A request whose body is left unread, or that is refused with a 4xx status, ends its
// connection after the reply.
//
// `serve` runs everything on the thread that calls it; the handler runs there too, so it must
// not block for long between its reads. A `StopSignal` ends a run from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "infrastructure/http/listener.hpp"
#include "infrastructure/http/request.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::infrastructure::http {

struct Response {
  int status = 200;
  std::string content_type;  // none sent when empty
  std::string body;
};

struct BodyError {
  enum class Kind : std::uint8_t {
    TooLarge,  // the body is, or grew, larger than ServerOptions::max_body_bytes
    Failed,    // the connection broke, went silent, or the body's framing was malformed
  };
  Kind kind = Kind::Failed;
  std::string message;  // the system's text ("Connection reset by peer", ...) or the framing fault
};

// One request being handled. Only the handler's coroutine uses it, and only until it returns.
class Exchange {
 public:
  virtual ~Exchange() = default;

  [[nodiscard]] virtual const Request& request() const = 0;

  // The next bytes of the body, valid until the next call; empty once the body is complete
  // (at once for a request without one). The first call sends "100 Continue" when the client
  // waits for it. A body whose Content-Length is over the limit fails with TooLarge before
  // anything is read or sent; a chunked one when it crosses the limit. After an error every
  // call gives the same error.
  [[nodiscard]] virtual platform::runtime::Task<std::expected<std::string_view, BodyError>>
  read_body() = 0;

  // Sets the reply (the body is left out for HEAD). Only the first call counts. It is sent once
  // the handler has returned; a failure to send is ignored, since the client is gone then.
  virtual void respond(Response response) = 0;
};

using Handler = std::function<platform::runtime::Task<void>(Exchange&)>;

struct ServerOptions {
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
  // From a connection's acceptance to its first byte.
  std::chrono::steady_clock::duration first_byte_timeout = std::chrono::seconds(5);
  // From the first byte of a head to its end.
  std::chrono::steady_clock::duration head_timeout = std::chrono::seconds(10);
  // For the whole of one reply to be taken by the client.
  std::chrono::steady_clock::duration reply_timeout = std::chrono::seconds(5);
  std::size_t max_connections = 64;
  std::size_t max_connections_per_address = 16;
  std::size_t max_head_bytes = 65536;  // a larger head gets 431
  std::uint64_t max_body_bytes = std::numeric_limits<std::uint64_t>::max();
  // Whether a request head shows its client entitled to be served (the run's token); its
  // connection then never makes room for a new one. Called on the server's thread before the
  // request is queued. Without it no connection yields: the caps refuse newcomers.
  std::function<bool(const Request&)> trusted;
};

// Ends one run of `serve`. Shared by the server's thread and whoever stops it; any thread.
class StopSignal {
 public:
  // Refuses new connections at once, closes every connection but the one whose request is being
  // handled, and lets that request finish; nothing is served after it. Returns at once;
  // idempotent.
  void request_stop() { signal(false); }
  // The same, and the request being handled is cut off too: its connection closes, so its body
  // reads fail.
  void request_abort() { signal(true); }
  [[nodiscard]] bool stop_requested() const;

  // For the server that the signal stops: where to reach it while it runs.
  struct Target {
    int listener_descriptor = -1;
    std::function<void(bool abort)> wake;
  };
  // Registers the running server; gives false (nothing registered) when a stop came first.
  [[nodiscard]] bool attach(Target target);
  // The listener is about to be closed: its descriptor must not be touched any more.
  void forget_listener();
  void detach();

 private:
  void signal(bool abort);

  mutable std::mutex mutex_;
  bool stopped_ = false;
  bool aborted_ = false;
  Target target_;
};

// Serves `listener` on the calling thread until `stop` is signalled and the last connection has
// ended; a stop signalled before the call ends it at once. Fails with the system's text only
// when the listener cannot be taken over. Exceptions of the handler are logged as panics and
// answered with 500.
[[nodiscard]] std::expected<void, std::string> serve(Listener listener, Handler handler,
                                                     std::shared_ptr<StopSignal> stop,
                                                     ServerOptions options = {});

}  // namespace tolvane::infrastructure::http
