// WebdavProvider against the scripted server of fake_http_server.hpp: request URLs, headers and
// credentials, multistatus replies, metadata and its PROPFIND fallback, opening, and the rules
// of ranged reads, including replies that ignore the range, lie about it, break off or never
// come.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/fake_http_server.hpp"
#include "infrastructure/testing/network_test_support.hpp"
#include "infrastructure/vfs/webdav_provider.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using namespace std::chrono_literals;
using domain::vfs::IoErrorKind;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::RecordedRequest;
using testing::run;
using Bytes = std::vector<std::uint8_t>;

std::string request_url_of(std::string_view location) {
  auto uri = VfsUri::parse(location);
  if (!uri) return "unparsable";
  auto url = webdav_http_url(*uri);
  return url ? url->request_url() : url.error().to_string();
}

TEST(WebdavHttpUrl, MapsLocationsToRequestUrls) {
  struct Case {
    std::string_view location;
    std::string_view request_url;
  };
  const Case cases[] = {
      {"webdav://nas/comics/", "http://nas/comics/"},
      {"webdavs://nas:8443/comics/", "https://nas:8443/comics/"},
      {"webdav:///nas/comics", "http://nas/comics"},
      {"webdav://NAS:80/a", "http://nas/a"},
      {"webdavs://nas:443/a", "https://nas/a"},
      {"webdav://nas", "http://nas/"},
      {"webdav://user:p%40ss@nas:5005/comics/A.cbz", "http://nas:5005/comics/A.cbz"},
      {"webdav://nas/My Comics/第1卷.cbz",
       "http://nas/My%20Comics/%E7%AC%AC1%E5%8D%B7.cbz"},
      {"webdav://nas/Vol #1.cbz", "http://nas/Vol%20%231.cbz"},
      {"webdav://nas/100%.cbz", "http://nas/100%25.cbz"},
      {"webdav://nas/a%41.cbz", "http://nas/a%2541.cbz"},
      {"webdav://nas/%2e%2e/x.cbz", "http://nas/%252e%252e/x.cbz"},
      {"webdav://nas/d/%2e%2e%2fsecret.cbz", "http://nas/d/%252e%252e%252fsecret.cbz"},
      {"webdav://nas/what?.cbz", "http://nas/what%3F.cbz"},
      {"webdav://nas\\a\\b.cbz", "http://nas/a/b.cbz"},
      {"webdav://nas/a/../b/./c.cbz", "http://nas/b/c.cbz"},
      {"webdav://[::1]:8080/x", "http://[::1]:8080/x"},
      {"webdav://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"ftp://nas/comics/", "Invalid URI: Expected webdav/webdavs URI, got: ftp"},
      {"webdav://nas:99999/x", "Invalid URI: Invalid WebDAV URL: Port number was not a decimal "
                               "number between 0 and 65535"},
      {"webdav://nas:port/x", "Invalid URI: Invalid WebDAV URL: Port number was not a decimal "
                              "number between 0 and 65535"},
      {"webdav:///", "Invalid URI: Invalid WebDAV URL: No host part in the URL"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_url_of(c.location), c.request_url) << c.location;
}

TEST(WebdavHttpUrl, KeepsUserInformationForCredentialsOnly) {
  auto url = webdav_http_url(VfsUri{"webdav", "//us%20er:p%40ss%3Aword@nas/a"});
  ASSERT_TRUE(url);
  EXPECT_EQ(url->user, "us%20er");
  EXPECT_EQ(url->password, "p%40ss%3Aword");
  const internal::HttpRequest request = with_basic_auth({.url = url->request_url()}, *url);
  ASSERT_TRUE(request.credentials);
  EXPECT_EQ(request.credentials->user, "us er");
  EXPECT_EQ(request.credentials->password, "p@ss:word");

  auto without_password = webdav_http_url(VfsUri{"webdav", "//user@nas/a"});
  ASSERT_TRUE(without_password);
  EXPECT_EQ(with_basic_auth({}, *without_password).credentials->password, "");
  auto anonymous = webdav_http_url(VfsUri{"webdav", "//nas/a"});
  ASSERT_TRUE(anonymous);
  EXPECT_FALSE(with_basic_auth({}, *anonymous).credentials);
}

TEST(HttpStatusError, MapsStatusesToKinds) {
  struct Case {
    std::uint16_t status;
    VfsErrorKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {401, VfsErrorKind::PermissionDenied, "Permission denied: http://nas/a"},
      {403, VfsErrorKind::PermissionDenied, "Permission denied: http://nas/a"},
      {404, VfsErrorKind::NotFound, "URI not found: http://nas/a"},
      {500, VfsErrorKind::Io, "IO error: HTTP 500 Internal Server Error for http://nas/a"},
      {416, VfsErrorKind::Io, "IO error: HTTP 416 Range Not Satisfiable for http://nas/a"},
      {599, VfsErrorKind::Io, "IO error: HTTP 599 <unknown status code> for http://nas/a"},
  };
  for (const Case& c : cases) {
    const VfsError error = http_status_error(c.status, "http://nas/a");
    EXPECT_EQ(error.kind(), c.kind) << c.status;
    EXPECT_EQ(error.to_string(), c.text);
  }
}

TEST(WebdavPropfindBody, IsTheFixed151Bytes) {
  EXPECT_EQ(kPropfindBody.size(), 151u);
  EXPECT_EQ(kPropfindBody.find('\r'), std::string_view::npos);
  EXPECT_FALSE(kPropfindBody.ends_with('\n'));
}

// ---- multistatus replies ----

std::string multistatus(std::string_view responses, std::string_view prefix = "D") {
  return fmt::format(R"(<?xml version="1.0" encoding="utf-8"?>
<{0}:multistatus xmlns:{0}="DAV:">{1}</{0}:multistatus>)",
                     prefix, responses);
}

std::string response(std::string_view href, bool collection, std::string_view prefix = "D") {
  return fmt::format(
      "<{0}:response><{0}:href>{1}</{0}:href><{0}:propstat><{0}:prop><{0}:resourcetype>{2}"
      "</{0}:resourcetype><{0}:getcontentlength>12</{0}:getcontentlength></{0}:prop>"
      "</{0}:propstat></{0}:response>",
      prefix, href, collection ? fmt::format("<{}:collection/>", prefix) : "");
}

// "dir <url>" or "file <url>" per entry, or the error text.
std::vector<std::string> entries_of(std::string_view body, std::string_view base_text,
                                    IncludeSelf include_self = IncludeSelf::No) {
  auto base = webdav_http_url(*VfsUri::parse(base_text));
  if (!base) return {base.error().to_string()};
  auto entries = parse_multistatus(std::string(body), *base, include_self);
  if (!entries) return {entries.error().to_string()};
  std::vector<std::string> described;
  for (const MultistatusEntry& entry : *entries) {
    described.push_back(fmt::format("{} {}", entry.is_dir ? "dir" : "file",
                                    entry.url.request_url()));
  }
  return described;
}

TEST(ParseMultistatus, ReadsMembersAndLeavesTheFolderOut) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string body;
    V expected;
  };
  const std::string folder = "webdav://nas/dav/comics/";
  const Case cases[] = {
      {"self without its slash, a folder by its type, a folder by its slash, a file",
       multistatus(response("/dav/comics", true) + response("/dav/comics/sub", true) +
                   response("/dav/comics/next/", false) + response("/dav/comics/a.cbz", false)),
       {"dir http://nas/dav/comics/sub", "dir http://nas/dav/comics/next/",
        "file http://nas/dav/comics/a.cbz"}},
      {"lower-case, other and no prefixes",
       multistatus(response("/dav/comics/a", false, "d"), "d"),
       {"file http://nas/dav/comics/a"}},
      {"lp1 resourcetype and a collection written as start and end tags",
       multistatus("<D:response xmlns:lp1=\"DAV:\"><D:href>/dav/comics/x/</D:href><D:propstat>"
                   "<D:prop><lp1:resourcetype><D:collection></D:collection></lp1:resourcetype>"
                   "</D:prop></D:propstat></D:response>"
                   "<response><href>/dav/comics/y</href><propstat><prop><resourcetype>"
                   "<collection/></resourcetype></prop></propstat></response>"),
       {"dir http://nas/dav/comics/x/", "dir http://nas/dav/comics/y"}},
      {"a response without an href, an href in CDATA",
       multistatus("<D:response><D:propstat/></D:response>"
                   "<D:response><D:href><![CDATA[/dav/comics/c]]></D:href><D:status>HTTP/1.1 200 "
                   "OK</D:status></D:response>" +
                   response("/dav/comics/b", false)),
       {"file http://nas/dav/comics/b"}},
      {"escapes, references and full URLs on other hosts and ports",
       multistatus(response("/dav/comics/My%20Book.cbz", false) +
                   response("/dav/comics/R&amp;D&#32;&#x31;.cbz", false) +
                   response("http://mirror:8080/dav/x.cbz", false) +
                   response("https://nas/dav/y.cbz", false)),
       {"file http://nas/dav/comics/My%20Book.cbz", "file http://nas/dav/comics/R&D%201.cbz",
        "file http://mirror:8080/dav/x.cbz", "file https://nas/dav/y.cbz"}},
      {"a reference that cannot be resolved names the folder",
       multistatus(response("/dav/comics/&bogus;", false)), {}},
      {"relative hrefs", multistatus(response("a.cbz", false) + response("../up/", false)),
       {"file http://nas/dav/comics/a.cbz", "dir http://nas/dav/up/"}},
      {"not XML", "<D:multistatus><D:response>",
       {"IO error: XML parse error: Start-end tags mismatch at offset 27"}},
      {"a closing tag of another element", "<a><b></a></b>",
       {"IO error: XML parse error: Start-end tags mismatch at offset 6"}},
      {"no element at all", "just text",
       {"IO error: XML parse error: Text outside the root element at offset 0"}},
      {"nothing", "", {"IO error: XML parse error: No document element found at offset 0"}},
      {"a tag cut off", "<a></a", {"IO error: XML parse error: Unexpected end of the reply at offset 6"}},
      {"a second root", "<a/><b/>", {"IO error: XML parse error: A second root element at offset 4"}},
      {"an attribute without its value", "<a b></a>",
       {"IO error: XML parse error: Malformed start tag at offset 0"}},
      {"a \">\" in an attribute, a comment, a processing instruction and a byte order mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- <D:response> --><D:multistatus xmlns:D=\"DAV:\" "
       "x='a>b'>" + response("/dav/comics/q.cbz", false) + "</D:multistatus >",
       {"file http://nas/dav/comics/q.cbz"}},
      {"a document type declaring entities, the billion laughs",
       "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
       "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>" +
           multistatus(response("/dav/comics/&lol2;", false)),
       {"IO error: XML parse error: Document type declarations are not read at offset 21"}},
      {"an href that does not resolve", multistatus(response("http://", false)),
       {"Invalid URI: Invalid WebDAV href: No host part in the URL"}},
  };
  for (const Case& c : cases) EXPECT_EQ(entries_of(c.body, folder), c.expected) << c.name;
}

TEST(ParseMultistatus, AReplyReadInPiecesOfAnySizeGivesTheSameMembers) {
  const std::string body =
      multistatus(response("/dav/comics/a%20b.cbz", false) + "<!-- between -->" +
                  response("/dav/comics/R&amp;D/", true) + "<D:x><![CDATA[<D:response>]]></D:x>");
  const auto base = webdav_http_url(*VfsUri::parse("webdav://nas/dav/comics/"));
  const std::vector<std::string> whole = entries_of(body, "webdav://nas/dav/comics/");
  ASSERT_EQ(whole.size(), 2u);
  for (const std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
    MultistatusReader reader(*base, IncludeSelf::No);
    for (std::size_t at = 0; at < body.size(); at += piece) {
      ASSERT_TRUE(reader.feed(std::string_view(body).substr(at, piece))) << piece;
    }
    auto entries = reader.finish();
    ASSERT_TRUE(entries) << entries.error().to_string();
    std::vector<std::string> described;
    for (const MultistatusEntry& entry : *entries) {
      described.push_back(fmt::format("{} {}", entry.is_dir ? "dir" : "file",
                                      entry.url.request_url()));
    }
    EXPECT_EQ(described, whole) << piece;
  }
}

TEST(ParseMultistatus, RefusesRepliesPastItsBoundsAndKeepsItsError) {
  const auto base = webdav_http_url(*VfsUri::parse("webdav://nas/d/"));
  const std::string too_large = "IO error: XML parse error: reply too large";
  {
    SCOPED_TRACE("one text longer than a token may be, arriving in pieces");
    MultistatusReader reader(*base, IncludeSelf::No);
    ASSERT_TRUE(reader.feed("<D:multistatus><D:href>"));
    const std::string piece(4096, 'x');
    std::expected<void, VfsError> fed;
    for (std::size_t sent = 0; fed && sent <= kMaxPropfindTokenBytes; sent += piece.size()) {
      fed = reader.feed(piece);
    }
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().to_string(), too_large);
    EXPECT_EQ(reader.feed("</D:href>").error().to_string(), too_large);
    EXPECT_EQ(reader.finish().error().to_string(), too_large);
  }
}

TEST(ParseMultistatus, CutsAListingAtItsBoundAndSkipsHrefsTooLongForAName) {
  const auto base = webdav_http_url(*VfsUri::parse("webdav://nas/d/"));
  {
    SCOPED_TRACE("one member more than a reply may list");
    MultistatusReader reader(*base, IncludeSelf::No);
    ASSERT_TRUE(reader.feed("<D:multistatus>"));
    const std::string member = "<D:response><D:href>/d/m</D:href></D:response>";
    for (std::size_t i = 0; i <= kMaxPropfindMembers; ++i) ASSERT_TRUE(reader.feed(member));
    ASSERT_TRUE(reader.feed("</D:multistatus>"));
    EXPECT_TRUE(reader.cut());
    auto entries = reader.finish();
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), kMaxPropfindMembers);
  }
  {
    SCOPED_TRACE("an href past its bound, between two that fit");
    MultistatusReader reader(*base, IncludeSelf::No);
    const std::string body =
        multistatus(response("/d/a", false) +
                    response("/d/" + std::string(kMaxPropfindHrefBytes, 'x'), false) +
                    response("/d/b", false));
    ASSERT_TRUE(reader.feed(body));
    auto entries = reader.finish();
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2u);
    EXPECT_EQ(reader.skipped(), 1u);
    EXPECT_FALSE(reader.cut());
  }
}

TEST(ParseMultistatus, KeepsTheFolderItselfWhenAskedTo) {
  const std::string body = multistatus(response("/dav/comics", true));
  EXPECT_EQ(entries_of(body, "webdav://nas/dav/comics/", IncludeSelf::Yes),
            std::vector<std::string>{"dir http://nas/dav/comics"});
  EXPECT_TRUE(entries_of(body, "webdav://nas/dav/comics/").empty());
}

TEST(WebdavChildUri, CarriesCredentialsAndPortsOnlyWhereTheyBelong) {
  struct Case {
    std::string_view base;
    std::string_view href;
    std::string_view child;
  };
  const Case cases[] = {
      {"webdav://u:p%40w@nas/dav/", "/dav/My%20Book.cbz", "webdav://u:p%40w@nas/dav/My Book.cbz"},
      {"webdav://u@nas/dav/", "/dav/a/", "webdav://u@nas/dav/a/"},
      {"webdav://u:@nas/dav/", "/dav/a", "webdav://u@nas/dav/a"},
      {"webdavs://nas/dav/", "/dav/%E7%AC%AC1%E5%8D%B7.cbz", "webdavs://nas/dav/第1卷.cbz"},
      {"webdavs://nas:443/dav/", "/dav/a", "webdavs://nas/dav/a"},
      {"webdavs://u:p@nas:8443/dav/", "/dav/a", "webdavs://u:p@nas:8443/dav/a"},
      {"webdav://u:p@nas/dav/", "http://mirror:8080/dav/a", "webdav://mirror:8080/dav/a"},
      {"webdav://u:p@nas/dav/", "http://nas:81/dav/a", "webdav://nas:81/dav/a"},
      {"webdav://u:p@nas/dav/", "https://nas/dav/a", "webdav://nas:443/dav/a"},
      {"webdav://nas/dav/", "/dav/Vol%20%231.cbz", "webdav://nas/dav/Vol #1.cbz"},
      {"webdav://nas/dav/", "/dav/bad%FF.cbz", "webdav://nas/dav/bad\xEF\xBF\xBD.cbz"},
  };
  for (const Case& c : cases) {
    auto base = webdav_http_url(*VfsUri::parse(c.base));
    ASSERT_TRUE(base) << c.base;
    std::vector<MultistatusEntry> entries;
    ASSERT_TRUE(push_href_entry(c.href, false, *base, IncludeSelf::No, entries)) << c.href;
    ASSERT_EQ(entries.size(), 1u);
    const VfsUri child = webdav_child_uri(*base, entries.front().url);
    EXPECT_EQ(child.to_string(), c.child) << c.base << " + " << c.href;
  }
  // Names with "#" and "%" come back to the same request URL.
  auto base = webdav_http_url(VfsUri{"webdav", "//nas/dav/"});
  for (std::string_view href : {"/dav/Vol%20%231.cbz", "/dav/100%25.cbz", "/dav/what%3F.cbz", "/dav/a%2541.cbz",
                                "/dav/%252e%252e%252fsecret.cbz"}) {
    std::vector<MultistatusEntry> entries;
    ASSERT_TRUE(push_href_entry(href, false, *base, IncludeSelf::No, entries));
    EXPECT_EQ(request_url_of(webdav_child_uri(*base, entries.front().url).to_string()),
              fmt::format("http://nas{}", href));
  }
}

// ---- requests to the scripted server ----

constexpr std::string_view kSentinel = "Se/nt@in:el% é1";

class WebdavProviderOnFakeServer : public ::testing::Test {
 protected:
  // Limits short enough for the silent server to fail quickly.
  static internal::HttpOptions quick_options() {
    internal::HttpOptions options;
    options.limits.connect = 2s;
    options.limits.stall = 1s;
    return options;
  }

  VfsUri location(std::string_view path, bool with_user = true) const {
    using platform::text::percent_encode_all_but_alnum;
    const std::string userinfo =
        with_user ? "reader:" + percent_encode_all_but_alnum(kSentinel) + "@" : "";
    return VfsUri{"webdav", "//" + userinfo + server_.address() + std::string(path)};
  }

  // What the handler answers, by method and target; a missing target is 404.
  std::map<std::string, std::function<FakeReply(const RecordedRequest&)>> routes_;
  FakeHttpServer server_{[this](const RecordedRequest& request) {
    auto route = routes_.find(request.method + " " + request.target);
    if (route == routes_.end()) return FakeReply::answer(request, 404, "missing");
    return route->second(request);
  }};
  WebdavProvider provider_{WebdavScheme::Webdav, quick_options()};
};

std::string expected_authorization() {
  const std::string pair = "reader:" + std::string(kSentinel);
  return "Basic " + platform::text::base64_encode(std::span(
                        reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

TEST_F(WebdavProviderOnFakeServer, ListsWithOnePropfindCarryingCredentialsAndTheFixedBody) {
  const std::string body = multistatus(response("/dav/comics/", true) +
                                       response("/dav/comics/A%20b.cbz", false) +
                                       response("/dav/comics/sub/", false));
  routes_["PROPFIND /dav/comics/"] = [&](const RecordedRequest& request) {
    return FakeReply::answer(request, 207, body);
  };
  LogCapture log;
  auto listed = run(provider_.list(location("/dav/comics/")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], location("/dav/comics/A b.cbz"));
  EXPECT_EQ((*listed)[1], location("/dav/comics/sub/"));
  EXPECT_TRUE(log.contains("listed 2 children from webdav://" + server_.address() + "/dav/comics/"));

  auto with_meta = run(provider_.list_with_metadata(location("/dav/comics/")));
  ASSERT_TRUE(with_meta);
  EXPECT_FALSE((*with_meta)[0].second.is_dir);
  EXPECT_TRUE((*with_meta)[1].second.is_dir);
  EXPECT_EQ((*with_meta)[1].second.size, 0u);
  EXPECT_TRUE(log.contains("listed 2 children with meta from"));

  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.target, "/dav/comics/");
    EXPECT_EQ(request.header("depth"), "1");
    EXPECT_EQ(request.header("content-type"), "text/xml; charset=utf-8");
    EXPECT_EQ(request.body, kPropfindBody);
    EXPECT_EQ(request.header("authorization"), expected_authorization());
  }
  EXPECT_EQ(requests[0].connection, requests[1].connection) << "one kept connection";
}

TEST_F(WebdavProviderOnFakeServer, ADrippingListingOrHeadFailsAtItsWholeDeadlineAndTheNextWorks) {
  internal::HttpOptions options = quick_options();
  options.limits.whole_reply = 1s;
  const WebdavProvider provider(WebdavScheme::Webdav, options);
  const std::string body = multistatus(response("/d/", true) + response("/d/a.cbz", false));
  bool drip = true;
  const auto reply = [&](const RecordedRequest& request) {
    FakeReply answer = FakeReply::answer(request, 207, body);
    if (drip) answer.drip = 50ms;  // each byte well within the stall limit, the whole never
    return answer;
  };
  routes_["PROPFIND /d/"] = reply;
  routes_["HEAD /d/a.cbz"] = [&](const RecordedRequest& request) {
    FakeReply answer = FakeReply::answer(request, 200, "", {"Content-Length: 12"});
    if (drip) answer.drip = 50ms;
    return answer;
  };
  for (const bool listing : {true, false}) {
    SCOPED_TRACE(listing ? "PROPFIND" : "HEAD");
    drip = true;
    const auto started = std::chrono::steady_clock::now();
    const auto failure = listing ? run(provider.list(location("/d/"))).error()
                                 : run(provider.metadata(location("/d/a.cbz"))).error();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(failure.kind(), VfsErrorKind::Io);
    EXPECT_TRUE(failure.to_string().starts_with("IO error: Operation timed out after"))
        << failure.to_string();
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s);
    drip = false;
    if (listing) {
      auto listed = run(provider.list(location("/d/")));
      ASSERT_TRUE(listed) << listed.error().to_string();
      EXPECT_EQ(listed->size(), 1u);
    } else {
      auto described = run(provider.metadata(location("/d/a.cbz")));
      ASSERT_TRUE(described) << described.error().to_string();
      EXPECT_EQ(described->size, 12u);
    }
  }
}

TEST_F(WebdavProviderOnFakeServer, MembersWhoseNamesCannotStandAsMembersAreSkippedWithOneWarning) {
  const std::vector<std::string> hostile = {
      "/dav/c/%2e%2e",        "/dav/c/%2E%2E/",     "/dav/c/%2E",      "/dav/c/a%2Fb.cbz",
      "/dav/c/a%2fb/",        "/dav/c/nul%00.cbz",  "/dav/c/cr%0D%0Alf.cbz", "/dav/c/del%7F.cbz",
      "/dav/c/tab%09.cbz",    "/dav/c/" + std::string(1025, 'n'),
  };
  std::string members = response("/dav/c/", true);
  for (const std::string& href : hostile) members += response(href, href.ends_with('/'));
  members += response("/dav/c/sane%20one.cbz", false) + response("/dav/c/sane%20folder/", true);
  const std::string body = multistatus(members);
  routes_["PROPFIND /dav/c/"] = [&](const RecordedRequest& request) {
    return FakeReply::answer(request, 207, body);
  };
  routes_["GET /dav/c/sane%20one.cbz"] = [](const RecordedRequest& request) {
    return FakeReply::answer(request, 200, "PK");
  };
  LogCapture log("warn");
  auto listed = run(provider_.list_with_metadata(location("/dav/c/")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].first, location("/dav/c/sane one.cbz"));
  EXPECT_EQ((*listed)[1].first, location("/dav/c/sane folder/"));
  EXPECT_EQ(log.count("skipped " + std::to_string(hostile.size()) +
                      " members with unusable names in webdav://" + server_.address() +
                      "/dav/c/"),
            1u);
  auto opened = run(provider_.open((*listed)[0].first));
  EXPECT_TRUE(opened) << opened.error().to_string();
}

TEST_F(WebdavProviderOnFakeServer, OnlyDirectChildrenOfTheFolderOnItsOriginAreListed) {
  const std::vector<std::string> elsewhere = {
      "%2e%2e/%2e%2e/up.cbz",
      "%2e%2e%5cwin.cbz",
      "back%5c..%5cslash.cbz",
      "/other/x.cbz",
      "/names/sub/deep.cbz",
      "http://127.0.0.2:" + std::to_string(server_.port()) + "/names/other-host.cbz",
      "https://" + server_.address() + "/names/other-scheme.cbz",
      "/names/c1%C2%85.cbz",
      "/names/csi%C2%9B.cbz",
      "/names/back%5Cslash.cbz",
  };
  std::string members = response("/names/", true);
  for (const std::string& href : elsewhere) members += response(href, false);
  members += response("/names/with%20space.cbz", false) + response("plain.cbz", false) +
             response("http://" + server_.address() + "/names/%C3%A9t%C3%A9/", true);
  const std::string body = multistatus(members);
  routes_["PROPFIND /names/"] = [&](const RecordedRequest& request) {
    return FakeReply::answer(request, 207, body);
  };
  routes_["GET /names/with%20space.cbz"] = [](const RecordedRequest& request) {
    return FakeReply::answer(request, 200, "PK");
  };
  LogCapture log("warn");
  auto listed = run(provider_.list(location("/names/")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(*listed, (std::vector<VfsUri>{location("/names/with space.cbz"),
                                          location("/names/plain.cbz"),
                                          location("/names/été/")}));
  EXPECT_EQ(log.count("skipped " + std::to_string(elsewhere.size()) +
                      " members with unusable names in webdav://" + server_.address() +
                      "/names/"),
            1u);
  auto opened = run(provider_.open(listed->front()));
  ASSERT_TRUE(opened) << opened.error().to_string();
  for (const RecordedRequest& request : server_.requests()) {
    EXPECT_TRUE(request.target == "/names/" || request.target == "/names/with%20space.cbz")
        << request.target;
  }
}

// Kilobytes of a "Vm..." line of /proc/self/status.
long status_kilobytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

TEST_F(WebdavProviderOnFakeServer, DeeplyNestedRepliesAreRefusedOrListedWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine, so the peak is not the parser's";
#endif
  // `depth` elements nested in one another, inside the multistatus element.
  const auto nested = [](std::size_t depth) {
    std::string elements;
    elements.reserve(depth * 7);
    for (std::size_t i = 0; i < depth; ++i) elements += "<a>";
    for (std::size_t i = 0; i < depth; ++i) elements += "</a>";
    return multistatus(elements);
  };
  const struct {
    const char* what;
    std::size_t depth;
    bool refused;
  } cases[] = {
      {"64 MiB of nested elements", (64 << 20) / 7, true},
      {"as deep as a reply may nest", kMaxPropfindDepth - 1, false},
      {"one level deeper", kMaxPropfindDepth, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = nested(c.depth);
    routes_["PROPFIND /deep/"] = [&body](const RecordedRequest& request) {
      return FakeReply::answer(request, 207, body);
    };
    // The listing runs in a child, whose peak memory is its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
      if (!runtime) ::_exit(10);
      const WebdavProvider provider(WebdavScheme::Webdav, quick_options());
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
      const long before = status_kilobytes("VmRSS:");
      auto listed = (*runtime)->block_on(provider.list(location("/deep/")));
      const long peak = status_kilobytes("VmHWM:");
      if (!listed) ::_exit(11);
      if (c.refused != !listed->has_value()) ::_exit(12);
      if (c.refused && listed->error().to_string() != "IO error: XML parse error: reply too large") {
        ::_exit(13);
      }
      ::_exit(peak - before < 80 * 1024 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A folder of `count` files in the reply shape of lighttpd (absolute hrefs, one namespace) or
// Apache (paths, the live properties in a namespace of each response).
std::string large_folder(bool apache, std::size_t count, const std::string& origin) {
  std::string body = apache ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n"
                            : "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<D:multistatus xmlns:D=\"DAV:\" "
                              "xmlns:ns0=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\">\n";
  body.reserve(count * 420);
  const std::string_view live = apache ? "lp1" : "D";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string href = fmt::format("{}/big/Volume%20{:06}.cbz", apache ? "" : origin, i);
    body += fmt::format(
        "<D:response{0}>\n<D:href>{1}</D:href>\n<D:propstat>\n<D:prop>\n<{2}:resourcetype/>\n"
        "<{2}:getcontentlength>{3}</{2}:getcontentlength>\n</D:prop>\n"
        "<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n",
        apache ? " xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\" xmlns:g0=\"DAV:\""
               : "",
        href, live, 1000000 + i);
  }
  return body + "</D:multistatus>\n";
}

TEST_F(WebdavProviderOnFakeServer, AFolderOfTwoHundredThousandMembersIsListedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine, so the peak is not the listing's";
#endif
  constexpr std::size_t kMembers = 200'000;
  constexpr long kPeakBoundKilobytes = 160 * 1024;
  for (const bool apache : {false, true}) {
    SCOPED_TRACE(apache ? "Apache" : "lighttpd");
    const std::string body = large_folder(apache, kMembers, "http://" + server_.address());
    routes_["PROPFIND /big/"] = [&body](const RecordedRequest& request) {
      return FakeReply::answer(request, 207, body);
    };
    // The listing runs in a child, whose peak memory is its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
      if (!runtime) ::_exit(10);
      const WebdavProvider provider(WebdavScheme::Webdav, quick_options());
      std::ofstream("/proc/self/clear_refs") << "5";
      const long before = status_kilobytes("VmRSS:");
      auto listed = (*runtime)->block_on(provider.list(location("/big/")));
      const long peak = status_kilobytes("VmHWM:");
      if (!listed || !*listed) ::_exit(11);
      if ((*listed)->size() != kMembers) ::_exit(12);
      if ((*listed)->back() != location(fmt::format("/big/Volume {:06}.cbz", kMembers - 1))) {
        ::_exit(13);
      }
      std::fprintf(stderr, "%s reply of %zu MiB, %zu members: peak %ld MiB over the start\n",
                   apache ? "Apache" : "lighttpd", body.size() >> 20, kMembers,
                   (peak - before) / 1024);
      ::_exit(peak - before < kPeakBoundKilobytes ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(WebdavProviderOnFakeServer, SendsNoCredentialsWithoutAUser) {
  routes_["HEAD /a.txt"] = [](const RecordedRequest& request) {
    return FakeReply::answer(request, 200, "hello");
  };
  ASSERT_TRUE(run(provider_.metadata(location("/a.txt", false))));
  EXPECT_FALSE(server_.requests().front().has_header("authorization"));
}

TEST_F(WebdavProviderOnFakeServer, FollowsRedirectsWithoutCredentialsToAnotherHost) {
  FakeHttpServer other([](const RecordedRequest& request) {
    return FakeReply::answer(request, 200, "elsewhere");
  });
  routes_["HEAD /here"] = [&](const RecordedRequest& request) {
    return FakeReply::answer(request, 302, "",
                             {"Location: http://localhost:" + std::to_string(other.port()) + "/there"});
  };
  auto meta = run(provider_.metadata(location("/here")));
  ASSERT_TRUE(meta) << meta.error().to_string();
  EXPECT_EQ(meta->size, 9u);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests().front().has_header("authorization"));
}

TEST_F(WebdavProviderOnFakeServer, DescribesFilesAndFoldersByHeadOrElsePropfind) {
  const auto head = [](int status, std::vector<std::string> headers, std::string body = "") {
    return [=](const RecordedRequest& request) {
      return FakeReply::answer(request, status, body, headers);
    };
  };
  const auto propfind_self = [](std::string href, bool collection) {
    return [=](const RecordedRequest& request) {
      EXPECT_EQ(request.header("depth"), "0");
      return FakeReply::answer(request, 207, multistatus(response(href, collection)));
    };
  };
  routes_["HEAD /file.cbz"] = head(200, {"Content-Type: application/zip"}, "0123456789");
  routes_["HEAD /dir"] = head(200, {"Content-Type: httpd/unix-directory"});
  routes_["HEAD /nolength"] = [](const RecordedRequest&) {
    return FakeReply{.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                     .then = FakeReply::Then::Close};
  };
  routes_["HEAD /plus"] = head(200, {"Content-Length: +42"});
  routes_["HEAD /405/"] = head(405, {});
  routes_["PROPFIND /405/"] = propfind_self("/405", true);
  routes_["HEAD /html/"] = head(200, {"Content-Type: text/html; charset=utf-8"}, "<html>");
  routes_["PROPFIND /html/"] = propfind_self("/html/", true);
  routes_["HEAD /forbidden/"] = head(403, {});
  routes_["PROPFIND /forbidden/"] = propfind_self("/forbidden/", true);
  routes_["HEAD /empty/"] = head(405, {});
  routes_["PROPFIND /empty/"] = [](const RecordedRequest& request) {
    return FakeReply::answer(request, 207, multistatus(""));
  };
  routes_["HEAD /locked"] = head(401, {});
  struct Case {
    std::string path;
    std::string described;
  };
  const Case cases[] = {
      {"/file.cbz", "file 10"},
      {"/dir", "dir 0"},
      {"/nolength", "file 0"},
      {"/plus", "file 42"},
      {"/405/", "dir 0"},
      {"/html/", "dir 0"},
      {"/forbidden/", "dir 0"},
      {"/empty/", "URI not found: webdav://" + server_.address() + "/empty/"},
      {"/missing", "URI not found: http://" + server_.address() + "/missing"},
      {"/locked", "Permission denied: webdav://" + server_.address() + "/locked"},
  };
  for (const Case& c : cases) {
    auto meta = run(provider_.metadata(location(c.path)));
    const std::string described =
        meta ? fmt::format("{} {}", meta->is_dir ? "dir" : "file", meta->size)
             : meta.error().to_string();
    EXPECT_EQ(described, c.described) << c.path;
    if (meta) {
      EXPECT_FALSE(meta->modified);
    }
  }
}

TEST_F(WebdavProviderOnFakeServer, AHeadWithoutAnAnswerFailsWithoutAskingAgain) {
  routes_["HEAD /dav/silent.cbz"] = [](const RecordedRequest&) {
    return FakeReply{.then = FakeReply::Then::Hang};
  };
  auto meta = run(provider_.metadata(location("/dav/silent.cbz")));
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().kind(), VfsErrorKind::Io) << meta.error().to_string();
  EXPECT_EQ(server_.requests().size(), 1u) << "no PROPFIND waits out the limits again";
}

TEST_F(WebdavProviderOnFakeServer, OpensFilesByTheirHeadAloneAndRefusesCollections) {
  routes_["GET /dir/"] = [](const RecordedRequest& request) {
    return FakeReply::answer(request, 200, "listing", {"Content-Type: httpd/unix-directory"});
  };
  routes_["GET /book.cbz"] = [](const RecordedRequest& request) {
    return FakeReply::answer(request, 200, std::string(1 << 20, 'x'));
  };
  auto dir = run(provider_.open(location("/dir/")));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().to_string(), "Not a file: webdav://" + server_.address() + "/dir/");
  auto missing = run(provider_.open(location("/missing.cbz")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
  auto book = run(provider_.open(location("/book.cbz")));
  ASSERT_TRUE(book) << book.error().to_string();
  for (const RecordedRequest& request : server_.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_FALSE(request.has_header("range"));
  }
}

TEST_F(WebdavProviderOnFakeServer, MeasuresBySizeHeadEachTime) {
  routes_["HEAD /a.bin"] = [](const RecordedRequest& request) {
    return FakeReply::answer(request, 200, std::string(1234, 'a'));
  };
  routes_["HEAD /nolength.bin"] = [](const RecordedRequest&) {
    return FakeReply{.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                     .then = FakeReply::Then::Close};
  };
  auto url = webdav_http_url(location("/a.bin"));
  const WebdavRangeSource source(*url, std::make_shared<const internal::HttpClient>());
  EXPECT_EQ(run(source.size()), 1234u);
  EXPECT_EQ(run(source.size()), 1234u);
  EXPECT_EQ(server_.requests().size(), 2u);
  const WebdavRangeSource no_length(*webdav_http_url(location("/nolength.bin")),
                                    std::make_shared<const internal::HttpClient>());
  auto size = run(no_length.size());
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().to_string(), "IO error: WebDAV HEAD did not return Content-Length");
  EXPECT_EQ(size.error().io_error().kind, IoErrorKind::InvalidData);
}

// ---- ranged reads ----

// A file of 1000 bytes whose byte i is i % 251, served by GET with the behaviour `mode` names.
class WebdavRangesOnFakeServer : public WebdavProviderOnFakeServer {
 protected:
  void SetUp() override {
    for (int i = 0; i < 1000; ++i) content_ += static_cast<char>(i % 251);
    routes_["GET /file.bin"] = [this](const RecordedRequest& request) { return serve(request); };
  }

  FakeReply serve(const RecordedRequest& request) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::sscanf(request.header("range").c_str(), "bytes=%lu-%lu", &first, &last);
    last = std::min<std::uint64_t>(last, content_.size() - 1);
    const std::string part = content_.substr(first, last - first + 1);
    const std::string range = fmt::format("Content-Range: bytes {}-{}/{}", first, last, content_.size());
    switch (mode_) {
      case Mode::Honour:
        return FakeReply::answer(request, 206, part, {range});
      case Mode::IgnoreRange:
        return FakeReply::answer(request, 200, content_);
      case Mode::WrongStart:
        return FakeReply::answer(request, 206, part,
                                 {fmt::format("Content-Range: bytes {}-{}/1000", first + 1, last)});
      case Mode::TooLong:
        return FakeReply::answer(request, 206, part + "extra", {range});
      case Mode::CutShort: {
        FakeReply reply = FakeReply::answer(request, 206, part, {range});
        reply.bytes.resize(reply.bytes.size() - part.size() / 2);
        reply.then = FakeReply::Then::Close;
        return reply;
      }
      case Mode::Silent:
        return FakeReply{.then = FakeReply::Then::Hang};
    }
    return {};
  }

  Bytes expected(std::uint64_t start, std::uint64_t end) const {
    return Bytes(content_.begin() + static_cast<std::ptrdiff_t>(start),
                 content_.begin() + static_cast<std::ptrdiff_t>(end));
  }

  WebdavRangeSource source() const {
    return WebdavRangeSource(*webdav_http_url(location("/file.bin")), client_);
  }

  enum class Mode : std::uint8_t { Honour, IgnoreRange, WrongStart, TooLong, CutShort, Silent };
  Mode mode_ = Mode::Honour;
  std::string content_;
  std::shared_ptr<const internal::HttpClient> client_ =
      std::make_shared<const internal::HttpClient>(quick_options());
};

TEST_F(WebdavRangesOnFakeServer, AsksForTheInclusiveRangeWithCredentials) {
  const WebdavRangeSource file = source();
  EXPECT_EQ(run(file.read_range(0, 100)), expected(0, 100));
  EXPECT_EQ(run(file.read_range(100, 101)), expected(100, 101));
  EXPECT_EQ(run(file.read_range(990, 1000)), expected(990, 1000));
  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("range"), "bytes=0-99");
  EXPECT_EQ(requests[1].header("range"), "bytes=100-100");
  EXPECT_EQ(requests[2].header("range"), "bytes=990-999");
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.header("authorization"), expected_authorization());
    EXPECT_EQ(request.connection, 0);
  }

  EXPECT_EQ(run(file.read_range(5, 5)), Bytes{});
  auto backwards = run(file.read_range(6, 5));
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error().io_error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(server_.requests().size(), 3u) << "empty and backward ranges send nothing";
}

TEST_F(WebdavRangesOnFakeServer, CutsTheRangeOutOfAWholeFileReply) {
  mode_ = Mode::IgnoreRange;
  const WebdavRangeSource file = source();
  EXPECT_EQ(run(file.read_range(0, 10)), expected(0, 10));
  EXPECT_EQ(run(file.read_range(500, 700)), expected(500, 700));
  EXPECT_EQ(run(file.read_range(999, 1000)), expected(999, 1000));
}

TEST_F(WebdavRangesOnFakeServer, RefusesRepliesThatBreakTheRangeAndRecovers) {
  struct Case {
    Mode mode;
    std::string_view error_start;
  };
  const Case cases[] = {
      {Mode::WrongStart, "IO error: WebDAV range reply starts elsewhere than byte 100"},
      {Mode::TooLong, "IO error: WebDAV range reply holds more than the 50 bytes asked"},
      {Mode::CutShort, "IO error: transfer closed with 25 bytes remaining to read"},
  };
  const WebdavRangeSource file = source();
  for (const Case& c : cases) {
    mode_ = c.mode;
    auto read = run(file.read_range(100, 150));
    ASSERT_FALSE(read) << c.error_start;
    EXPECT_TRUE(read.error().to_string().starts_with(c.error_start)) << read.error().to_string();
    mode_ = Mode::Honour;
    EXPECT_EQ(run(file.read_range(100, 150)), expected(100, 150)) << "the next read works";
  }
}

TEST_F(WebdavRangesOnFakeServer, ASilentServerFailsWithinTheStallLimit) {
  mode_ = Mode::Silent;
  const auto started = std::chrono::steady_clock::now();
  auto read = run(source().read_range(0, 10));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), VfsErrorKind::Io);
  EXPECT_TRUE(read.error().to_string().starts_with("IO error: Operation too slow"))
      << read.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(WebdavRangesOnFakeServer, NoPasswordInAnyErrorOrLogLine) {
  LogCapture log;
  std::vector<std::string> texts;
  const auto keep = [&](const VfsError& error) {
    texts.push_back(error.to_string());
    texts.push_back(error.debug_string());
  };
  mode_ = Mode::CutShort;
  keep(run(source().read_range(0, 100)).error());
  mode_ = Mode::WrongStart;
  keep(run(source().read_range(10, 100)).error());
  keep(run(provider_.metadata(location("/missing"))).error());
  keep(run(provider_.open(location("/missing"))).error());
  keep(run(provider_.list(location("/missing/"))).error());
  routes_["PROPFIND /bad/"] = [](const RecordedRequest& request) {
    return FakeReply::answer(request, 207, "<broken");
  };
  keep(run(provider_.list(location("/bad/"))).error());
  for (const std::string& line : log.lines()) texts.push_back(line);
  const std::string pair = "reader:" + std::string(kSentinel);
  const std::string basic = platform::text::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
  for (const std::string& secret :
       {std::string(kSentinel), platform::text::percent_encode_all_but_alnum(kSentinel), basic}) {
    for (const std::string& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
