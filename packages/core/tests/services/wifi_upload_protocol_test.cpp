/*
 * Tests the upload side of a WiFi transfer server at two levels. The pure functions for names,
 * headers, languages and pages are checked with tables of input and expected output. The server
 * itself runs on a background thread, bound to a loopback port and saving into a temporary folder.
 * Raw sockets or a curl process send it requests, and the tests then compare the reply, the files
 * in the folder and the shared upload history. A test that expects a refusal also looks for
 * leftovers, since a partial file or a history entry would mean that cleaning up had failed.
 */
#include "core/services/wifi_upload_protocol.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/http/listener.hpp"
#include "infrastructure/testing/raw_http_client.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/process/spawn.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using infrastructure::testing::RawConnection;
using infrastructure::testing::RawResponse;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// First path segment of the addresses the server answers. The comparison is exact, so tests derive
// refused variants from it by changing one character, the case or the length.
constexpr std::string_view kToken = "k7pq2mwx5ra3z";

// ---- the name rules ----

TEST(UploadNames, SanitizingFollowsTheRulesAndKeepsEveryNameAPlainNameOfAtMost255Bytes) {
  // With ".cbz" added this is 304 bytes. The result keeps 248 letters, then "..." and ".cbz": 248
  // + 3 + 4 = 255. Without an extension there is room for 252 letters before the dots.
  const std::string letters300(300, 'a');
  // One hundred characters of three bytes each, so that a cut at a fixed byte offset can fall
  // inside a character.
  const std::string han100 = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "漫";
    return text;
  }();
  // Two dots in a row become one underscore before separators are replaced, so "../../evil.cbz"
  // gives four underscores, and "comic...cbz" keeps its third dot as the start of the extension.
  // The name with a NUL is built with an explicit length, because a plain literal would end at the
  // NUL. Bytes that are not UTF-8 become U+FFFD, which takes three bytes where one was received,
  // so the limit has to hold for the converted name.
  const struct {
    std::string received;
    std::string saved;
  } cases[] = {
      {"Comic.CBZ", "Comic.CBZ"},
      {"a..cbz", "a_cbz"},
      {"comic...cbz", "comic_.cbz"},
      {"../../evil.cbz", "____evil.cbz"},
      {"..\\..\\evil.cbz", "____evil.cbz"},
      {"/etc/passwd.cbz", "_etc_passwd.cbz"},
      {"C:\\fakepath\\comic.cbz", "C__fakepath_comic.cbz"},
      {"<>:|?*\".cbz", "_______.cbz"},
      {".hidden.cbz", "unnamed_file.hidden.cbz"},
      {"", "unnamed_file"},
      {letters300 + ".cbz", std::string(248, 'a') + "....cbz"},
      {letters300, std::string(252, 'a') + "..."},
      {std::string("a\0b.cbz", 7), "a_b.cbz"},
      {"\x01\x1f\x7f.cbz", "___.cbz"},
      {"c1\xc2\x85.cbz", "c1_.cbz"},
      {"caf\xe9.cbz", "caf\xEF\xBF\xBD.cbz"},
      // The prefix first, then the cut: the result still fits.
      {"." + letters300 + ".cbz", "unnamed_file." + std::string(235, 'a') + "....cbz"},
  };
  for (const auto& c : cases) {
    const std::string saved = sanitize_file_name(c.received);
    EXPECT_EQ(saved, c.saved) << c.received;
    EXPECT_LE(saved.size(), kMaxSavedNameBytes);
  }
  // The limit is reached exactly, not merely respected: a cut that gave away a byte too many would
  // pass the check in the loop but fail here.
  EXPECT_EQ(sanitize_file_name(letters300 + ".cbz").size(), 255u);

  // Multi-byte names are cut at a character boundary, the extension kept once at the end.
  const std::string han = sanitize_file_name(han100 + ".cbz");
  EXPECT_LE(han.size(), kMaxSavedNameBytes);
  EXPECT_TRUE(platform::text::is_valid_utf8(han));
  EXPECT_TRUE(han.ends_with("漫....cbz")) << han;
  // Of the 255 bytes, 7 go to "..." and ".cbz", leaving 248. That holds 82 whole characters (246
  // bytes); an 83rd would need 249. The name therefore ends at 253 bytes, two short of the limit.
  EXPECT_EQ(han.size(), 82 * 3 + 7);
}

// The number goes before the last dot only, so "x.tar.zip" becomes "x.tar (3).zip", and a name
// without a dot gets it at the end.
TEST(UploadNames, NumberedNamesPutTheNumberBeforeTheExtensionWithinTheLimit) {
  EXPECT_EQ(numbered_file_name("a.cbz", 1), "a (1).cbz");
  EXPECT_EQ(numbered_file_name("a_cbz", 12), "a_cbz (12)");
  EXPECT_EQ(numbered_file_name("x.tar.zip", 3), "x.tar (3).zip");
  // This name already fills 255 bytes, so the four bytes of " (7)" must come out of the stem. Four
  // more letters go, 248 to 244, and 244 + 3 + 4 + 4 is 255 again. Appending without shortening
  // would give 259.
  const std::string longest = sanitize_file_name(std::string(300, 'a') + ".cbz");
  const std::string numbered = numbered_file_name(longest, 7);
  EXPECT_EQ(numbered, std::string(244, 'a') + "... (7).cbz");
  EXPECT_EQ(numbered.size(), 255u);
}

// Both slash and backslash separate components, so a dot in a directory name does not count. The
// result is in lower case. A name whose only dot is its first character has no extension, which is
// why ".cbz" and "x/.hidden" give an empty string.
TEST(UploadNames, TheExtensionIsTakenFromTheLastComponentReadAsAWindowsPath) {
  const struct {
    const char* name;
    const char* extension;
  } cases[] = {
      {"Comic.CBZ", "cbz"},  {"book.rar", "rar"},       {"noext", ""},
      {".cbz", ""},          {"a.", ""},                {"a..cbz", "cbz"},
      {"dir.cbz/file", ""},  {"C:\\x\\a.Zip", "zip"},   {"x/.hidden", ""},
      {"a.b/c.EPUB", "epub"}, {"a\\b.c\\d", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_extension(c.name), c.extension) << c.name;
}

// An absent parameter and an empty one differ: nullopt for the first, "" for filename="". Only
// double-quoted values count, and a quote left open on its line yields nothing, so the search
// moves on to the next line. A backslash does not escape a quote: the value a\"b.cbz ends after
// the backslash. Asking for "name" must not match the tail of "filename".
TEST(UploadNames, ContentDispositionParametersAreReadFromTheFirstLineThatHasThemQuoted) {
  const struct {
    const char* headers;
    const char* parameter;
    std::optional<std::string> value;
  } cases[] = {
      {"Content-Disposition: form-data; name=\"file\"; filename=\"a.cbz\"", "name", "file"},
      {"Content-Disposition: form-data; name=\"file\"; filename=\"a.cbz\"", "filename", "a.cbz"},
      {"Content-Disposition: form-data; filename=\"a.cbz\"; name=\"file\"", "name", "file"},
      {"content-DISPOSITION: form-data; filename=\"a.cbz\"", "name", std::nullopt},
      {"Content-Type: x\r\nCONTENT-DISPOSITION: form-data; name=\"f\"", "name", "f"},
      {"Content-Disposition: form-data; name=file", "name", std::nullopt},
      {"Content-Disposition: form-data; name=\"open", "name", std::nullopt},
      {"Content-Disposition: form-data; name=\"open\nContent-Disposition: x; name=\"b\"", "name",
       "b"},
      {"X-Content-Disposition: form-data; name=\"no\"", "name", std::nullopt},
      {"Content-Disposition: form-data; filename=\"a\\\"b.cbz\"", "filename", "a\\"},
      {"Content-Disposition: form-data; filename=\"\"", "filename", ""},
      {"Content-Disposition: form-data; filename=\"caf\xe9.cbz\"", "filename",
       "caf\xEF\xBF\xBD.cbz"},
      {"Content-Disposition: form-data; filename=\"c.cbz\"\r", "filename", "c.cbz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_disposition(c.headers, c.parameter), c.value)
        << c.headers << " / " << c.parameter;
  }
}

// ---- the server, over raw sockets ----

// serve_requests on 127.0.0.1 with a fixed token, uploading into `<temp>/inbox`.
class UploadServer {
 public:
  // The defaults suit tests that do not touch timing or size. A test of silent connections passes
  // a short timeout, and one of oversize bodies a small limit, so that neither has to wait a
  // minute or send gigabytes.
  explicit UploadServer(std::chrono::steady_clock::duration idle_timeout = 60s,
                        std::uint64_t max_upload_bytes = kMaxUploadBytes) {
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
    // listener is open before the thread starts, so a client can connect as soon as the
    // constructor returns.
    auto listener = infrastructure::http::Listener::open("127.0.0.1", 0);
    if (!listener) throw std::runtime_error(listener.error());
    port_ = listener->port();
    // The history is handed over as a shared pointer, so history() reads the same records that the
    // serving thread adds.
    UploadServerContext context{"127.0.0.1", port_,   std::string(kToken), folder(),
                                history_,    idle_timeout, max_upload_bytes};
    // Started last, once the members the thread reads through this have their values. The lambda
    // owns the listener and the context, and it is mutable because it moves both on into
    // serve_requests.
    thread_ = std::thread([this, listener = std::move(*listener),
                           context = std::move(context)]() mutable {
      static_cast<void>(serve_requests(std::move(listener), std::move(context), stop_));
    });
  }
  ~UploadServer() {
    // The stop request has to precede the join, which would otherwise wait for a loop that was not
    // told to end. The join has to happen here, because destroying a std::thread that is still
    // joinable terminates the process.
    stop_->request_abort();
    thread_.join();
  }
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Only a path: nothing creates the folder when the fixture starts. A test that needs a file
  // there beforehand creates it, and in the others the first accepted upload makes the server
  // create it.
  [[nodiscard]] fs::path folder() const { return temp_.path() / "inbox"; }
  [[nodiscard]] const fs::path& outside() const { return temp_.path(); }
  [[nodiscard]] UploadHistory& history() { return *history_; }
  // The route is appended as it stands. An empty route gives the token without a closing slash,
  // and "?/status" puts the question mark directly after the token.
  [[nodiscard]] std::string url(std::string_view route) const {
    return "/" + std::string(kToken) + std::string(route);
  }
  [[nodiscard]] std::string access_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(kToken) + "/";
  }

  // One request on a connection of its own.
  std::optional<RawResponse> exchange(const std::string& request, bool head = false) const {
    // Pass head = true for a HEAD request: its reply has no body even if its headers announce a
    // length, so a reader waiting for one would hang. The result is empty when no response could
    // be read.
    RawConnection connection(port_);
    connection.send(request);
    return connection.read_response(head);
  }

  // The names in the target folder, hidden ones included.
  [[nodiscard]] std::set<std::string> saved() const {
    std::set<std::string> names;
    // With an error code, a folder that does not exist gives an empty set instead of an exception.
    // That is an ordinary state here: before the first upload, or after empty_folder().
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder(), error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Everything under the temporary folder outside the target folder.
  [[nodiscard]] std::set<std::string> beside() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
      // The path is compared by its first component, so "inbox" and whatever lies below it are
      // left out, while a file that escaped by a parent step is listed. Unlike saved(), this walk
      // throws on an error, as the temporary folder must exist.
      const fs::path relative = fs::relative(entry.path(), temp_.path());
      if (*relative.begin() != "inbox") names.insert(relative.string());
    }
    return names;
  }
  void empty_folder() const {
    // Removes the folder itself, not just its contents, so the next accepted upload has to create
    // it again.
    std::error_code error;
    fs::remove_all(folder(), error);
  }

 private:
  TempDir temp_;
  std::uint16_t port_ = 0;
  std::shared_ptr<UploadHistory> history_ = std::make_shared<UploadHistory>();
  std::shared_ptr<infrastructure::http::StopSignal> stop_ =
      std::make_shared<infrastructure::http::StopSignal>();
  std::thread thread_;
};

std::string request(std::string_view method, std::string_view target,
                    const std::vector<std::string>& headers = {}, std::string_view body = {}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  // A POST states its length even when the body is empty, so that the server sees a body of known
  // size zero. Callers who need chunked encoding or a false length write their request by hand.
  if (!body.empty() || method == "POST") {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + std::string(body);
}

constexpr std::string_view kBoundary = "----TolvaneTest7MA4YWxkTrZu0gW";

struct FormPart {
  // Goes into the part's header unescaped, so quotes, backslashes, NUL and invalid bytes reach the
  // server exactly as given.
  std::string disposition;  // after "Content-Disposition: "
  std::string content;
};

// Each part opens with "--" and the boundary, and the closing line has a further "--" at its end.
// The line break after the content belongs to the delimiter that follows it, so a saved file must
// have exactly content.size() bytes. Nothing checks the content for the boundary, so callers must
// not include it.
std::string form_body(const std::vector<FormPart>& parts) {
  std::string body;
  for (const FormPart& part : parts) {
    body += "--" + std::string(kBoundary) + "\r\nContent-Disposition: " + part.disposition +
            "\r\nContent-Type: application/octet-stream\r\n\r\n" + part.content + "\r\n";
  }
  return body + "--" + std::string(kBoundary) + "--\r\n";
}

std::string file_part(std::string_view filename) {
  return "form-data; name=\"file\"; filename=\"" + std::string(filename) + "\"";
}

// The target may be a placeholder that is replaced later: Content-Length counts the body alone, so
// changing the request line leaves it correct.
std::string upload_form(const std::vector<FormPart>& parts, std::string_view token_path) {
  return request("POST", token_path,
                 {"Content-Type: multipart/form-data; boundary=" + std::string(kBoundary)},
                 form_body(parts));
}

// Whether the keys of a JSON object's text come in this order, and only they.
bool has_keys_in_order(const std::string& text, const std::vector<std::string>& keys) {
  // Parsing without exceptions turns bad text into a value that is not an object, which gives
  // false. The parsed object cannot show the order, since it keeps its keys sorted, so the order
  // is checked in the text. Equal counts together with every key found rule out additional keys.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || parsed.size() != keys.size()) return false;
  std::size_t last = 0;
  for (const std::string& key : keys) {
    const std::size_t at = text.find("\"" + key + "\":", last);
    if (at == std::string::npos) return false;
    // The next search starts behind this match, so a key that stands earlier in the text than its
    // predecessor is not found.
    last = at + 1;
  }
  return true;
}

// Quotes and control characters in the message are escaped, while other UTF-8 text stays as it is,
// so Chinese messages can be compared byte for byte with the reply.
std::string error_json(std::string_view message) {
  return "{\"error\":" + nlohmann::json(message).dump() + ",\"success\":false}";
}

// With the right token an unknown route is 404, not 403. A query string is part of the route here,
// so "/status?x=1" does not match, nor does a different case, an added slash or another method.
// HEAD is not treated as GET: even the page's own address gives 404.
TEST(UploadServer, RoutesAreMatchedExactlyAfterTheToken) {
  UploadServer server;
  const struct {
    std::string method;
    std::string route;
    int status;
  } cases[] = {
      {"GET", "/status?x=1", 404}, {"GET", "/Index.html", 404}, {"POST", "/", 404},
      {"GET", "/upload", 404},      {"PUT", "/upload", 404},     {"GET", "", 404},
      {"GET", "/index.html/", 404}, {"DELETE", "/status", 404},
  };
  for (const auto& c : cases) {
    const auto answer = server.exchange(request(c.method, server.url(c.route)));
    ASSERT_TRUE(answer.has_value()) << c.method << " " << c.route;
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.route;
    EXPECT_EQ(answer->body, "Not found") << c.method << " " << c.route;
    EXPECT_EQ(answer->header("content-type"), "text/plain; charset=UTF-8");
  }
  const auto head = server.exchange(request("HEAD", server.url("/")), true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 404);

  for (const char* route : {"/", "/index.html"}) {
    const auto page = server.exchange(request("GET", server.url(route)));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    // The request has no Accept-Language header, so the page has to be the English one, byte for
    // byte.
    EXPECT_EQ(page->body, upload_page(phone_texts(PhoneLanguage::kEnglish)));
  }
}

// Languages other than these two are passed over whatever their weight: "fr, zh-CN;q=0.3" gives
// Chinese, although French ranks higher. The wildcard does not stand for either, so "de, *;q=0.5"
// falls back to English. A weight of 2 is out of range and drops its entry, which lets English win
// at 0.1.
TEST(PhoneLanguage, TheHighestWeightOfChineseOrEnglishWinsEnglishByDefault) {
  const struct {
    const char* header;
    PhoneLanguage language;
  } cases[] = {
      {"", PhoneLanguage::kEnglish},
      {"zh-CN,zh;q=0.9,en;q=0.8", PhoneLanguage::kChinese},
      {"zh", PhoneLanguage::kChinese},
      {"ZH-hant-TW", PhoneLanguage::kChinese},
      {"en-US,en;q=0.9,zh-CN;q=0.8", PhoneLanguage::kEnglish},
      {"en;q=0.5, zh-CN;q=0.7", PhoneLanguage::kChinese},
      {"fr-FR,fr;q=0.9", PhoneLanguage::kEnglish},
      {"fr, zh-CN;q=0.3", PhoneLanguage::kChinese},
      {"de, *;q=0.5", PhoneLanguage::kEnglish},
      // A weight of 0 refuses; one that does not parse asks for nothing.
      {"zh;q=0", PhoneLanguage::kEnglish},
      {"zh;q=2, en;q=0.1", PhoneLanguage::kEnglish},
      {"zh;q=0.x", PhoneLanguage::kEnglish},
      // Not a language range of Chinese.
      {"zhx, en;q=0.1", PhoneLanguage::kEnglish},
      // Equal weights: the first.
      {"zh-CN;q=0.8, en;q=0.8", PhoneLanguage::kChinese},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_language(c.header), c.language) << c.header;
}

// The header is read per request: one server answers the rows in turn, and each reply has to match
// its own request's language, for the page as well as for upload refusals and successes.
TEST(UploadServer, ThePageAndTheRepliesFollowThePhonesAcceptLanguage) {
  UploadServer server;
  const struct {
    std::vector<std::string> headers;
    const char* lang;
    const char* title;
    const char* refusal;
    const char* success;
  } cases[] = {
      {{}, "en", "Tolvane WiFi Transfer", "Unsupported file format: rar", "Upload successful"},
      {{"Accept-Language: en-GB,en;q=0.9"}, "en", "Tolvane WiFi Transfer",
       "Unsupported file format: rar", "Upload successful"},
      {{"Accept-Language: zh-CN,zh;q=0.9,en;q=0.8"}, "zh-CN", "Tolvane WiFi 传输",
       "不支持的文件格式: rar", "上传成功"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const auto page = server.exchange(request("GET", server.url("/"), c.headers));
    ASSERT_TRUE(page.has_value());
    EXPECT_THAT(page->body, HasSubstr(std::string("<html lang=\"") + c.lang + "\">"));
    EXPECT_THAT(page->body, HasSubstr(std::string("<title>") + c.title + "</title>"));
    EXPECT_THAT(page->body, Not(HasSubstr("{{"))) << "every place of the template is filled";

    std::string rar = upload_form({{file_part("book.rar"), "r"}}, server.url("/upload"));
    // The first two rows both send "en.cbz", so the second is stored under a numbered name. That
    // does not matter here, as only the message is compared.
    std::string cbz = upload_form({{file_part(std::string(c.lang) + ".cbz"), "c"}},
                                  server.url("/upload"));
    for (const std::string& header : c.headers) {
      // The header is put right behind the request line, before Host. The body and its
      // Content-Length do not change, so the finished request stays valid.
      for (std::string* text : {&rar, &cbz}) text->insert(text->find("\r\n") + 2, header + "\r\n");
    }
    const auto refused = server.exchange(rar);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->body, error_json(c.refusal));
    const auto saved = server.exchange(cbz);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(nlohmann::json::parse(saved->body)["message"], c.success);
  }
}

TEST(UploadServer, TheStatusReplyGivesTheTokenedAddressWithItsKeysInByteOrder) {
  UploadServer server;
  const auto status = server.exchange(request("GET", server.url("/status")));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(status->header("content-type"), "application/json; charset=utf-8");
  EXPECT_TRUE(has_keys_in_order(status->body, {"status", "timestamp", "url"})) << status->body;
  const auto json = nlohmann::json::parse(status->body);
  EXPECT_EQ(json["status"], "running");
  EXPECT_EQ(json["url"], server.access_url());
  // The fraction is optional and has 3, 6 or 9 digits, and the offset is always written as +00:00,
  // not Z. The whole string must match.
  EXPECT_THAT(json["timestamp"].get<std::string>(),
              ::testing::MatchesRegex(
                  "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                  "(\\.([0-9]{3}|[0-9]{6}|[0-9]{9}))?\\+00:00"));
  // A stopped server has no address: the one passed in is dropped and url is null. The epoch has
  // no fraction of a second, so none is printed.
  EXPECT_EQ(status_json(false, "ignored", std::chrono::system_clock::time_point{}),
            "{\"status\":\"stopped\",\"timestamp\":\"1970-01-01T00:00:00+00:00\",\"url\":null}");
}

TEST(UploadServer, WithoutItsTokenNothingIsServedAndNoBodyIsRead) {
  UploadServer server;
  // Differs from the real token in its last character only, so a comparison that stopped early
  // would let it through.
  const std::string wrong_token = "k7pq2mwx5ra3y";
  // Near misses of the token are included: upper case, one character short, one too long, and the
  // real token followed by "?" before the route. They get the same 403 as a path without a token,
  // so the reply does not tell how close a guess was.
  const std::vector<std::string> targets = {
      "/", "/index.html", "/status", "/upload", "/" + wrong_token + "/",
      "/" + wrong_token + "/status", "/K7PQ2MWX5RA3Z/status", "/k7pq2mwx5ra3/status",
      "/k7pq2mwx5ra3zz/status", server.url("?/status"), "*"};
  for (const std::string& target : targets) {
    const auto answer = server.exchange(request("GET", target));
    ASSERT_TRUE(answer.has_value()) << target;
    EXPECT_EQ(answer->status, 403) << target;
    EXPECT_EQ(answer->body, "Forbidden") << target;
  }
  // An upload to the wrong address is refused before its body: no "100 Continue" first.
  RawConnection upload(server.port());
  // The five announced bytes are not sent. A server that waited for the body before checking the
  // token would leave this connection without an answer.
  upload.send("POST /" + wrong_token + "/upload HTTP/1.1\r\nContent-Type: application/zip\r\n"
              "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  const auto refused = upload.read_response();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 403);
  // The connection has to end here: the body was never read, so whatever the client sent next
  // could not be told apart from a new request.
  EXPECT_TRUE(upload.closed_by_peer());
  EXPECT_TRUE(server.saved().empty());
  // The server goes on serving.
  EXPECT_EQ(server.exchange(request("GET", server.url("/status")))->status, 200);
}

struct UploadCase {
  const char* what;
  std::string request;     // without the target; {URL} stands for it
  int status;
  std::string saved_name;  // for 200, the name saved; otherwise the error text
  std::string content;     // what the saved file must hold
};

// Replaces the first occurrence, which is the one in the request line. The text must contain the
// placeholder, as replace throws when the search found nothing. The 5 is the placeholder's length.
std::string with_target(std::string text, const std::string& target) {
  const std::size_t at = text.find("{URL}");
  return text.replace(at, 5, target);
}

// Requests with the outcome expected of each, kept free of any server address so that the table
// can be built first. The extension is judged on the name as received, before it is made safe:
// "a..cbz" is accepted as a cbz and stored as "a_cbz", which has no extension, and ".cbz" is
// refused although its safe form would end in ".cbz".
std::vector<UploadCase> upload_cases() {
  // In a form only a part named "file" that also has a filename counts. If there are two such
  // parts, the first is saved and the second is ignored.
  const auto form = [](const std::vector<FormPart>& parts) {
    return upload_form(parts, "{URL}");
  };
  // A raw body takes its name from the request's own Content-Disposition, under looser rules than
  // a form part: single quotes or none will do. The name runs to the end of the header, however,
  // so a parameter behind it becomes part of the extension and the upload is refused. With no such
  // header the file is called "upload.zip".
  const auto raw = [](std::vector<std::string> headers, std::string_view body) {
    return request("POST", "{URL}", headers, body);
  };
  const std::string letters300(300, 'q');
  return {
      {"a browser's form", form({{file_part("Comic.CBZ"), "CBZ!"}}), 200, "Comic.CBZ", "CBZ!"},
      {"an empty file", form({{file_part("empty.zip"), ""}}), 200, "empty.zip", ""},
      {"the field named files", form({{"form-data; name=\"files\"; filename=\"a.cbz\"", "x"}}), 400,
       "No file found in request", ""},
      {"a file field without a filename", form({{"form-data; name=\"file\"", "x"}}), 400,
       "No file found in request", ""},
      {"two file parts: the first", form({{file_part("one.cbz"), "1"}, {file_part("two.cbz"), "2"}}),
       200, "one.cbz", "1"},
      {"filename before name", form({{"form-data; filename=\"fb.cbz\"; name=\"file\"", "fb"}}), 200,
       "fb.cbz", "fb"},
      {"a rar", form({{file_part("book.rar"), "r"}}), 400, "Unsupported file format: rar", ""},
      {"no dot", form({{file_part("nodot"), "n"}}), 400, "Unsupported file format: ", ""},
      {"a name that is only an extension", form({{file_part(".cbz"), "n"}}), 400,
       "Unsupported file format: ", ""},
      {"a..cbz", form({{file_part("a..cbz"), "a"}}), 200, "a_cbz", "a"},
      {"comic...cbz", form({{file_part("comic...cbz"), "c"}}), 200, "comic_.cbz", "c"},
      {"parent steps with slashes", form({{file_part("../../evil.cbz"), "e1"}}), 200,
       "____evil.cbz", "e1"},
      {"parent steps with backslashes", form({{file_part("..\\..\\evil2.cbz"), "e2"}}), 200,
       "____evil2.cbz", "e2"},
      {"an absolute path", form({{file_part("/tmp/abs.cbz"), "ab"}}), 200, "_tmp_abs.cbz", "ab"},
      {"a browser's fake path", form({{file_part("C:\\fakepath\\comic.cbz"), "fp"}}), 200,
       "C__fakepath_comic.cbz", "fp"},
      {"a hidden name", form({{file_part(".hidden.cbz"), "h"}}), 200, "unnamed_file.hidden.cbz", "h"},
      {"300 letters", form({{file_part(letters300 + ".cbz"), "l"}}), 200,
       std::string(248, 'q') + "....cbz", "l"},
      {"a NUL in the name",
       form({{file_part(std::string("nul\0byte.cbz", 12)), "z"}}), 200, "nul_byte.cbz", "z"},
      {"a name that is not UTF-8", form({{file_part("caf\xe9.cbz"), "u"}}), 200,
       "caf\xEF\xBF\xBD.cbz", "u"},
      {"a raw zip", raw({"Content-Type: application/zip"}, "RAW"), 200, "upload.zip", "RAW"},
      {"a raw body with a quoted name",
       raw({"Content-Type: application/octet-stream",
            "Content-Disposition: attachment; filename=\"a.cbz\""},
           "A1"),
       200, "a.cbz", "A1"},
      {"the header name in capitals",
       raw({"Content-Type: application/zip", "CONTENT-DISPOSITION: attachment; filename=\"b.cbz\""},
           "B"),
       200, "b.cbz", "B"},
      {"the header name in lower case",
       raw({"Content-Type: application/zip", "content-disposition: attachment; filename=\"c.cbz\""},
           "C"),
       200, "c.cbz", "C"},
      {"single quotes",
       raw({"Content-Type: application/zip", "Content-Disposition: attachment; filename='d.cbz'"},
           "D"),
       200, "d.cbz", "D"},
      {"a parameter after the name",
       raw({"Content-Type: application/zip",
            "Content-Disposition: attachment; filename=\"e.cbz\"; size=3"},
           "E"),
       400, "Unsupported file format: cbz\"; size=3", ""},
      {"text/plain", raw({"Content-Type: text/plain", "Content-Disposition: filename=t.epub"}, "T"),
       200, "t.epub", "T"},
      {"video/mp4", raw({"Content-Type: video/mp4"}, "V"), 400, "Invalid content type", ""},
      {"no content type", raw({}, "N"), 400, "Invalid content type", ""},
      {"a content type of the wrong case", raw({"Content-Type: Application/zip"}, "W"), 400,
       "Invalid content type", ""},
      {"multipart without a boundary",
       raw({"Content-Type: multipart/form-data"}, form_body({{file_part("x.cbz"), "x"}})), 400,
       "No boundary found", ""},
      {"an empty boundary",
       raw({"Content-Type: multipart/form-data; boundary=  "}, form_body({{file_part("x.cbz"), "x"}})),
       400, "No boundary found", ""},
      {"a quoted boundary",
       raw({"Content-Type: multipart/form-data; boundary=\"" + std::string(kBoundary) + "\""},
           form_body({{file_part("quoted.cbz"), "q"}})),
       200, "quoted.cbz", "q"},
      {"a parameter after the boundary",
       raw({"Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
            "; charset=UTF-8"},
           form_body({{file_part("charset.cbz"), "cs"}})),
       200, "charset.cbz", "cs"},
      {"parameters around a quoted boundary, its name in capitals",
       raw({"Content-Type: multipart/form-data;charset=utf-8; BOUNDARY=\"" +
            std::string(kBoundary) + "\" ;x=y"},
           form_body({{file_part("both.cbz"), "b"}})),
       200, "both.cbz", "b"},
  };
}

// Each case starts without a target folder and ends by removing it, so names cannot clash between
// rows and the set of saved files shows this upload alone. The history is not reset, hence the
// running count.
TEST(UploadServer, UploadsFollowTheRulesAndRefusalsLeaveNothing) {
  UploadServer server;
  platform::logging::LogCapture capture("info");
  // Grows with each accepted upload. A refusal has to leave the history at this length.
  std::size_t recorded = 0;
  for (const UploadCase& c : upload_cases()) {
    const auto answer = server.exchange(with_target(c.request, server.url("/upload")));
    ASSERT_TRUE(answer.has_value()) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what << ": " << answer->body;
    EXPECT_EQ(answer->header("content-type"), "application/json") << c.what;
    const std::set<std::string> saved = server.saved();
    if (c.status == 200) {
      EXPECT_TRUE(has_keys_in_order(answer->body,
                                    {"file_size", "filename", "message", "success", "timestamp"}))
          << c.what << ": " << answer->body;
      const auto json = nlohmann::json::parse(answer->body);
      EXPECT_EQ(json["filename"], c.saved_name) << c.what;
      EXPECT_EQ(json["file_size"], c.content.size()) << c.what;
      EXPECT_EQ(json["message"], "Upload successful");
      EXPECT_EQ(json["success"], true);
      // Comparing the whole set also proves that no temporary file is left beside the finished
      // one.
      EXPECT_EQ(saved, std::set<std::string>{c.saved_name}) << c.what;
      EXPECT_EQ(read_file(server.folder() / c.saved_name), c.content) << c.what;
      const auto records = server.history().list();
      ASSERT_EQ(records.size(), ++recorded) << c.what;
      EXPECT_EQ(records.back().file_name, c.saved_name);
      EXPECT_EQ(records.back().size, c.content.size());
      // The history stores the full path as UTF-8, so the expected path goes through the same
      // conversion before it is compared.
      EXPECT_EQ(records.back().file_path,
                platform::text::to_utf8_lossy((server.folder() / c.saved_name).string()));
      EXPECT_TRUE(capture.contains("Uploaded file: " + c.saved_name + " (" +
                                   std::to_string(c.content.size()) + " bytes)"))
          << c.what;
    } else {
      EXPECT_EQ(answer->body, error_json(c.saved_name)) << c.what;
      // The text behind the check is evaluated only when the check fails. The set has an element
      // then, so reading its first one is valid.
      EXPECT_TRUE(saved.empty()) << c.what << ": " << *saved.begin();
      EXPECT_EQ(server.history().list().size(), recorded) << c.what;
    }
    // Looks outside the target folder as well: a name with parent steps must not place anything
    // next to it, even if the reply was correct.
    EXPECT_TRUE(server.beside().empty()) << c.what << ": " << *server.beside().begin();
    server.empty_folder();
  }
}

// The expected name doubles as the file's content, so reading each file back shows that the upload
// went to the name the reply gave. The existing file keeps its name and its text, and numbering
// starts at 1.
TEST(UploadServer, NoUploadReplacesAFileAndClashingNamesAreNumbered) {
  UploadServer server;
  fs::create_directories(server.folder());
  write_file(server.folder() / "same.cbz", "the user's own file");
  for (const char* expected : {"same (1).cbz", "same (2).cbz"}) {
    const auto answer =
        server.exchange(upload_form({{file_part("same.cbz"), expected}}, server.url("/upload")));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(nlohmann::json::parse(answer->body)["filename"], expected);
    EXPECT_EQ(read_file(server.folder() / expected), expected);
  }
  EXPECT_EQ(read_file(server.folder() / "same.cbz"), "the user's own file");
  const auto records = server.history().list();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].file_name, "same (2).cbz");
}

TEST(UploadServer, TwentyConnectionsUploadingOneNameAtOnceGetTwentyFiles) {
  UploadServer server;
  fs::create_directories(server.folder());
  write_file(server.folder() / "same.cbz", "there before");
  constexpr int kClients = 20;
  std::vector<std::string> contents(kClients);
  std::vector<std::string> names(kClients);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::string& content : contents) {
    // Sizes from 65536 to 69631 bytes and random contents make the uploads differ, so two that
    // were swapped or mixed would not match when read back.
    content.resize(64 * 1024 + random() % 4096);
    for (char& c : content) c = static_cast<char>(random());
  }
  // A starting gate: each client counts itself here and waits until the count reaches twenty.
  std::atomic<int> ready{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value, because the loop variable changes while the threads run; the
    // rest is shared by reference and outlives them through the joins below.
    clients.emplace_back([&, i] {
      // Twenty clients on four devices, each within what the server holds from one address.
      const std::string device = "127.0.0." + std::to_string(2 + i % 4);
      RawConnection connection(server.port(), RawConnection::kReadTimeoutSeconds, device.c_str());
      const std::string upload = upload_form({{file_part("same.cbz"), contents[i]}},
                                             server.url("/upload"));
      // Every head is in before any body, so that the uploads overlap.
      connection.send(upload.substr(0, 200));
      // The first 200 bytes hold the request's head and only the start of the first part's own
      // headers, so no file content has been sent by the time a client counts itself.
      ++ready;
      while (ready.load() < kClients) std::this_thread::yield();
      connection.send(upload.substr(200));
      const auto answer = connection.read_response();
      if (answer && answer->status == 200) {
        // Each thread writes only its own element, so no lock is needed. A failed client leaves
        // its name empty, which is reported after the joins.
        names[i] = nlohmann::json::parse(answer->body)["filename"];
      }
    });
  }
  for (std::thread& client : clients) client.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kClients));
  for (int i = 0; i < kClients; ++i) {
    ASSERT_FALSE(names[i].empty()) << "client " << i;
    EXPECT_EQ(read_file(server.folder() / names[i]), contents[i]) << names[i];
  }
  EXPECT_EQ(read_file(server.folder() / "same.cbz"), "there before");
  // The twenty uploads and the file that was there before: anything beyond that would be a
  // leftover temporary file.
  EXPECT_EQ(server.saved().size(), static_cast<std::size_t>(kClients) + 1);
}

TEST(UploadServer, OversizeBodiesAreRefusedBeforeTheyAreReadOrWhenTheyCrossTheLimit) {
  // The real limit, by length: nothing is read, no "100 Continue" is sent.
  {
    UploadServer server;
    RawConnection connection(server.port());
    connection.send("POST " + server.url("/upload") +
                    " HTTP/1.1\r\nContent-Type: application/zip\r\nExpect: 100-continue\r\n"
                    "Content-Length: " + std::to_string(kMaxUploadBytes + 1) + "\r\n\r\n");
    const auto refused = connection.read_response();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(refused->body, error_json("File too large: over the limit of 4294967296 bytes"));
    EXPECT_TRUE(server.saved().empty());
  }
  // A smaller limit, crossed by chunks of a raw body and of a form.
  UploadServer server(60s, 1000);
  // Both ways of reading a body have to count bytes. The same form text is sent in each round; as
  // application/zip it is just opaque data.
  for (const std::string& type :
       {std::string("application/zip"),
        "multipart/form-data; boundary=" + std::string(kBoundary)}) {
    RawConnection connection(server.port());
    connection.send("POST " + server.url("/upload") + " HTTP/1.1\r\nContent-Type: " + type +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Chunked encoding announces no total, so the limit of 1000 can only be noticed while reading.
    // Two pieces of 500 bytes reach it exactly, and the third crosses it.
    const std::string body = form_body({{file_part("big.cbz"), std::string(2000, 'b')}});
    for (std::size_t at = 0; at < body.size(); at += 500) {
      const std::string piece = body.substr(at, 500);
      char size[16];
      // A chunk starts with its size in hexadecimal: 500 bytes give "1f4". Three digits and the
      // line break fit easily into 16 characters.
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      // The server may refuse and close while pieces are still being sent. A failed send is
      // therefore no error but the end of the loop, and the reply is read afterwards.
      if (!connection.try_send(size + piece + "\r\n")) break;
    }
    static_cast<void>(connection.try_send("0\r\n\r\n"));
    const auto refused = connection.read_response();
    ASSERT_TRUE(refused.has_value()) << type;
    EXPECT_EQ(refused->status, 413) << type;
    EXPECT_EQ(refused->body, error_json("File too large: over the limit of 1000 bytes"));
    EXPECT_TRUE(server.saved().empty()) << type;
  }
  EXPECT_EQ(server.exchange(request("GET", server.url("/status")))->status, 200);
  EXPECT_TRUE(server.history().list().empty());
}

// Two ways for an upload to stall halfway: a client that disconnects, and one that stays connected
// but sends nothing more. The second can only be noticed through the idle timeout, shortened here
// to 300 ms.
TEST(UploadServer, ACutOrSilentConnectionLeavesNoFileAndTheServerGoesOn) {
  UploadServer server(300ms);
  const std::string upload =
      upload_form({{file_part("cut.cbz"), std::string(100000, 'c')}}, server.url("/upload"));
  {
    RawConnection cut(server.port());
    cut.send(upload.substr(0, upload.size() / 2));
  }  // closed mid-body
  RawConnection silent(server.port());
  silent.send(upload.substr(0, upload.size() / 2));
  EXPECT_TRUE(silent.closed_by_peer());
  // The close can reach the client before the server has finished removing its partial file, so it
  // gets a moment before the folder is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.saved().empty()) << *server.saved().begin();  // not even the hidden file
  EXPECT_TRUE(server.history().list().empty());

  const auto served = server.exchange(upload_form({{file_part("after.cbz"), "ok"}},
                                                  server.url("/upload")));
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(server.saved(), std::set<std::string>{"after.cbz"});
}

// The accepted extensions appear twice on the page, in the file picker's accept attribute and in
// the visible sentence. Both are compared as sets with the list the server checks against, so an
// extension missing from the page fails the test just as an extra one does.
TEST(UploadServer, TheUploadPageOffersExactlyTheAcceptedExtensions) {
  // The formats as each language lists them, and what separates them.
  const struct {
    PhoneLanguage language;
    const char* list;
    std::vector<std::string> separators;
  } languages[] = {
      {PhoneLanguage::kChinese, "支持 (.*) 格式", {"、"}},
      {PhoneLanguage::kEnglish, R"re(>([A-Za-z, ]*) files;)re", {", ", " and "}},
  };
  for (const auto& language : languages) {
  const std::string page = upload_page(phone_texts(language.language));
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page, found, std::regex(R"re(accept="([^"]*)")re")));
  std::set<std::string> offered;
  std::stringstream picker(found[1].str());
  // The picker's entries keep their leading dot, so the expected ones are built with a dot too.
  for (std::string item; std::getline(picker, item, ',');) offered.insert(item);
  ASSERT_TRUE(std::regex_search(page, found, std::regex(language.list))) << language.list;
  std::set<std::string> told;
  std::string listed = found[1].str();
  // English joins its list in two ways, so "A, B and C" first becomes "A|B|C" and can then be
  // split at one character. The replacement contains no separator, so the inner loop comes to an
  // end.
  for (const std::string& separator : language.separators) {
    for (std::size_t at = listed.find(separator); at != std::string::npos;
         at = listed.find(separator)) {
      listed.replace(at, separator.size(), "|");
    }
  }
  std::stringstream names(listed);
  for (std::string item; std::getline(names, item, '|');) told.insert(item);
  std::set<std::string> accepted_in_picker;
  std::set<std::string> accepted_in_text;
  for (const std::string_view extension : kAcceptedUploadExtensions) {
    accepted_in_picker.insert("." + std::string(extension));
    std::string upper(extension);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // and char may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    accepted_in_text.insert(upper);
  }
  EXPECT_EQ(offered, accepted_in_picker);
  EXPECT_EQ(told, accepted_in_text);
  }
}

// The process may write no file larger than `bytes` while it lives: writes past it fail with
// EFBIG, as a full disk's fail with ENOSPC.
class FileSizeLimit {
 public:
  // Applies to the whole process, so the server's thread is bound by it too. An object of this
  // class should live only as long as the test needs failing writes.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ kills the process at the first write past the limit. With the signal
    // ignored, the write returns EFBIG instead, and the server can report it.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again,
    // so changing that one would make the destructor's restore fail.
    const rlimit limited{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Comes after the limit is lifted: with the order reversed, a write in between could raise the
    // signal while its deadly default is back in place.
    std::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = nullptr;
};

TEST(UploadServer, AnUploadThatCannotBeWrittenIsRefusedBeforeItsBodyEndsAndItsConnectionClosed) {
  UploadServer server;
  // Declared after the server, so it is destroyed first and the server shuts down under the normal
  // limit.
  const FileSizeLimit limit(64 * 1024);
  // One mebibyte, sixteen times the limit. A third of it is about 349,000 bytes, well past 65,536,
  // so the write fails long before the body is complete.
  const std::string content(1 << 20, 'f');
  // Forms and raw bodies both have to stop at the failed write, so each gets the same content and
  // file name.
  for (const bool form : {true, false}) {
    const std::string upload =
        form ? upload_form({{file_part("big.cbz"), content}}, server.url("/upload"))
             : request("POST", server.url("/upload"),
                       {"Content-Type: application/zip",
                        "Content-Disposition: attachment; filename=\"big.cbz\""},
                       content);
    RawConnection connection(server.port());
    // A third of the body: the refusal comes while the rest is still to be sent.
    connection.send(upload.substr(0, upload.size() / 3));
    const auto refused = connection.read_response();
    ASSERT_TRUE(refused.has_value()) << form;
    EXPECT_EQ(refused->status, 500) << form;
    // Most of the announced body is still unsent. Keeping the connection open would mean reading
    // all of that first, so the reply has to announce the close.
    EXPECT_EQ(refused->header("connection"), "close");
    EXPECT_EQ(refused->body, error_json("Failed to save the file: " + std::string(std::strerror(EFBIG))));
    EXPECT_TRUE(connection.drained_until_closed());
    EXPECT_TRUE(server.saved().empty()) << *server.saved().begin();
  }
  // A name that is not a comic's is refused as soon as the file's part has begun.
  RawConnection connection(server.port());
  const std::string rar = upload_form({{file_part("book.rar"), content}}, server.url("/upload"));
  // A thousand bytes cover the head, the part's headers and a little content. The name alone
  // decides, so the refusal must not wait for the rest of the mebibyte.
  connection.send(rar.substr(0, 1000));
  const auto refused = connection.read_response();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->body, error_json("Unsupported file format: rar"));
  EXPECT_TRUE(connection.drained_until_closed());
  EXPECT_TRUE(server.history().list().empty());
}

// A regular file stands where the folder belongs, so creating the folder fails. Only the start of
// the message is compared, as the rest is the system's own wording, and the file in the way must
// survive untouched.
TEST(UploadServer, AFolderThatCannotBeCreatedIsReportedWithTheSystemsText) {
  UploadServer server;
  write_file(server.folder(), "a file where the folder should be");
  const auto answer =
      server.exchange(upload_form({{file_part("x.cbz"), "x"}}, server.url("/upload")));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 500);
  EXPECT_THAT(nlohmann::json::parse(answer->body)["error"].get<std::string>(),
              ::testing::StartsWith("Failed to create the folder: "));
  EXPECT_EQ(read_file(server.folder()), "a file where the folder should be");
}

// ---- curl ----

struct CurlResult {
  // Stays -1 when the process ends without an exit code, and the status stays 0 when no status
  // line was received.
  int exit_code = -1;
  int status = 0;
  std::string body;
};

class CurlTest : public ::testing::Test {
 protected:
  // Runs curl to its end and gathers the outcome from the two files it writes, one for the headers
  // and one for the body. The caller's arguments follow the common options; a stdin_file is needed
  // only when they tell curl to read from standard input. The 60 seconds keep a hanging server
  // from blocking the test run.
  CurlResult curl(std::vector<std::string> arguments, const fs::path& stdin_file = {}) {
    const fs::path head = work_ / "head.txt";
    const fs::path body = work_ / "body.txt";
    std::vector<std::string> command = {"-sS", "--max-time", "60", "-o", body.string(),
                                        "-D", head.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string program = "curl";
    if (!stdin_file.empty()) {
      // curl reads the body from its standard input: "$0" is the file, "$@" curl's arguments.
      command.insert(command.begin(), {"-c", "exec curl \"$@\" < \"$0\"", stdin_file.string()});
      // The exec in the script replaces the shell with curl, so the process waited for below is
      // curl itself and the exit code is its own.
      program = "sh";
    }
    const auto child = platform::process::spawn(program, command);
    if (!child) throw std::runtime_error("cannot start curl: " + child.error().message());
    CurlResult result;
    result.exit_code = child->wait().code.value_or(-1);
    if (fs::exists(head)) {
      // The last status line: a "100 Continue" may come first.
      std::istringstream lines(read_file(head));
      for (std::string line; std::getline(lines, line);) {
        // "HTTP/1.1 " has nine characters, so the code is the three that follow. A later status
        // line overwrites an earlier one: 100 and then 200 leaves 200.
        if (line.starts_with("HTTP/1.1 ")) result.status = std::stoi(line.substr(9, 3));
      }
      // curl may create no output file when the reply has no body, which counts as an empty one.
      result.body = fs::exists(body) ? read_file(body) : "";
    }
    return result;
  }

  // Random bytes include NUL, line breaks and invalid UTF-8, so any treatment of the body as text
  // would show. The fixed seed keeps the content the same on each run.
  std::string big_content(std::size_t size) {
    std::string content(size, '\0');
    std::mt19937 random(11);
    for (char& c : content) c = static_cast<char>(random());
    return content;
  }

  TempDir work_;
  UploadServer server_;
};

// One file is sent in four ways and must arrive unchanged each time, under a name of its own so
// that no upload is numbered.
TEST_F(CurlTest, FormsRawChunkedBodiesWithoutContinueAndThrottledUploadsAreSaved) {
  const std::string content = big_content(300 * 1024);
  const fs::path source = work_ / "Source Book.cbz";
  write_file(source, content);
  const std::string url = server_.access_url() + "upload";

  const CurlResult form = curl({"-F", "file=@" + source.string(), url});
  EXPECT_EQ(form.exit_code, 0);
  EXPECT_EQ(form.status, 200) << form.body;

  // Uploading from "-" gives curl no size to announce, so it uses chunked encoding. That option
  // would make the request a PUT, hence the explicit POST, and there is no file name to derive, so
  // the header supplies one.
  const CurlResult chunked = curl({"-X", "POST", "-H", "Content-Type: application/zip", "-H",
                                   "Content-Disposition: attachment; filename=\"piped.cbz\"", "-T",
                                   "-", url},
                                  source);
  EXPECT_EQ(chunked.exit_code, 0);
  EXPECT_EQ(chunked.status, 200) << chunked.body;

  // An empty "Expect:" makes curl leave that header out, so the body follows at once without
  // waiting for "100 Continue".
  const CurlResult no_continue =
      curl({"-H", "Expect:", "-F", "file=@" + source.string() + ";filename=direct.cbz", url});
  EXPECT_EQ(no_continue.status, 200) << no_continue.body;

  // At 400 KiB per second the 300 KiB take roughly three quarters of a second, so the body arrives
  // in many small reads.
  const CurlResult throttled = curl(
      {"--limit-rate", "400k", "-F", "file=@" + source.string() + ";filename=slow.cbz", url});
  EXPECT_EQ(throttled.status, 200) << throttled.body;

  for (const char* name : {"Source Book.cbz", "piped.cbz", "direct.cbz", "slow.cbz"}) {
    ASSERT_TRUE(fs::exists(server_.folder() / name)) << name;
    // Compared inside EXPECT_TRUE, so a mismatch reports the file's name instead of printing 300
    // KiB of binary data.
    EXPECT_TRUE(read_file(server_.folder() / name) == content) << name;
  }
  EXPECT_EQ(server_.saved().size(), 4u);
  EXPECT_EQ(server_.history().list().size(), 4u);
}

TEST_F(CurlTest, HostileNamesLandInsideTheTargetFolderAndEachIsFollowedByAServedRequest) {
  const fs::path source = work_ / "payload.cbz";
  write_file(source, "payload");
  const std::string url = server_.access_url() + "upload";
  for (const std::string& name :
       {std::string("../../escaped.cbz"), std::string("..\\..\\escaped.cbz"),
        std::string("/etc/escaped.cbz"), std::string("C:\\fakepath\\escaped.cbz"),
        std::string(300, 'n') + ".cbz", std::string(90, 'x') + "漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画漫画.cbz",
        std::string("bad\xff\xfe.cbz")}) {
    // The names travel in a raw request's header, and --data-binary sends the file without
    // altering it, so each saved file must read "payload" exactly.
    const CurlResult raw = curl({"-H", "Content-Type: application/zip", "-H",
                                 "Content-Disposition: attachment; filename=\"" + name + "\"",
                                 "--data-binary", "@" + source.string(), url});
    EXPECT_EQ(raw.status, 200) << name << ": " << raw.body;
    // A plain request after each upload shows that the name did not upset the server for those who
    // come next.
    const CurlResult status = curl({server_.access_url() + "status"});
    EXPECT_EQ(status.status, 200) << "after " << name;
  }
  for (const std::string& name : server_.saved()) {
    EXPECT_LE(name.size(), kMaxSavedNameBytes);
    EXPECT_TRUE(platform::text::is_valid_utf8(name)) << name;
    EXPECT_EQ(read_file(server_.folder() / name), "payload");
  }
  // Seven names give seven files, although the first two both turn into "____escaped.cbz": the
  // second is numbered instead of replacing the first.
  EXPECT_EQ(server_.saved().size(), 7u);
  EXPECT_TRUE(server_.beside().empty()) << *server_.beside().begin();
}

}  // namespace
}  // namespace tolvane::core::services
