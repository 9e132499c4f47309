/*
 * Runs the HTTP server on a thread of its own and talks to it over real loopback sockets, byte by
 * byte where timing matters. Handlers run on the server's thread and leave what they saw in a
 * locked journal, which the test's thread polls to learn that a request has reached its handler.
 * The tests cover order, keep-alive, body and head limits, time-outs, connection caps, and
 * stopping. A journal or string that a handler refers to is declared before the server, so that
 * the server's thread is joined before it is destroyed.
 */
#include "infrastructure/http/http_server.hpp"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/http/listener.hpp"
#include "infrastructure/testing/raw_http_client.hpp"

namespace tolvane::infrastructure::http {
namespace {

using platform::runtime::Task;
using testing::RawConnection;
using namespace std::chrono_literals;

// Polls every 5 ms for up to about 10 s. The condition is tested before the clock, so one that
// comes true during the last sleep still counts.
bool wait_until(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A server on 127.0.0.1 at a free port, served on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(Handler handler, ServerOptions options = {}) {
    // Opened on the caller's thread, so the port is known when the constructor returns and a
    // failure to listen throws before any thread exists.
    auto listener = Listener::open("127.0.0.1", 0);
    if (!listener) throw std::runtime_error(listener.error());
    port_ = listener->port();
    thread_ = std::thread(
        [this, listener = std::move(*listener), handler = std::move(handler), options]() mutable {
          result_ = serve(std::move(listener), std::move(handler), stop_, options);
          // Set after `serve` has returned, so `finished()` is true only once the server has
          // really ended.
          finished_.store(true);
        });
  }
  ~RunningServer() {
    // Abort and not stop: a stop lets the request being handled finish, and after a failed
    // assertion that request may be waiting for a body that never comes. The join must follow, as
    // destroying a joinable thread ends the process.
    stop_->request_abort();
    thread_.join();
  }
  // The thread holds `this`, so the object must stay where it is. Deleting the copies also leaves
  // it without a move.
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] StopSignal& stop() { return *stop_; }
  [[nodiscard]] bool finished() const { return finished_.load(); }

 private:
  std::uint16_t port_ = 0;
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
  std::expected<void, std::string> result_;
  // Atomic because the server's thread writes it while the test's thread polls it.
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// What the handlers of these tests saw, from the server's thread.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Returns a copy, so a test can compare the entries without holding the lock the handler needs.
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return entries;
  }
  bool contains(const std::string& entry) {
    std::lock_guard lock(mutex);
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  }
};

// Reads the whole body; answers 200 with it, or 413/500 with the failure.
Task<void> echo(Exchange& exchange, Journal& journal) {
  // Noted before the first read of the body, so a test that sees the target knows the handler is
  // running and can hold it there by keeping the body back.
  journal.add(exchange.request().target);
  std::string body;
  while (true) {
    auto piece = co_await exchange.read_body();
    if (!piece) {
      // The failure goes into the journal as well, since a client whose connection is gone cannot
      // be sent the answer.
      journal.add("error: " + piece.error().message);
      const int status = piece.error().kind == BodyError::Kind::TooLarge ? 413 : 500;
      exchange.respond(Response{status, "text/plain", piece.error().message});
      co_return;
    }
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    journal.add("piece: " + std::string(*piece));
    body += *piece;
  }
  exchange.respond(Response{200, "text/plain", body});
}

TEST(HttpServer, RequestsOfSeveralConnectionsAreHandledOneAtATimeInArrivalOrder) {
  Journal journal;
  RunningServer server([&journal](Exchange& exchange) { return echo(exchange, journal); });
  RawConnection first(server.port());
  // Announces 3 bytes and sends none, which keeps the handler waiting and the server busy with
  // this request.
  first.send("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return journal.contains("/a"); }));

  RawConnection second(server.port());
  second.send("GET /b HTTP/1.1\r\n\r\n");
  // Lets the second request arrive well before the third, since the journal at the end must show
  // "/b" before "/c".
  std::this_thread::sleep_for(200ms);
  RawConnection third(server.port());
  third.send("GET /c HTTP/1.1\r\n\r\n");
  // Both wait while the first request is being handled, its body not sent yet.
  EXPECT_FALSE(second.receives_within(300));
  EXPECT_FALSE(journal.contains("/b"));

  first.send("xyz");
  const auto answer = first.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "xyz");
  ASSERT_TRUE(second.read_response().has_value());
  ASSERT_TRUE(third.read_response().has_value());
  EXPECT_EQ(journal.copy(), (std::vector<std::string>{"/a", "piece: xyz", "/b", "/c"}));
}

// Answers with the target, a colon and the body.
Task<void> target_and_body(Exchange& exchange) {
  std::string reply = exchange.request().target + ":";
  while (true) {
    auto piece = co_await exchange.read_body();
    // A failed read is treated like the end of the body, so the answer then holds only what had
    // arrived.
    if (!piece || piece->empty()) break;
    reply += *piece;
  }
  exchange.respond(Response{200, "text/plain", reply});
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  RunningServer server(target_and_body);
  RawConnection connection(server.port());
  // All four requests go out in one send, so the server has to find where each ends in what it has
  // read. The blank line before HEAD belongs to no request and must be skipped.
  connection.send(
      "POST /1 HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"
      "GET /2 HTTP/1.1\r\n\r\n"
      "\r\nHEAD /3 HTTP/1.1\r\n\r\n"
      "POST /4 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nc\r\n0\r\n\r\n");
  for (const std::string body : {"/1:ab", "/2:", "", "/4:c"}) {
    // Only the HEAD request has an empty expected body. The client must be told, because that
    // reply announces a length with no bytes after it: "/3:" would be 3.
    const bool head = body.empty();
    const auto answer = connection.read_response(head);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, body);
    // A reply to HEAD tells the length it would have had, and sends nothing of it.
    if (head) {
      EXPECT_EQ(answer->header("content-length"), "3");
    }
    // HTTP/1.1 connections persist by default, so a reply that keeps one open has no need to say
    // so.
    EXPECT_FALSE(answer->has_header("connection"));
  }
  // Nothing may follow the fourth reply, such as body bytes sent for HEAD.
  EXPECT_TRUE(connection.unread().empty());

  RawConnection old_client(server.port());
  // HTTP/1.0 closes by default, and this request does not ask for anything else.
  old_client.send("GET /5 HTTP/1.0\r\n\r\n");
  const auto answer = old_client.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(old_client.closed_by_peer());
}

TEST(HttpServer, SendsContinueOnlyWhenTheHandlerReadsTheBody) {
  Journal journal;
  // A coroutine lambda reads its captures from the closure object, not from its own frame, so the
  // closure has to live until the task ends.
  RunningServer server([&journal](Exchange& exchange) -> Task<void> {
    if (exchange.request().target == "/read") co_return co_await echo(exchange, journal);
    exchange.respond(Response{403, "text/plain", "Forbidden"});
    co_return;
  });
  RawConnection reader(server.port());
  reader.send("POST /read HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The body is held back until the interim reply has come; a server that waited for the body
  // first would get stuck here.
  const auto go_ahead = reader.read_response();
  ASSERT_TRUE(go_ahead.has_value());
  EXPECT_EQ(go_ahead->status, 100);
  reader.send("body");
  const auto answer = reader.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "body");

  RawConnection refused(server.port());
  // This handler answers without reading, so no "100 Continue" may come: the first reply is
  // already the 403.
  refused.send("POST /refuse HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  const auto refusal = refused.read_response();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->status, 403);
  EXPECT_EQ(refusal->header("connection"), "close");  // the unread body ends the connection
  EXPECT_TRUE(refused.closed_by_peer());
}

TEST(HttpServer, HandsChunkedBodiesOnAsTheyArrive) {
  Journal journal;
  RunningServer server([&journal](Exchange& exchange) { return echo(exchange, journal); });
  RawConnection connection(server.port());
  connection.send("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n");
  // The last chunk has not been sent yet, so the handler can see "hello" only if chunks are passed
  // on as they arrive. The extension "x=y" must not show up in the piece.
  ASSERT_TRUE(wait_until([&] { return journal.contains("piece: hello"); }));
  connection.send("6\r\n world\r\n0\r\nTrailer: t\r\n\r\n");
  const auto answer = connection.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "hello world");
}

TEST(HttpServer, RefusesBodiesOverTheLimitByLengthBeforeReadingAndByChunksWhenCrossing) {
  Journal journal;
  ServerOptions options;
  options.max_body_bytes = 10;
  RunningServer server([&journal](Exchange& exchange) { return echo(exchange, journal); },
                       options);
  RawConnection by_length(server.port());
  // 11 is one over the limit of 10, and the length alone settles it: the client sends no body at
  // all.
  by_length.send("POST /l HTTP/1.1\r\nContent-Length: 11\r\nExpect: 100-continue\r\n\r\n");
  const auto refused = by_length.read_response();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 413);  // no "100 Continue" before it
  EXPECT_EQ(refused->header("connection"), "close");

  RawConnection by_chunks(server.port());
  // Nothing announces the total here. The first chunk's 6 bytes fit, and the second would make 12,
  // so the limit is crossed only there.
  by_chunks.send("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n123456\r\n");
  by_chunks.send("6\r\n789012\r\n0\r\n\r\n");
  const auto cut = by_chunks.read_response();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->status, 413);
  EXPECT_TRUE(journal.contains("piece: 123456"));
  // The first chunk had been handed on before the limit was crossed; the chunk that crosses it
  // must not be handed on whole.
  EXPECT_FALSE(journal.contains("piece: 789012"));

  RawConnection at_limit(server.port());
  // Exactly 10 bytes: the limit itself is still allowed.
  at_limit.send("POST /ok HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789");
  const auto fits = at_limit.read_response();
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->status, 200);
}

TEST(HttpServer, ClosesConnectionsWhoseClientStaysSilentForTheIdleLimit) {
  Journal journal;
  ServerOptions options;
  options.idle_timeout = 300ms;
  RunningServer server([&journal](Exchange& exchange) { return echo(exchange, journal); },
                       options);
  // Three kinds of silence: before any byte, in the middle of a head and in the middle of a body.
  // The limit must end each of them.
  RawConnection silent(server.port());
  RawConnection half_head(server.port());
  half_head.send("GET / HTTP/1.1\r\nHost:");
  RawConnection half_body(server.port());
  half_body.send("POST /half HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
  EXPECT_TRUE(silent.closed_by_peer());
  EXPECT_TRUE(half_head.closed_by_peer());
  EXPECT_TRUE(half_body.closed_by_peer());
  // For the half-sent body a handler is already running, so the time-out reaches it as a failed
  // read.
  ASSERT_TRUE(wait_until([&] { return journal.contains("error: Connection timed out"); }));

  // A client that keeps talking is not cut off, however long its request takes in all.
  RawConnection slow(server.port());
  slow.send("POST /slow HTTP/1.1\r\nContent-Length: 6\r\n\r\n");
  // Six gaps of 150 ms make about 900 ms, three times the limit, but each gap is half of it. The
  // limit must therefore start again with each byte that arrives.
  for (const char* byte : {"a", "b", "c", "d", "e", "f"}) {
    std::this_thread::sleep_for(150ms);
    slow.send(byte);
  }
  const auto answer = slow.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "abcdef");
}

TEST(HttpServer, AClientThatReadsNoReplyHoldsUpNobodyAndLosesItsConnectionAtTheReplyLimit) {
  ServerOptions options;
  // Long enough that an answer to the others well within it cannot be the hog's time-out freeing
  // the server, whatever else the machine is doing.
  options.reply_timeout = 3s;
  // More than every buffer between the server and a client that reads nothing can hold.
  const std::string large(64 << 20, 'x');
  // The handler refers to `large` and does not copy it when called, so the string has to outlive
  // the server.
  RunningServer server(
      [&large](Exchange& exchange) -> Task<void> {
        const bool big = exchange.request().target == "/large";
        exchange.respond(Response{200, "text/plain", big ? large : "small"});
        co_return;
      },
      options);
  RawConnection hog(server.port());
  // The second request is pipelined behind a reply that cannot get out, so the server also has
  // unread work waiting on the stuck connection.
  hog.send("GET /large HTTP/1.1\r\n\r\nGET /large HTTP/1.1\r\n\r\n");
  const auto hog_sent = std::chrono::steady_clock::now();
  // Gives the server time to fill the socket buffers, so that the reply is stuck when the other
  // clients come.
  std::this_thread::sleep_for(100ms);
  // The hog's reply is stuck; the next client is answered all the same.
  for (int i = 0; i < 3; ++i) {
    RawConnection other(server.port());
    other.send("GET /small HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(other.receives_within(2000)) << i;
    const auto answer = other.read_response();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, "small");
  }
  // Draining before the server has timed the hog out would let its reply finish: the margin is
  // for a loaded machine.
  std::this_thread::sleep_until(hog_sent + options.reply_timeout + 3s);
  EXPECT_TRUE(hog.drained_until_closed());
}

TEST(HttpServer, ARefusedRequestEndsItsConnectionSoNoneCanBePipelinedAfterIt) {
  Journal journal;
  RunningServer server([&journal](Exchange& exchange) -> Task<void> {
    journal.add(exchange.request().target);
    const bool refuse = exchange.request().target.starts_with("/refuse");
    exchange.respond(Response{refuse ? 403 : 200, "text/plain", "r"});
    co_return;
  });
  RawConnection connection(server.port());
  std::string pipelined = "GET /fine HTTP/1.1\r\n\r\n";
  // With "/fine" this makes 101 requests in one send. Were the connection kept after a refusal, a
  // client could try many targets in a single round trip.
  for (int i = 0; i < 100; ++i) pipelined += "GET /refuse" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
  connection.send(pipelined);
  const auto fine = connection.read_response();
  ASSERT_TRUE(fine.has_value());
  EXPECT_FALSE(fine->has_header("connection"));
  const auto refused = connection.read_response();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->header("connection"), "close");
  EXPECT_TRUE(connection.closed_by_peer());
  // Requests 1 to 99 had been sent before the refusal but must not reach the handler, even if the
  // server has already read them.
  EXPECT_EQ(journal.copy(), (std::vector<std::string>{"/fine", "/refuse0"}));
}

TEST(HttpServer, ConnectionsOverTheTotalOrPerAddressCapAreClosedAsTheyAreAccepted) {
  ServerOptions options;
  // The two caps are tested apart: 3 connections from one address reach its own cap with 2 places
  // of the total left, and 2 more from another address fill the total.
  options.max_connections = 5;
  options.max_connections_per_address = 3;
  RunningServer server(target_and_body, options);
  const auto served = [](RawConnection& connection) {
    connection.send("GET /x HTTP/1.1\r\n\r\n");
    return connection.read_response().has_value();
  };
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.port(), 10, "127.0.0.2"));
    // A reply proves that the server has accepted this connection and counted it before the next
    // one is opened.
    ASSERT_TRUE(served(*held.back())) << i;
  }
  RawConnection fourth_from_one_peer(server.port(), 10, "127.0.0.2");
  // Puts a bound of 2 s on the close, so it cannot be mistaken for a slower time-out.
  EXPECT_TRUE(fourth_from_one_peer.receives_within(2000));
  EXPECT_TRUE(fourth_from_one_peer.closed_by_peer());
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.port(), 10, "127.0.0.3"));
    ASSERT_TRUE(served(*held.back())) << i;
  }
  // This address holds no connection yet, so only the total of 3 + 2 = 5 can be what refuses it.
  RawConnection over_the_total(server.port(), 10, "127.0.0.4");
  EXPECT_TRUE(over_the_total.receives_within(2000));
  EXPECT_TRUE(over_the_total.closed_by_peer());

  // The held connections stay open, and a place set free is taken again.
  for (auto& connection : held) EXPECT_FALSE(connection->receives_within(0));
  // Closes the client's end. The server needs a moment to notice and give the place back, hence
  // the sleep before the next connection.
  held.front().reset();
  std::this_thread::sleep_for(200ms);
  RawConnection later(server.port(), 10, "127.0.0.4");
  EXPECT_TRUE(served(later));
}

TEST(HttpServer, AtACapTheOldestUntrustedConnectionWaitingForAHeadMakesRoomAndTrustedOnesNever) {
  ServerOptions options;
  options.max_connections = 5;
  options.max_connections_per_address = 3;
  // Trust comes from a request, so a connection can earn it only once a whole head has been read.
  options.trusted = [](const Request& request) { return request.target.starts_with("/key/"); };
  RunningServer server(target_and_body, options);
  const auto served = [](RawConnection& connection, const std::string& target) {
    connection.send("GET " + target + " HTTP/1.1\r\n\r\n");
    const auto answer = connection.read_response();
    // Compares the body with this target, so a reply meant for another request would not pass.
    return answer.has_value() && answer->body == target + ":";
  };
  const auto refused = [](RawConnection& connection) {
    return connection.receives_within(2000) && connection.closed_by_peer();
  };
  // One peer at its own cap: two trusted connections kept alive and one begun head.
  RawConnection trusted_a(server.port(), 10, "127.0.0.2");
  RawConnection trusted_b(server.port(), 10, "127.0.0.2");
  ASSERT_TRUE(served(trusted_a, "/key/a"));
  ASSERT_TRUE(served(trusted_b, "/key/b"));
  RawConnection half_head(server.port(), 10, "127.0.0.2");
  // The target would be trusted, but the head is not complete, so the connection still counts as
  // untrusted. It is the third from this address and fills the peer's cap.
  half_head.send("GET /key/c HT");
  std::this_thread::sleep_for(50ms);
  // Its begun head makes room for its next connection; with only trusted ones left, none does.
  RawConnection trusted_c(server.port(), 10, "127.0.0.2");
  EXPECT_TRUE(refused(half_head));
  ASSERT_TRUE(served(trusted_c, "/key/c"));
  // The address now holds a, b and c, all trusted, so the newcomer itself is closed.
  RawConnection over_the_peers_cap(server.port(), 10, "127.0.0.2");
  EXPECT_TRUE(refused(over_the_peers_cap));

  // Two silent connections fill the total; each newcomer closes the older of those left.
  RawConnection silent_old(server.port(), 10, "127.0.0.3");
  std::this_thread::sleep_for(50ms);
  RawConnection silent_new(server.port(), 10, "127.0.0.3");
  std::this_thread::sleep_for(50ms);
  RawConnection trusted_d(server.port(), 10, "127.0.0.4");
  EXPECT_TRUE(refused(silent_old));
  // Only one connection may give way for each newcomer, so the younger silent one is still open
  // here.
  EXPECT_FALSE(silent_new.receives_within(0));
  ASSERT_TRUE(served(trusted_d, "/key/d"));
  // The places are now a, b, c, d and the younger silent connection, which is the only one left
  // that can give way.
  RawConnection trusted_e(server.port(), 10, "127.0.0.5");
  EXPECT_TRUE(refused(silent_new));
  ASSERT_TRUE(served(trusted_e, "/key/e"));
  // Every place trusted: a newcomer is refused, and the trusted ones are served on.
  RawConnection over_the_total(server.port(), 10, "127.0.0.6");
  EXPECT_TRUE(refused(over_the_total));
  // All five trusted connections must have outlived the refusals, including those at their own
  // address's cap.
  for (RawConnection* kept : {&trusted_a, &trusted_b, &trusted_c, &trusted_d, &trusted_e}) {
    EXPECT_TRUE(served(*kept, "/key/again"));
  }
}

TEST(HttpServer, AConnectionThatSendsNothingIsClosedAtTheFirstByteLimit) {
  ServerOptions options;
  options.first_byte_timeout = 300ms;
  options.head_timeout = 2s;
  RunningServer server(target_and_body, options);
  const auto opened = std::chrono::steady_clock::now();
  RawConnection silent(server.port());
  RawConnection begun(server.port());
  // The head lacks its closing blank line, so this connection has sent its first byte but no whole
  // request.
  begun.send("GET /begun HTTP/1.1\r\n");
  EXPECT_TRUE(silent.closed_by_peer());
  // 1500 ms lies between the two limits: a close this early cannot come from the head limit of 2
  // s.
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 1500ms);
  // One that has begun its head has the head limit.
  EXPECT_FALSE(begun.receives_within(0));
  // More than 300 ms have passed since this connection opened, and its request must still be
  // accepted.
  begun.send("\r\n");
  const auto answer = begun.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "/begun:");
  // Between requests the idle limit holds, not the first byte's.
  std::this_thread::sleep_for(600ms);
  begun.send("GET /again HTTP/1.1\r\n\r\n");
  const auto again = begun.read_response();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->body, "/again:");
}

TEST(HttpServer, AHeadMustBeWholeWithinTheHeadLimitOfItsFirstByteHoweverSteadyItsTrickle) {
  ServerOptions options;
  options.head_timeout = 500ms;
  options.idle_timeout = 3s;
  RunningServer server(target_and_body, options);
  RawConnection silent(server.port());
  RawConnection trickle(server.port());
  // 118 bytes at one every 100 ms would take nearly 12 s, so the limit of 500 ms has to strike
  // after the first few.
  const std::string head = "GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n";
  const auto first_byte = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  // The wait serves two ends: it spaces the bytes 100 ms apart and notices when the server closes
  // the connection.
  while (sent < head.size() && !trickle.receives_within(100)) {
    // A send can fail if the server closes between the wait and this call; that ends the trickle
    // as well.
    if (!trickle.try_send(head.substr(sent++, 1))) break;
  }
  const auto held_for = std::chrono::steady_clock::now() - first_byte;
  EXPECT_LT(sent, head.size());
  EXPECT_TRUE(trickle.closed_by_peer());
  // The lower bound shows that the head was given its time, with some slack below 500 ms. The
  // upper one stays under the idle limit of 3 s, so that limit cannot be what closed it.
  EXPECT_GE(held_for, 400ms);
  EXPECT_LT(held_for, 2s);
  // A connection that has sent nothing keeps to the idle limit.
  EXPECT_FALSE(silent.receives_within(0));
  EXPECT_TRUE(silent.closed_by_peer());
}

TEST(HttpServer, StopRefusesNewConnectionsAtOnceAndFinishesOnlyTheRequestBeingHandled) {
  Journal journal;
  RunningServer server([&journal](Exchange& exchange) { return echo(exchange, journal); });
  RawConnection active(server.port());
  active.send("POST /active HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return journal.contains("/active"); }));
  RawConnection idle(server.port());
  RawConnection queued(server.port());
  queued.send("GET /queued HTTP/1.1\r\n\r\n");
  // Lets the server take in the idle connection and the queued request before the stop; otherwise
  // the test might only show the refusal of new connections.
  std::this_thread::sleep_for(200ms);

  server.stop().request_stop();
  EXPECT_FALSE(RawConnection::accepts(server.port()));
  EXPECT_TRUE(idle.closed_by_peer());
  // The queued request had arrived whole, but its handling had not begun, so it is dropped without
  // a reply.
  EXPECT_FALSE(queued.read_response().has_value());
  // The active request still lacks its body, so the server has to keep running for it.
  EXPECT_FALSE(server.finished());

  active.send("xyz");
  const auto answer = active.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "xyz");
  // After a stop the connection cannot be kept alive, and the reply says so.
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(active.closed_by_peer());
  EXPECT_TRUE(wait_until([&] { return server.finished(); }));
  EXPECT_FALSE(journal.contains("/queued"));
}

TEST(HttpServer, AbortCutsOffTheRequestBeingHandledToo) {
  Journal journal;
  RunningServer server([&journal](Exchange& exchange) { return echo(exchange, journal); });
  RawConnection active(server.port());
  active.send("POST /active HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return journal.contains("/active"); }));
  server.stop().request_abort();
  EXPECT_TRUE(active.closed_by_peer());
  // Once the server has finished, its thread writes nothing more to the journal, so the copy below
  // is complete.
  EXPECT_TRUE(wait_until([&] { return server.finished(); }));
  const auto entries = journal.copy();
  // The target and one error: the abort makes the pending read fail, so the handler runs on to its
  // end instead of being left suspended.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[1].starts_with("error: ")) << entries[1];
}

TEST(HttpServer, AStopBeforeServingEndsAtOnce) {
  auto listener = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  // Read before the listener is moved into `serve`.
  const std::uint16_t port = listener->port();
  auto stop = std::make_shared<StopSignal>();
  stop->request_stop();
  // Runs on the test's own thread, so a stop that went unnoticed would hang here.
  const auto served = serve(
      std::move(*listener), [](Exchange&) -> Task<void> { co_return; }, stop);
  EXPECT_TRUE(served.has_value());
  EXPECT_FALSE(RawConnection::accepts(port));
}

TEST(HttpServer, AnswersMalformedHeadsWithTheirStatusAndCloses) {
  Journal journal;
  ServerOptions options;
  options.max_head_bytes = 1024;
  RunningServer server([&journal](Exchange& exchange) { return echo(exchange, journal); },
                       options);
  const struct {
    std::string bytes;
    int status;
  } cases[] = {
      {"BROKEN\r\n\r\n", 400},
      {"GET / HTTP/3\r\n\r\n", 505},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nX: " + std::string(2000, 'a'), 431},  // no end in sight
  };
  for (const auto& c : cases) {
    // Each case needs a connection of its own, because the error reply ends it.
    RawConnection connection(server.port());
    connection.send(c.bytes);
    // The last case never ends its head, so the size limit must apply while bytes come in: 2019
    // bytes are sent against 1024 allowed.
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer.has_value()) << c.bytes.substr(0, 40);
    EXPECT_EQ(answer->status, c.status) << c.bytes.substr(0, 40);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer());
  }
  // Malformed heads are answered by the server itself; the handler must not be called for any of
  // them.
  EXPECT_TRUE(journal.copy().empty());
}

TEST(HttpServer, AHandlerThatThrowsIsAnsweredWith500AndTheServerGoesOn) {
  RunningServer server([](Exchange& exchange) -> Task<void> {
    // Thrown inside the coroutine, so the server meets the exception when it runs the task.
    if (exchange.request().target == "/throw") throw std::runtime_error("handler failed");
    exchange.respond(Response{200, "text/plain", "fine"});
    co_return;
  });
  RawConnection connection(server.port());
  connection.send("GET /throw HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
  const auto failed = connection.read_response();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  // The second request was pipelined on the same connection, so a reply to it shows that a 500 for
  // a fully read request does not close the connection, unlike the 403 replies above.
  const auto next = connection.read_response();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, "fine");
}

}  // namespace
}  // namespace tolvane::infrastructure::http
