#pragma once

// Test support for the SMB tests: the Samba server of scripts/test-servers/samba, locations on
// it with its accounts' percent-encoded credentials, and which of its smbd processes serve this
// test process (smbstatus, matched against this process's own TCP connections).

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/testing/network_test_support.hpp"
#include "platform/testing/test_server.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::infrastructure::vfs::testing {

class SambaServer {
 public:
  enum class Account { First, Second };

  SambaServer() : server_(platform::testing::TestServer::load("samba")) {}

  [[nodiscard]] const platform::testing::TestServer& server() const { return server_; }
  [[nodiscard]] std::string host() const { return "127.0.0.1:" + server_["PORT"]; }
  [[nodiscard]] std::string user(Account account = Account::First) const {
    return server_[account == Account::First ? "USER1" : "USER2"];
  }
  [[nodiscard]] std::string password(Account account = Account::First) const {
    return server_[account == Account::First ? "PASSWORD1" : "PASSWORD2"];
  }
  [[nodiscard]] std::string share_dir() const { return server_["SHARE_DIR"]; }

  // smb://user:password@127.0.0.1:port/<rest>, the credentials percent-encoded.
  [[nodiscard]] domain::vfs::VfsUri uri(std::string_view rest, Account account = Account::First,
                                        std::optional<std::string> password = std::nullopt) const {
    using platform::text::percent_encode_all_but_alnum;
    const std::string secret = password.value_or(this->password(account));
    return domain::vfs::VfsUri{
        "smb", "//" + percent_encode_all_but_alnum(user(account)) + ":" +
                   percent_encode_all_but_alnum(secret) + "@" + host() + "/" + std::string(rest)};
  }

  // smbclient with the first account and `commands` (-c), on the Comics share.
  [[nodiscard]] std::string smbclient(const std::string& commands) const {
    return command_output("smbclient -s " + shell_quote(server_["CONF"]) + " -p " +
                          server_["PORT"] + " -U " +
                          shell_quote(user() + "%" + password()) + " //127.0.0.1/Comics -c " +
                          shell_quote(commands) + " 2>/dev/null");
  }

  // The smbd processes serving a TCP connection of this test process.
  [[nodiscard]] std::vector<pid_t> serving_pids() const {
    const std::set<int> ports = own_client_ports(std::stoi(server_["PORT"]));
    std::vector<pid_t> pids;
    std::istringstream lines(
        command_output("smbstatus -s " + shell_quote(server_["CONF"]) + " -p 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t machine = line.find("(ipv4:127.0.0.1:");
      if (machine == std::string::npos) continue;
      const int port = std::atoi(line.c_str() + machine + 16);
      if (ports.contains(port)) pids.push_back(static_cast<pid_t>(std::atoi(line.c_str())));
    }
    return pids;
  }

 private:
  // The local ports of this process's established connections to 127.0.0.1:<server_port>.
  static std::set<int> own_client_ports(int server_port) {
    std::set<std::string> inodes;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
      while (dirent* entry = ::readdir(fds)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string text(target, static_cast<std::size_t>(n));
        if (text.starts_with("socket:[")) inodes.insert(text.substr(8, text.size() - 9));
      }
      ::closedir(fds);
    }
    std::set<int> ports;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const int remote_port = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
      if (remote_port == server_port && state == "01" && inodes.contains(inode)) {
        ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
      }
    }
    return ports;
  }

  platform::testing::TestServer server_;
};

}  // namespace tolvane::infrastructure::vfs::testing
