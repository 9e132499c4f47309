/*
 * Exercises the request-head reader on literal byte strings in two stages. find_request_head
 * reports where a complete head starts and ends inside a buffer, and parse_request_head turns head
 * text into method, target, headers, body framing and persistence, or into an error with an HTTP
 * status. Accepted and refused heads sit in separate tables, so a changed rule usually means
 * moving a row from one to the other.
 */
#include "infrastructure/http/request.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::http {
namespace {

TEST(RequestHead, FindsTheHeadAfterLeadingEmptyLinesWithEitherLineEnd) {
  EXPECT_FALSE(find_request_head("GET / HTTP/1.1\r\nHost: x\r\n").has_value());
  // Empty lines alone are no head, although they end in the same bytes as a finished one.
  EXPECT_FALSE(find_request_head("\r\n\r\n").has_value());
  const std::string crlf = "\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\nbody";
  const auto head = find_request_head(crlf);
  ASSERT_TRUE(head.has_value());
  // The leading CRLF is skipped, so the head starts at offset 2. The end is one past the blank
  // line, where the body begins.
  EXPECT_EQ(head->start, 2u);
  EXPECT_EQ(crlf.substr(head->end), "body");
  const std::string bare = "GET / HTTP/1.1\nHost: x\n\nrest";
  ASSERT_TRUE(find_request_head(bare).has_value());
  EXPECT_EQ(bare.substr(find_request_head(bare)->end), "rest");
}

TEST(RequestHead, ReadsTheLineHeadersAndFraming) {
  const auto request = parse_request_head(
      "POST /t0k3n/upload?x=1 HTTP/1.1\r\ncontent-type:  multipart/form-data; boundary=b \r\n"
      "Content-Length: 42\r\nExpect: 100-Continue\r\nX-Name: caf\xE9\r\n\r\n");
  ASSERT_TRUE(request.has_value()) << request.error().reason;
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/t0k3n/upload?x=1");
  EXPECT_EQ(request->minor_version, 1);
  ASSERT_EQ(request->headers.size(), 4u);
  EXPECT_EQ(request->headers[0].name, "content-type");
  // Lookup ignores case, and the blanks around the value are gone: two were sent before it and one
  // after. The stored name keeps the sender's spelling.
  EXPECT_EQ(*request->find_header("Content-Type"), "multipart/form-data; boundary=b");
  EXPECT_EQ(*request->find_header("x-name"), "caf\xE9");  // bytes as sent
  EXPECT_EQ(request->find_header("Host"), nullptr);
  EXPECT_EQ(request->framing, BodyFraming::ContentLength);
  EXPECT_EQ(request->content_length, 42u);
  EXPECT_TRUE(request->expects_continue);
  EXPECT_TRUE(request->keep_alive);
}

TEST(RequestHead, FramingAndPersistenceFollowTheHeaders) {
  // A Content-Length of 0 gives None, not ContentLength. Repeated lengths pass when they agree, as
  // in "7, 7" followed by 7. HTTP/1.1 stays open unless told to close, while 1.0 closes unless it
  // asks for Keep-Alive.
  const struct {
    const char* head;
    BodyFraming framing;
    std::uint64_t length;
    bool keep_alive;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", BodyFraming::None, 0, true},
      {"GET / HTTP/1.0\r\n\r\n", BodyFraming::None, 0, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", BodyFraming::None, 0, true},
      {"GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", BodyFraming::None, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", BodyFraming::None, 0, true},
      {"POST / HTTP/1.1\r\nContent-Length: 7, 7\r\nContent-Length: 7\r\n\r\n",
       BodyFraming::ContentLength, 7, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", BodyFraming::Chunked, 0,
       true},
      // A length beside a coding: the coding frames the body and the connection ends after it.
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       BodyFraming::Chunked, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
       BodyFraming::ContentLength, 18446744073709551615u, true},
  };
  for (const auto& c : cases) {
    const auto request = parse_request_head(c.head);
    ASSERT_TRUE(request.has_value()) << c.head << ": " << request.error().reason;
    EXPECT_EQ(request->framing, c.framing) << c.head;
    EXPECT_EQ(request->content_length, c.length) << c.head;
    EXPECT_EQ(request->keep_alive, c.keep_alive) << c.head;
  }
}

TEST(RequestHead, RefusesWhatAServerMustRefuse) {
  // Conflicting lengths, 5 then 6, get 400. So does 18446744073709551616, one more than a 64-bit
  // length holds; the table above accepts the value just below it. A coding that does not end in
  // chunked, or any sent with HTTP/1.0, gets 501.
  const struct {
    const char* head;
    int status;
  } cases[] = {
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / SPDY/1.1\r\n\r\n", 400},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 501},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
  };
  for (const auto& c : cases) {
    const auto request = parse_request_head(c.head);
    ASSERT_FALSE(request.has_value()) << c.head;
    EXPECT_EQ(request.error().status, c.status) << c.head;
  }
  // The NUL is appended to a std::string because a plain C string would end there and the parser
  // would never see it.
  const std::string with_nul = std::string("GET / HTTP/1.1\r\nA: b") + '\0' + "c\r\n\r\n";
  EXPECT_EQ(parse_request_head(with_nul).error().status, 400);
}

}  // namespace
}  // namespace tolvane::infrastructure::http
