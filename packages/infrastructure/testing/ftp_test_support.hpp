#pragma once

// Test support for the FTP tests: the servers of scripts/test-servers/pyftpdlib and
// scripts/test-servers/vsftpd, locations on them, the files tests/fixtures/ftp/make_ftp_root.py
// put in their roots, and the commands their logs recorded.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/testing/network_test_support.hpp"
#include "platform/testing/test_server.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::infrastructure::vfs::testing {

class FtpTestServer {
 public:
  // "pyftpdlib" or "vsftpd".
  explicit FtpTestServer(std::string name)
      : name_(std::move(name)), server_(platform::testing::TestServer::load(name_)) {}

  [[nodiscard]] const platform::testing::TestServer& server() const { return server_; }
  [[nodiscard]] std::string address() const { return "127.0.0.1:" + server_["PORT"]; }
  [[nodiscard]] std::string user() const { return server_["USER"]; }
  [[nodiscard]] std::string password() const { return server_["PASSWORD"]; }

  // ftp://user:password@127.0.0.1:port/<path>, the credentials percent-encoded; anonymous on a
  // server without an account.
  [[nodiscard]] domain::vfs::VfsUri uri(std::string_view path) const {
    return with_password(path, password());
  }
  [[nodiscard]] domain::vfs::VfsUri with_password(std::string_view path,
                                                  const std::string& secret) const {
    using platform::text::percent_encode_all_but_alnum;
    const std::string userinfo = user().empty() ? std::string()
                                                : percent_encode_all_but_alnum(user()) + ":" +
                                                      percent_encode_all_but_alnum(secret) + "@";
    return domain::vfs::VfsUri{"ftp", "//" + userinfo + address() + std::string(path)};
  }
  [[nodiscard]] domain::vfs::VfsUri anonymous(std::string_view path) const {
    return domain::vfs::VfsUri{"ftp", "//" + address() + std::string(path)};
  }

  // The bytes of a file in the server's root.
  [[nodiscard]] std::vector<std::uint8_t> local_bytes(std::string_view path) const {
    const std::filesystem::path root = server_["ROOT_DIR"];
    std::ifstream in(root / std::string(path.substr(1)), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // What the server has logged of the transfers of the file `path`: how many ended and the bytes
  // they sent, those stopped early included (what it wrote to the data connections, whatever
  // the client read of it).
  struct SentBytes {
    std::size_t transfers = 0;
    std::uint64_t bytes = 0;
  };
  [[nodiscard]] SentBytes bytes_sent(std::string_view path) const {
    std::ifstream in(server_["LOG"]);
    // vsftpd: `... DOWNLOAD: Client "127.0.0.1", "/path", 123 bytes, ...`; pyftpdlib:
    // `... RETR <root>/path completed=0 bytes=123 seconds=...`.
    const std::string vsftpd = fmt::format("DOWNLOAD: Client \"127.0.0.1\", \"{}\", ", path);
    const std::string pyftpdlib = fmt::format("RETR {}{} completed=", server_["ROOT_DIR"], path);
    SentBytes sent;
    for (std::string line; std::getline(in, line);) {
      std::size_t number = std::string::npos;
      if (const std::size_t at = line.find(vsftpd); at != std::string::npos) {
        number = at + vsftpd.size();
      } else if (const std::size_t at = line.find(pyftpdlib); at != std::string::npos) {
        const std::size_t bytes = line.find(" bytes=", at);
        if (bytes != std::string::npos) number = bytes + 7;
      }
      if (number == std::string::npos) continue;
      ++sent.transfers;
      sent.bytes += std::stoull(line.substr(number));
    }
    return sent;
  }
  // `bytes_sent` once `transfers` transfers of `path` have been logged as ended (a server logs
  // one a moment after its last reply), or after 5 s.
  [[nodiscard]] SentBytes bytes_sent_after(std::string_view path, std::size_t transfers) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    SentBytes sent = bytes_sent(path);
    while (sent.transfers < transfers && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sent = bytes_sent(path);
    }
    return sent;
  }

  // How many commands starting with `verb` and a space the server has logged so far.
  [[nodiscard]] std::size_t logged_commands(std::string_view verb) const {
    std::ifstream in(server_["LOG"]);
    const std::string wanted =
        name_ == "vsftpd" ? fmt::format("\"{}", verb) : fmt::format("<- {}", verb);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find(wanted);
      if (at == std::string::npos) continue;
      const std::size_t after = at + wanted.size();
      if (after == line.size() || line[after] == ' ' || line[after] == '"') ++count;
    }
    return count;
  }

 private:
  std::string name_;
  platform::testing::TestServer server_;
};

}  // namespace tolvane::infrastructure::vfs::testing
