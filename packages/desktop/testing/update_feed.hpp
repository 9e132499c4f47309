#pragma once

// Test support for self-update: an update feed served over HTTP or HTTPS on 127.0.0.1, packages
// made by scripts/make-update-package, and installations in temporary folders.

#include <sys/stat.h>

#include <deque>
#include <map>
#include <memory>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "desktop/update/installation.hpp"
#include "platform/process/spawn.hpp"
#include "platform/testing/files.hpp"

namespace tolvane::desktop::testing {

namespace fs = std::filesystem;

// The feed path under the server's root, as the program composes it from the base "/feed".
inline const std::string kFeedPath = "/feed/linux/x86_64";

// Runs a program to its end; throws when it fails.
inline void run_checked(const std::string& program, const std::vector<std::string>& arguments) {
  auto child = platform::process::spawn(program, arguments);
  if (!child) throw std::runtime_error("cannot start " + program);
  if (!child->wait().success()) throw std::runtime_error(program + " failed");
}

// A package made by the script from `folder`; its release-list record.
inline nlohmann::json make_package(const fs::path& folder, const std::string& version,
                                   const fs::path& output) {
  fs::create_directories(output);
  const fs::path record = output / ("record-" + version + ".json");
  auto child = platform::process::spawn(
      "/bin/sh", {"-c", "\"$0\" \"$1\" --version \"$2\" \"$3\" \"$4\" > \"$5\"", TOLVANE_PYTHON,
                  TOLVANE_MAKE_UPDATE_PACKAGE, version, folder.string(), output.string(),
                  record.string()});
  if (!child || !child->wait().success()) throw std::runtime_error("make-update-package failed");
  return nlohmann::json::parse(platform::testing::read_file(record));
}

// How the server sends a package.
enum class PackageDelivery {
  kWhole,
  // Half the bytes, then the connection is closed.
  kClosedMidway,
  // The bytes and 4096 more.
  kOverLong,
};

class UpdateFeedServer {
 public:
  // Plain HTTP.
  UpdateFeedServer() : server_(std::make_unique<httplib::Server>()) { start(); }
  // HTTPS with this certificate and key.
  UpdateFeedServer(const fs::path& certificate, const fs::path& key)
      : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())) {
    start();
  }
  ~UpdateFeedServer() {
    server_->stop();
    thread_.join();
  }
  UpdateFeedServer(const UpdateFeedServer&) = delete;
  UpdateFeedServer& operator=(const UpdateFeedServer&) = delete;

  // The feed base: the program adds "/linux/x86_64".
  [[nodiscard]] std::string base(std::string_view scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}/feed", scheme, port_);
  }

  // The release lists served in turn, one a request; the last one stays.
  void serve_release_lists(std::vector<std::string> bodies) {
    std::lock_guard lock(mutex_);
    release_lists_.assign(bodies.begin(), bodies.end());
  }
  void serve_package(const std::string& file_name, std::string bytes,
                     PackageDelivery delivery = PackageDelivery::kWhole) {
    std::lock_guard lock(mutex_);
    packages_[file_name] = {std::move(bytes), delivery};
  }
  // Each request's path and query ("/feed/linux/x86_64/releases.stable.json?localVersion=...").
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct Package {
    std::string bytes;
    PackageDelivery delivery = PackageDelivery::kWhole;
  };

  void start() {
    server_->Get(kFeedPath + "/(.*)", [this](const httplib::Request& request,
                                             httplib::Response& response) {
      handle(request, response);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the feed server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    std::string query;
    for (const auto& [name, value] : request.params) {
      query += (query.empty() ? "?" : "&") + name + "=" + value;
    }
    requests_.push_back(request.path + query);
    const std::string name = request.matches[1];
    if (name.starts_with("releases.") && !release_lists_.empty()) {
      response.set_content(release_lists_.front(), "application/json");
      if (release_lists_.size() > 1) release_lists_.pop_front();
      return;
    }
    const auto found = packages_.find(name);
    if (found == packages_.end()) {
      response.status = 404;
      return;
    }
    auto shared = std::make_shared<Package>(found->second);
    if (shared->delivery == PackageDelivery::kOverLong) shared->bytes += std::string(4096, 'x');
    const std::size_t length = shared->bytes.size();
    response.set_content_provider(
        length, "application/octet-stream",
        [shared](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
          const std::size_t half = shared->bytes.size() / 2;
          if (shared->delivery == PackageDelivery::kClosedMidway && offset >= half) return false;
          std::size_t count = std::min<std::size_t>(wanted, 64 * 1024);
          if (shared->delivery == PackageDelivery::kClosedMidway) {
            count = std::min(count, half - offset);
          }
          sink.write(shared->bytes.data() + offset, count);
          return true;
        });
  }

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<std::string> release_lists_;
  std::map<std::string, Package> packages_;
  std::vector<std::string> requests_;
};

// A release list holding `records`.
inline std::string release_list(const std::vector<nlohmann::json>& records) {
  return nlohmann::json{{"Assets", records}}.dump();
}

// `<root>` laid out as an installed version: its folder under versions/ holding `files` (copies,
// executable ones kept so), `current` pointing at it and the manifest.
inline void install_version(const fs::path& root, const std::string& version,
                            const std::vector<fs::path>& files) {
  const fs::path folder = root / update::kVersionsFolder / version;
  fs::create_directories(folder);
  for (const fs::path& file : files) {
    fs::copy_file(file, folder / file.filename(), fs::copy_options::overwrite_existing);
  }
  fs::create_symlink(fs::path(update::kVersionsFolder) / version, root / update::kCurrentLink);
  const update::InstallManifest manifest{.id = "tolvane", .channel = "stable",
                                         .version = version, .staging_id = "a b&c"};
  if (!update::write_manifest(root, manifest)) throw std::runtime_error("cannot write manifest");
}

}  // namespace tolvane::desktop::testing
