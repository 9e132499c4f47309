// FTP locations, their child URIs, the client's errors as VfsErrors and the PASV reply parse.

#include "infrastructure/vfs/ftp_provider.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::IoErrorKind;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;

VfsUri uri(std::string_view text) {
  return *VfsUri::parse(text);
}

TEST(FtpUri, ParsesLocations) {
  struct Case {
    std::string uri;
    std::string address, path;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {"ftp://nas", "nas:21", "/", {}, {}},
      {"ftp://nas/", "nas:21", "/", {}, {}},
      {"ftp://nas:2121/comics/", "nas:2121", "/comics", {}, {}},
      {"ftp://nas:0021/x", "nas:21", "/x", {}, {}},
      {"ftp://nas:+21/x", "nas:21", "/x", {}, {}},
      {"ftp://nas:/x", "nas::21", "/x", {}, {}},
      {"ftp://[::1]:2121/x", "[::1]:2121", "/x", {}, {}},
      {"ftp://[::1]/x", "[::1]:21", "/x", {}, {}},
      {"ftp://[::1]zz/x", "[::1]:21", "/x", {}, {}},
      {"ftp://a@b@nas/x", "nas:21", "/x", "a@b", {}},
      {"ftp://u:p:q@nas/x", "nas:21", "/x", "u", "p:q"},
      {"ftp://u%40x:p%2Fq@nas/x", "nas:21", "/x", "u@x", "p/q"},
      {"ftp://u:@nas/x", "nas:21", "/x", "u", ""},
      {"ftp://u@nas/x", "nas:21", "/x", "u", {}},
      {"ftp://u:p@/x", ":21", "/x", "u", "p"},
      {"ftp://nas//", "nas:21", "", {}, {}},
      {"ftp://nas/a//", "nas:21", "/a", {}, {}},
      {"ftp://nas/My%20Comics/a.cbz", "nas:21", "/My%20Comics/a.cbz", {}, {}},
      {"ftp://u:caf%C3%A9@nas/", "nas:21", "/", "u", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    auto parsed = FtpUri::parse(uri(c.uri));
    ASSERT_TRUE(parsed) << c.uri << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->address, c.address) << c.uri;
    EXPECT_EQ(parsed->path, c.path) << c.uri;
    EXPECT_EQ(parsed->user, c.user) << c.uri;
    EXPECT_EQ(parsed->password, c.password) << c.uri;
  }
}

TEST(FtpUri, DropsABadPortWithAWarning) {
  for (const auto& [text, port] :
       {std::pair{"ftp://nas:abc/x", "abc"}, {"ftp://nas:70000/x", "70000"}}) {
    LogCapture log;
    auto parsed = FtpUri::parse(uri(text));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->address, "nas:21");
    EXPECT_TRUE(log.contains(fmt::format(
        "WARN tolvane_infrastructure::vfs::ftp_provider: FTP URI has invalid port '{}', "
        "ignoring it; host was 'nas'",
        port)))
        << text;
  }
}

TEST(FtpUri, RefusesMalformedLocationsAndLineBreaks) {
  const std::pair<VfsUri, std::string> cases[] = {
      {uri("sftp://nas/x"), "Invalid URI: Expected ftp URI, got: sftp"},
      {uri("ftp:nas/x"), "Invalid URI: FTP URI must start with //: ftp:nas/x"},
      {uri("ftp:///x"), "Invalid URI: FTP URI missing host"},
      {uri("ftp://@nas/x"), "Invalid URI: FTP URI empty username"},
      {uri("ftp://:secret@nas/x"), "Invalid URI: FTP URI empty username"},
      {uri("ftp://[::1/x"), "Invalid URI: Unterminated IPv6 address: [::1"},
      {uri("ftp://[::1]:x/x"), "Invalid URI: Invalid port in [::1]:x"},
      {uri("ftp://[::1]:/x"), "Invalid URI: Invalid port in [::1]:"},
      {uri("ftp://u:a%0D%0ADELE%20x@nas/x"), "Invalid URI: FTP URI holds a line break or NUL"},
      {uri("ftp://u%0A@nas/x"), "Invalid URI: FTP URI holds a line break or NUL"},
      {uri("ftp://u:p%00@nas/x"), "Invalid URI: FTP URI holds a line break or NUL"},
      {VfsUri{"ftp", "//nas/a\r\nDELE b"}, "Invalid URI: FTP URI holds a line break or NUL"},
      {VfsUri{"ftp", "//nas/a\nb"}, "Invalid URI: FTP URI holds a line break or NUL"},
  };
  for (const auto& [location, text] : cases) {
    auto parsed = FtpUri::parse(location);
    ASSERT_FALSE(parsed) << location.path;
    EXPECT_EQ(parsed.error().kind(), VfsErrorKind::InvalidUri);
    EXPECT_EQ(parsed.error().to_string(), text);
  }
}

TEST(FtpUri, LabelNamesAddressAndPathAndNoCredentials) {
  EXPECT_EQ(FtpUri::parse(uri("ftp://u:secret@nas/comics/"))->label(), "ftp://nas:21/comics");
  EXPECT_EQ(FtpUri::parse(uri("ftp://nas:2121"))->label(), "ftp://nas:2121/");
}

TEST(FtpChildUri, CarriesThePortAndReencodesTheCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://user:pa%20ss@nas/a", "ftp://user:pa%20ss@nas:21/a/b.cbz"},
      {"ftp://nas/", "ftp://nas:21/b.cbz"},
      {"ftp://a.b@nas:2121/x/", "ftp://a%2Eb@nas:2121/x/b.cbz"},
      {"ftp://u:-._~%2F%40%3A%25%C3%A9@nas/",
       "ftp://u:%2D%2E%5F%7E%2F%40%3A%25%C3%A9@nas:21/b.cbz"},
      {"ftp://u:@nas/", "ftp://u:@nas:21/b.cbz"},
  };
  for (const auto& [parent, child] : cases) {
    EXPECT_EQ(ftp_child_uri(*FtpUri::parse(uri(parent)), "b.cbz").to_string(), child) << parent;
  }
  const FtpUri folder = *FtpUri::parse(uri("ftp://nas/My%20Comics"));
  EXPECT_EQ(ftp_child_uri(folder, "第1卷 Vol #1.cbz").to_string(),
            "ftp://nas:21/My%20Comics/第1卷 Vol #1.cbz");
  // A child parses back to its parent's credentials.
  const FtpUri secret = *FtpUri::parse(uri("ftp://u%40x:Se%2Fnt%40in%3Ael%25%20%C3%A91@nas/"));
  const FtpUri again = *FtpUri::parse(ftp_child_uri(secret, "a"));
  EXPECT_EQ(again.user, "u@x");
  EXPECT_EQ(again.password,
            "Se/nt@in:el% \xC3\xA9"
            "1");
}

TEST(MapFtpError, GivesTheKindForEachFailure) {
  using Kind = FtpClientError::Kind;
  const auto transport = [](std::errc code) {
    return FtpClientError::from_transport(std::make_error_code(code));
  };
  const auto reply = FtpClientError::unexpected_reply;
  struct Case {
    FtpClientError error;
    VfsErrorKind kind;
    std::string text;
    IoErrorKind io_kind = IoErrorKind::Other;
  };
  const Case cases[] = {
      {transport(std::errc::timed_out), VfsErrorKind::Io, "IO error: Connection timed out",
       IoErrorKind::TimedOut},
      {transport(std::errc::connection_refused), VfsErrorKind::NotFound,
       "URI not found: ftp://nas:21/comics"},
      {transport(std::errc::connection_reset), VfsErrorKind::NotFound,
       "URI not found: ftp://nas:21/comics"},
      {transport(std::errc::network_unreachable), VfsErrorKind::Io,
       "IO error: Network is unreachable"},
      {FtpClientError::with_text(Kind::Transport, "Host not found (authoritative)"),
       VfsErrorKind::Io, "IO error: Host not found (authoritative)"},
      {reply(530, "530 Login incorrect."), VfsErrorKind::PermissionDenied,
       "Permission denied: 530 Login incorrect."},
      {reply(421, "421 Too many connections"), VfsErrorKind::PermissionDenied,
       "Permission denied: 421 Too many connections"},
      {reply(452, "452 No space"), VfsErrorKind::NotFound, "URI not found: ftp://nas:21/comics"},
      {reply(550, "550 No such file"), VfsErrorKind::Io, "IO error: 550 No such file"},
      {FtpClientError::with_text(Kind::MalformedReply, "garbage"), VfsErrorKind::Io,
       "IO error: FTP bad response"},
      {FtpClientError::with_text(Kind::BadAddress, "no host in FTP address :21"), VfsErrorKind::Io,
       "IO error: no host in FTP address :21"},
  };
  for (const Case& c : cases) {
    const VfsError mapped = map_ftp_error(c.error, "ftp://nas:21/comics");
    EXPECT_EQ(mapped.kind(), c.kind) << c.text;
    EXPECT_EQ(mapped.to_string(), c.text);
    if (c.kind == VfsErrorKind::Io) {
      EXPECT_EQ(mapped.io_error().kind, c.io_kind) << c.text;
    }
  }
}

TEST(ParsePasvReply, ChecksTheSixNumbers) {
  struct Case {
    std::string line;
    std::optional<std::string> endpoint;
    std::string error;
  };
  const Case cases[] = {
      {"227 Entering Passive Mode (192,168,1,20,19,137)", "192.168.1.20:5001", ""},
      {"227 Entering Passive Mode (10, 0, 0, 1, 4, 1)", "10.0.0.1:1025", ""},
      {"227 =(a,0,0,1,4,1)", "0.0.0.1:1025", ""},
      {"227 Entering Passive Mode 10,0,0,1,4,1", {}, "no ( in PASV reply"},
      {"227 Entering Passive Mode (10,0,0,1,4,1", {}, "no ) in PASV reply"},
      {"227 x) (10,0,0,1,4,1", {}, "invalid PASV address: ) before ("},
      {"227 (10,0,0,1,4)", {}, "invalid PASV address"},
      {"227 (10,0,0,1,4,1,7)", {}, "invalid PASV address"},
      {"227 (256,0,0,1,4,1)",
       {},
       "invalid PASV address: invalid socket address syntax: 256.0.0.1:1025"},
      {"227 (10,0,0,1,256,0)",
       {},
       "invalid PASV address: invalid socket address syntax: 10.0.0.1:65536"},
  };
  for (const Case& c : cases) {
    auto parsed = internal::parse_pasv_reply(c.line);
    if (c.endpoint) {
      ASSERT_TRUE(parsed) << c.line << ": " << parsed.error();
      EXPECT_EQ(fmt::format("{}:{}", parsed->address().to_string(), parsed->port()), *c.endpoint);
    } else {
      ASSERT_FALSE(parsed) << c.line;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(FtpReply, IsJudgedByTheLineThatEndsIt) {
  const internal::FtpReply single{"230 Logged in\r\n"};
  EXPECT_TRUE(single.carries(230));
  EXPECT_FALSE(single.carries(200));
  EXPECT_EQ(single.trimmed(), "230 Logged in");
  const internal::FtpReply multi{"230-Welcome\r\n  be nice\r\n230 Logged in\r\n"};
  EXPECT_TRUE(multi.carries(230));
  EXPECT_EQ(multi.first_line(), "230-Welcome");
  EXPECT_EQ(multi.trimmed(), "230-Welcome\r\n  be nice\r\n230 Logged in");
  EXPECT_FALSE(internal::FtpReply{"2300 x\r\n"}.carries(230));
}

TEST(ParseListLine, ReadsUnixAndDosLines) {
  struct Case {
    std::string line;
    std::optional<FtpListEntry> entry;
  };
  const Case cases[] = {
      {"total 12", {}},
      {"drwxr-xr-x    2 ftp      ftp          4096 Jan 15 10:30 comics",
       FtpListEntry{"comics", true}},
      {"-rw-r--r--    1 ftp      ftp       1048576 Mar  4  2021 Vol 1.cbz",
       FtpListEntry{"Vol 1.cbz", false}},
      {"-rw-r--r--    1 1000     1000          12 Dec 31 23:59 第1卷 Vol 1.cbz",
       FtpListEntry{"第1卷 Vol 1.cbz", false}},
      {"lrwxrwxrwx    1 ftp      ftp            12 Jan 15  2024 comics -> /data/comics",
       FtpListEntry{"comics", false}},
      {"-rwsr-Sr-T    1 ftp      ftp             1 feb 29  2024 odd", FtpListEntry{"odd", false}},
      {"-rw-r--r--    1 ftp      ftp             1 January 5  2024 long month",
       FtpListEntry{"long month", false}},
      {"-rw-r--r--    1 ftp      ftp             1 Feb 30  2024 no such day", {}},
      {"-rw-r--r--    1 ftp      ftp             1 Jan 15 24:00 no such hour", {}},
      {"-rw-r--r--    1 ftp      ftp             1 janv. 15  2024 french", {}},
      {"-rw-r--r--    1 ftp      ftp             1 Mär 15  2024 german", {}},
      {"-rw-r--r--    1 ftp      ftp             1 3月 15  2024 chinese", {}},
      {"-rw-r--r--    1 ftp      ftp 99999999999999999999 Jan 15  2024 too big", {}},
      {"crw-r--r--    1 ftp      ftp             1 Jan 15  2024 device", {}},
      {"01-15-24  10:30AM       <DIR>          comics", FtpListEntry{"comics", true}},
      {"01-15-24  10:30 PM               1234 Vol 1.cbz", FtpListEntry{"Vol 1.cbz", false}},
      {"12-31-99  01:05AM                  0 old.txt", FtpListEntry{"old.txt", false}},
      {"01-15-24  10:30AM              1,234 with comma.cbz", {}},
      {"13-15-24  10:30AM               1234 no such month", {}},
      {"01-15-24  13:30PM               1234 no such hour", {}},
      {"modify=20240115103000;size=12;type=file; a.cbz", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::optional<FtpListEntry> entry = parse_list_line(c.line);
    ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.line;
    if (entry) {
      EXPECT_EQ(entry->name, c.entry->name) << c.line;
      EXPECT_EQ(entry->is_dir, c.entry->is_dir) << c.line;
    }
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
