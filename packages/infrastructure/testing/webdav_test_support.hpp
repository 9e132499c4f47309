#pragma once

// Test support for the WebDAV tests: the servers of scripts/test-servers/apache and
// scripts/test-servers/lighttpd, locations on them over HTTP or HTTPS, providers that trust their
// throwaway authority, the files tests/fixtures/webdav/make_webdav_root.py put in their roots,
// and the requests Apache's access log recorded.

#include <chrono>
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
#include "infrastructure/vfs/internal/http_client.hpp"
#include "platform/testing/test_server.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::infrastructure::vfs::testing {

enum class Transport : std::uint8_t { Http, Https };

inline std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::Https ? "Https" : "Http";
}

// One line of Apache's access log: "<request line>" <status> <bytes> <keep-alive count>.
struct AccessLogLine {
  std::string request;
  int status = 0;
  // The body bytes sent; 0 for none.
  std::uint64_t bytes = 0;
  // 0 for the first request of a connection.
  int keepalive = 0;
};

class WebdavTestServer {
 public:
  // "apache" or "lighttpd".
  WebdavTestServer(std::string name, Transport transport)
      : server_(platform::testing::TestServer::load(name)), transport_(transport) {}

  [[nodiscard]] const platform::testing::TestServer& server() const { return server_; }
  [[nodiscard]] Transport transport() const { return transport_; }
  [[nodiscard]] std::string scheme() const {
    return transport_ == Transport::Https ? "webdavs" : "webdav";
  }
  [[nodiscard]] std::string address() const {
    return "127.0.0.1:" + server_[transport_ == Transport::Https ? "HTTPS_PORT" : "HTTP_PORT"];
  }
  [[nodiscard]] std::string password() const { return server_["PASSWORD"]; }

  // What a provider needs to trust the server's certificate.
  [[nodiscard]] internal::HttpOptions options() const {
    internal::HttpOptions options;
    options.ca_file = server_["CA_FILE"];
    return options;
  }

  // webdav[s]://reader:password@127.0.0.1:port<path>, the credentials percent-encoded.
  [[nodiscard]] domain::vfs::VfsUri uri(std::string_view path) const {
    return with_password(path, password());
  }
  [[nodiscard]] domain::vfs::VfsUri with_password(std::string_view path,
                                                  const std::string& secret) const {
    using platform::text::percent_encode_all_but_alnum;
    return domain::vfs::VfsUri{scheme(), "//" + percent_encode_all_but_alnum(server_["USER"]) + ":" +
                                             percent_encode_all_but_alnum(secret) + "@" +
                                             address() + std::string(path)};
  }

  [[nodiscard]] std::filesystem::path root() const { return server_["ROOT_DIR"]; }
  // The bytes of a file in the server's root.
  [[nodiscard]] std::vector<std::uint8_t> local_bytes(std::string_view path) const {
    std::ifstream in(root() / std::string(path.substr(1)), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // The access log's lines once no line came for 100 ms: Apache writes a request's line after
  // its reply has gone out, so the line of the last request may still be on its way.
  [[nodiscard]] std::vector<AccessLogLine> access_log() const {
    std::vector<AccessLogLine> lines = access_log_now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::vector<AccessLogLine> again = access_log_now();
      if (again.size() == lines.size()) return again;
      lines = std::move(again);
    }
  }

 private:
  [[nodiscard]] std::vector<AccessLogLine> access_log_now() const {
    std::vector<AccessLogLine> lines;
    std::ifstream in(server_["ACCESS_LOG"]);
    for (std::string line; std::getline(in, line);) {
      const std::size_t close = line.rfind('"');
      if (!line.starts_with('"') || close == 0 || close == std::string::npos) continue;
      AccessLogLine parsed{.request = line.substr(1, close - 1)};
      std::istringstream rest(line.substr(close + 1));
      std::string bytes;
      rest >> parsed.status >> bytes >> parsed.keepalive;
      if (bytes != "-") parsed.bytes = std::stoull(bytes);
      lines.push_back(std::move(parsed));
    }
    return lines;
  }

  platform::testing::TestServer server_;
  Transport transport_;
};

}  // namespace tolvane::infrastructure::vfs::testing
