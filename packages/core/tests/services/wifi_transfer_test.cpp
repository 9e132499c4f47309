#include "core/services/wifi_transfer.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/testing/raw_http_client.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using infrastructure::testing::RawConnection;
using platform::runtime::Lagged;
using platform::testing::read_file;
using platform::testing::TempDir;
using namespace std::chrono_literals;

constexpr AddressProbeTarget kLoopback{"127.0.0.1", 9};

LocalAddressProbe loopback_probe() {
  return [] { return route_local_ipv4(kLoopback); };
}

// The parts of an access address "http://{ip}:{port}/{token}/".
struct Address {
  std::string ip;
  std::uint16_t port = 0;
  std::string token;
};

std::optional<Address> parse_address(const std::string& url) {
  static const std::regex form(R"(http://([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+):([0-9]+)/([a-z2-7]{13})/)");
  std::smatch match;
  if (!std::regex_match(url, match, form)) return std::nullopt;
  return Address{match[1], static_cast<std::uint16_t>(std::stoi(match[2])), match[3]};
}

std::string upload_request(const Address& address, std::string_view name,
                           std::string_view content) {
  return "POST /" + address.token + "/upload HTTP/1.1\r\nContent-Type: application/zip\r\n"
         "Content-Disposition: attachment; filename=\"" + std::string(name) + "\"\r\n"
         "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + std::string(content);
}

int upload(const Address& address, std::string_view name, std::string_view content) {
  RawConnection connection(address.port);
  connection.send(upload_request(address, name, content));
  const auto answer = connection.read_response();
  return answer ? answer->status : 0;
}

std::optional<infrastructure::testing::RawResponse> get(const Address& address,
                                                         std::string_view path) {
  RawConnection connection(address.port);
  connection.send("GET " + std::string(path) + " HTTP/1.1\r\n\r\n");
  return connection.read_response();
}

class WifiTransferTest : public ::testing::Test {
 protected:
  Address start(std::optional<fs::path> folder = std::nullopt) {
    const auto url = service_.start(std::move(folder));
    if (!url) throw std::runtime_error(url.error());
    const auto address = parse_address(*url);
    if (!address) throw std::runtime_error("unexpected address " + *url);
    return *address;
  }

  TempDir temp_;
  WifiTransferService service_{loopback_probe()};
};

TEST_F(WifiTransferTest, StartGivesATokenedAddressThatServesAtOnce) {
  platform::logging::LogCapture capture("info");
  const auto url = service_.start(temp_.path());
  ASSERT_TRUE(url.has_value()) << url.error();
  const auto address = parse_address(*url);
  ASSERT_TRUE(address.has_value()) << *url;
  EXPECT_EQ(address->ip, "127.0.0.1");
  EXPECT_TRUE(service_.is_running());
  EXPECT_EQ(service_.access_url(), *url);
  EXPECT_TRUE(capture.contains("WiFi transfer service started on port " +
                               std::to_string(address->port)));

  const auto status = get(*address, "/" + address->token + "/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(nlohmann::json::parse(status->body)["url"], *url);
  EXPECT_TRUE(capture.contains("WiFi transfer server started on http://127.0.0.1:" +
                               std::to_string(address->port)));
  EXPECT_FALSE(capture.contains(address->token));  // the token stays off the log

  // The address without its token shows nothing.
  EXPECT_EQ(get(*address, "/")->status, 403);
  EXPECT_EQ(get(*address, "/status")->status, 403);
}

TEST_F(WifiTransferTest, ASecondStartFailsAndKeepsTheFirstFolder) {
  const Address address = start(temp_ / "first");
  const auto second = service_.start(temp_ / "second");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Service already running");
  EXPECT_TRUE(service_.is_running());
  EXPECT_EQ(upload(address, "a.cbz", "A"), 200);
  EXPECT_EQ(read_file(temp_ / "first" / "a.cbz"), "A");

  service_.stop();
  const Address again = start();
  EXPECT_EQ(upload(again, "b.cbz", "B"), 200);
  EXPECT_EQ(read_file(temp_ / "first" / "b.cbz"), "B");
  EXPECT_FALSE(fs::exists(temp_ / "second"));
}

TEST(WifiTransferAddress, TheProbeFindsTheRouteLocalAddressOrNone) {
  EXPECT_EQ(route_local_ipv4(kLoopback), "127.0.0.1");
  EXPECT_EQ(route_local_ipv4({"255.255.255.255", 9}), std::nullopt);  // no broadcast right
  EXPECT_EQ(route_local_ipv4({"not an address", 9}), std::nullopt);
}

TEST(WifiTransferAddress, WithoutALocalAddressStartFailsYetItsFolderApplies) {
  TempDir temp;
  std::atomic<bool> network{false};
  WifiTransferService service(
      [&network]() -> std::optional<std::string> {
        if (!network) return route_local_ipv4({"255.255.255.255", 9});
        return route_local_ipv4(kLoopback);
      });
  const auto failed = service.start(temp / "chosen");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to get local IP");
  EXPECT_FALSE(service.is_running());
  EXPECT_FALSE(service.access_url().has_value());

  network = true;
  const auto url = service.start();
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(upload(*parse_address(*url), "c.cbz", "C"), 200);
  EXPECT_EQ(read_file(temp / "chosen" / "c.cbz"), "C");
}

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"),
                                                fs::directory_iterator()));
}

TEST_F(WifiTransferTest, StopOfAServiceNeverStartedLogsAndStartsNothing) {
  platform::logging::LogCapture capture("info");
  const std::size_t threads = thread_count();
  service_.stop();
  service_.stop();
  EXPECT_EQ(capture.count("INFO tolvane_core::services::wifi_transfer: WiFi transfer service stopped"),
            2u);
  EXPECT_EQ(thread_count(), threads);
  EXPECT_FALSE(service_.is_running());
  EXPECT_FALSE(service_.access_url().has_value());
}

TEST_F(WifiTransferTest, AfterStopTheOldPortRefusesAtOnceAndALaterRunServesOnlyItsOwnToken) {
  const Address first = start(temp_.path());
  RawConnection idle(first.port);
  RawConnection keep_alive(first.port);
  keep_alive.send("GET /" + first.token + "/status HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(keep_alive.read_response().has_value());

  service_.stop();
  EXPECT_FALSE(service_.is_running());
  EXPECT_FALSE(service_.access_url().has_value());
  EXPECT_FALSE(RawConnection::accepts(first.port));
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(keep_alive.closed_by_peer());

  const Address second = start();
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(get(second, "/" + first.token + "/status")->status, 403);
  if (second.port != first.port) {
    EXPECT_FALSE(RawConnection::accepts(first.port));
  }
  EXPECT_EQ(get(second, "/" + second.token + "/status")->status, 200);
}

TEST_F(WifiTransferTest, AnUploadBeingReceivedWhenStoppedIsFinishedAndSaved) {
  const Address address = start(temp_.path());
  const std::string content(200000, 'u');
  const std::string request = upload_request(address, "late.cbz", content);
  RawConnection uploader(address.port);
  uploader.send(request.substr(0, request.size() / 2));
  // The body is arriving once the hidden file exists.
  const auto hidden_file_exists = [&] {
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      if (entry.path().filename().string().starts_with(".")) return true;
    }
    return false;
  };
  for (int wait = 0; wait < 1000 && !hidden_file_exists(); ++wait) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(hidden_file_exists());

  service_.stop();
  EXPECT_FALSE(RawConnection::accepts(address.port));
  uploader.send(request.substr(request.size() / 2));
  const auto answer = uploader.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(read_file(temp_ / "late.cbz"), content);
  ASSERT_EQ(service_.uploads().size(), 1u);
  EXPECT_EQ(service_.uploads()[0].file_name, "late.cbz");
}

TEST_F(WifiTransferTest, TheLast100UploadsAreKeptOldestFirstAndClearingEmptiesTheList) {
  const Address address = start(temp_.path());
  RawConnection connection(address.port);
  for (int i = 0; i < 101; ++i) {
    connection.send(upload_request(address, "n" + std::to_string(i) + ".cbz", "x"));
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, 200);
  }
  const auto uploads = service_.uploads();
  ASSERT_EQ(uploads.size(), 100u);
  EXPECT_EQ(uploads.front().file_name, "n1.cbz");
  EXPECT_EQ(uploads.back().file_name, "n100.cbz");
  EXPECT_EQ(uploads.back().file_path, (temp_ / "n100.cbz").string());
  EXPECT_EQ(uploads.back().size, 1u);
  EXPECT_LE(uploads.front().uploaded_at, uploads.back().uploaded_at);

  service_.clear_uploads();
  EXPECT_TRUE(service_.uploads().empty());
  EXPECT_EQ(upload(address, "after.cbz", "y"), 200);
  ASSERT_EQ(service_.uploads().size(), 1u);
  EXPECT_EQ(service_.uploads()[0].file_name, "after.cbz");
}

TEST_F(WifiTransferTest, ReceiversSeeOnlyLaterUploadsAndOneFallingBehindIsToldHowFar) {
  const Address address = start(temp_.path());
  ASSERT_EQ(upload(address, "before.cbz", "b"), 200);
  auto late = service_.subscribe();
  auto other = service_.subscribe();
  EXPECT_FALSE(late.try_recv().has_value());

  ASSERT_EQ(upload(address, "later.cbz", "l"), 200);
  for (auto* receiver : {&late, &other}) {
    const auto event = receiver->try_recv();
    ASSERT_TRUE(event.has_value());
    ASSERT_EQ(event->index(), 0u);
    EXPECT_EQ(std::get<0>(*event).file_name, "later.cbz");
  }

  auto behind = service_.subscribe();
  for (int i = 0; i < 101; ++i) {
    service_.record_upload(UploadRecord::stamped_now("r" + std::to_string(i), 1, "p"));
  }
  const auto lagged = behind.try_recv();
  ASSERT_TRUE(lagged.has_value());
  ASSERT_TRUE(std::holds_alternative<Lagged>(*lagged));
  EXPECT_EQ(std::get<Lagged>(*lagged).skipped, 1u);
  const auto oldest_kept = behind.try_recv();
  ASSERT_TRUE(oldest_kept.has_value());
  EXPECT_EQ(std::get<0>(*oldest_kept).file_name, "r1");
}

TEST(WifiTransferLimits, WithDescriptorsExhaustedStartFailsWithItsTextAndStaysStopped) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers probe memory through a pipe of their own, which cannot be made "
                  "with every descriptor taken";
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No descriptor can be made: the limit is low and every number under it is taken.
    const rlimit low{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
    while (::dup(0) >= 0) {
    }
    WifiTransferService service([] { return std::optional<std::string>("127.0.0.1"); });
    const auto started = service.start(fs::path("/nonexistent-never-written"));
    if (started) ::_exit(11);
    if (started.error() != "Failed to start server: socket: Too many open files") ::_exit(12);
    if (service.is_running() || service.access_url()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolvane::core::services
