// The URL rules against their cases, and against Node.js's WHATWG `URL` (Debian `nodejs`) on the
// same texts: the table's and a few thousand generated hosts per scheme must be accepted or
// refused alike.

#include "platform/url/url_validation.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_server.hpp"

namespace tolvane::platform::url {
namespace {

// Folds success and failure into one string, so that a table row can state either and a mismatch
// prints readably.
std::string outcome(std::string_view url) {
  auto valid = validate_url(url);
  return valid ? std::string("ok") : std::string(url_error_text(valid.error()));
}

struct Case {
  std::string_view url;
  std::string_view outcome;
};

constexpr Case kCases[] = {
    {"ftp://nas:2121/comics/new/", "ok"},
    {"ftp://nas/", "ok"},
    {"ftp://:21/", "empty host"},
    {"ftp:///", "empty host"},
    {"ftp://user@/", "empty host"},
    {"ftp://nas:99999/", "invalid port number"},
    {"ftp://nas:65536/", "invalid port number"},
    {"ftp://nas:65535/", "ok"},
    {"ftp://nas:00021/", "ok"},
    {"ftp://nas:2x/", "invalid port number"},
    {"ftp://[::1]/", "ok"},
    {"ftp://[::1]:2121/", "ok"},
    {"ftp://[::1]:2121/x/", "ok"},
    {"ftp://[::ffff:1.2.3.4]/", "ok"},
    {"ftp://[1:2:3:4:5:6:7:8]/", "ok"},
    {"ftp://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
    {"ftp://[::1/", "invalid IPv6 address"},
    {"ftp://[:1]/", "invalid IPv6 address"},
    {"ftp://[::1.2.3]/", "invalid IPv6 address"},
    {"ftp://münchen.de/", "ok"},
    {"ftp://xn--mnchen-3ya.de/", "ok"},
    {"ftp://xn--zz/", "invalid international domain name"},
    {"ftp://nas box/", "invalid domain character"},
    {"ftp://nas%20box/", "invalid domain character"},
    {"ftp://na%s/", "invalid domain character"},
    {"ftp://nas^/", "invalid domain character"},
    {"ftp://1.2.3.999/", "invalid IPv4 address"},
    {"ftp://1.2.3.4/", "ok"},
    {"ftp://0x7f.1/", "ok"},
    {"ftp://0x7f.0.0.1./", "ok"},
    {"ftp://1.2.3.4.5/", "invalid IPv4 address"},
    {"ftp://09/", "invalid IPv4 address"},
    {"ftp://4294967295/", "ok"},
    {"ftp://4294967296/", "invalid IPv4 address"},
    {"ftp://1.2.3.0x/", "ok"},
    {"ftp://a.1/", "invalid IPv4 address"},
    {"ftp://1.a/", "ok"},
    {"ftp://NAS.Example/", "ok"},
    {"smb://nas:4455/share/comics", "ok"},
    {"smb://nas//share", "ok"},
    {"smb://1.2.3.999/", "ok"},
    {"smb://xn--zz/", "ok"},
    {"smb://münchen.de/", "ok"},
    {"smb://nas box/", "invalid domain character"},
    {"smb://nas^/", "invalid domain character"},
    {"smb://:445/", "empty host"},
    {"smb:///share", "ok"},
    {"smb://nas:65536/", "invalid port number"},
    {"smb://[::1]/", "ok"},
    {"smb://[::1]:4445/", "ok"},
    {"smb://nas:139/", "ok"},
    {"smb://[zz]/", "invalid IPv6 address"},
    {"webdavs://dav.lan:8443/books", "ok"},
    {"webdav://dav.lan", "ok"},
    {"webdav://dav.lan:8080/a/b", "ok"},
    {"webdav://[::1]", "ok"},
    {"webdav://xn--zz", "ok"},
    {"webdav://nas box", "invalid domain character"},
    {"webdav://nas:65536", "invalid port number"},
    {"webdav://dav%lan", "ok"},
    {"webdav://da\\v/", "invalid domain character"},
    {"nas/share", "relative URL without a base"},
};

TEST(ValidateUrl, AcceptsAndRefusesAsTheStandardSays) {
  for (const Case& c : kCases) EXPECT_EQ(outcome(c.url), c.outcome) << c.url;
}

// ---- against Node.js ----

std::string ascii_lower(std::string text) {
  // Touches ASCII capitals only, so the bytes of UTF-8 sequences stay as they are.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Hosts of the kinds the builders see: names with the characters users type (and some they
// should not), numbers that may be IPv4 addresses, bracketed IPv6 addresses, and ports.
std::string generated_host(std::mt19937& random) {
  static const std::vector<std::string> kPieces = {
      "a", "b", "z", "N", "Q", "0", "1", "7", "9", "-", "_", ".", "..", " ", "%", "%41", "%2e",
      "%zz", "@", "[", "]", "^", "|", "<", ">", "~", "!", "$", "&", "'", "(", ")", "*", "+", ",",
      ";", "=", "\"", "`", "{", "}", "é", "ü", "ß", "日本", "\xE3\x80\x82", "xn--", "xn--zz",
      "xn--mnchen-3ya", "0x", "0x1f", "08", "255", "256", "4294967295", "4294967296", "\x7F",
  };
  // One host in ten is dotted numbers, one in ten is IPv6, and the other eight are strings of
  // random pieces.
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> count(1, 6);
  std::uniform_int_distribution<int> number(0, 300);
  std::string host;
  switch (kind(random)) {
    case 0: {  // dotted numbers
      // Gives one to five parts, so that hosts with one part too many for IPv4 occur as well.
      const int parts = count(random) % 5 + 1;
      for (int i = 0; i < parts; ++i) {
        if (i > 0) host += '.';
        const int n = number(random);
        // Mixes the three number bases: 14 becomes "0xe", 10 becomes "012" and 11 stays "11". The
        // test for 7 comes first, so 35 is written in hexadecimal. Values run to 300, past the 255
        // a byte can hold.
        host += n % 7 == 0 ? fmt::format("0x{:x}", n) : n % 5 == 0 ? fmt::format("0{:o}", n)
                                                                    : std::to_string(n);
      }
      break;
    }
    case 1: {  // IPv6
      host = "[";
      // Three to eight groups; "::" may turn up more than once, which makes the address invalid.
      const int groups = count(random) + 2;
      for (int i = 0; i < groups; ++i) {
        if (i > 0) host += number(random) % 6 == 0 ? "::" : ":";
        // At most 300 * 211 = 63300, or f744, so a group never exceeds four digits.
        host += fmt::format("{:x}", number(random) * 211);
      }
      if (number(random) % 4 == 0) host += ":1.2.3.4";
      // About one address in ten lacks its closing bracket.
      host += number(random) % 10 == 0 ? "" : "]";
      break;
    }
    default: {
      const int pieces = count(random);
      for (int i = 0; i < pieces; ++i) host += kPieces[piece(random)];
    }
  }
  // Ports are multiples of 300 up to 90000: 65400 is still valid, 65700 is not.
  if (number(random) % 4 == 0) host += ":" + std::to_string(number(random) * 300);
  return host;
}

TEST(ValidateUrl, AgreesWithNodeJs) {
  // A missing Node.js fails the test on CI, where a skip could go unnoticed, and skips it
  // elsewhere.
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    if (testing::TestServer::on_ci()) FAIL() << "node is not installed (package nodejs)";
    GTEST_SKIP() << "node is not installed (package nodejs)";
  }
  std::vector<std::string> urls;
  // The table's URLs go in first, so an index below std::size(kCases) marks a table case in the
  // comparison below.
  for (const Case& c : kCases) urls.emplace_back(c.url);
  // A fixed seed makes a disagreement reproducible with the same standard library.
  std::mt19937 random(46);
  for (const char* scheme : {"ftp", "smb", "webdav", "webdavs"}) {
    for (int i = 0; i < 3000; ++i) urls.push_back(fmt::format("{}://{}/x", scheme, generated_host(random)));
  }
  testing::TempDir dir;
  const auto input = dir.path() / "urls.txt";
  {
    // The inner scope closes the stream, which flushes it, before Node.js reads the file. The URLs
    // travel in a file, ended by NUL bytes, because they contain spaces, quotes and other
    // characters a shell would interpret; no generated piece holds a NUL.
    std::ofstream out(input, std::ios::binary);
    for (const std::string& url : urls) out << url << '\0';
  }
  // Prints one character per URL, 1 if the constructor accepts it and 0 if it throws. The pop
  // drops the empty string after the last NUL. The script uses single quotes only, as the command
  // below wraps it in double quotes.
  const std::string script =
      "const t=require('fs').readFileSync(process.argv[1],'utf8').split('\\0');t.pop();"
      "process.stdout.write(t.map(u=>{try{new URL(u);return '1'}catch(e){return '0'}}).join(''))";
  const std::string command = "node -e \"" + script + "\" " + input.string();
  std::string verdicts;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) verdicts.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);
  // Verdicts are matched to URLs by position, so a single one missing would shift all that follow.
  ASSERT_EQ(verdicts.size(), urls.size());
  int disagreements = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // Node.js's parser judges "xn--" labels by Punycode checks of its own, which accept some
    // labels UTS 46 refuses ("xn--b-") and refuse some it accepts ("xn--"); such labels are
    // judged by UTS 46 here, as the table's cases show, and not compared.
    if (i >= std::size(kCases) && ascii_lower(urls[i]).find("xn--") != std::string::npos) continue;
    const bool ours = validate_url(urls[i]).has_value();
    const bool node = verdicts[i] == '1';
    // Counts every disagreement but prints the first 20, so that one broken rule does not flood
    // the log.
    if (ours != node && ++disagreements <= 20) {
      ADD_FAILURE() << urls[i] << ": ours " << outcome(urls[i]) << ", Node.js "
                    << (node ? "accepts" : "refuses");
    }
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace tolvane::platform::url
