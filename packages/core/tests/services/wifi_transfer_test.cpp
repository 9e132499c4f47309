/*
 * Runs the WiFi transfer service on loopback and talks raw HTTP to it, covering its start and
 * stop, the choice of address, the upload list and its limits on peers. Starting yields a URL,
 * which is split into address, port and token; the request helpers build on these parts. Progress
 * inside the server is watched from outside, through files in the target folder and connections
 * that close, by polling with a bound. Where the service is killed or runs under a lowered
 * descriptor limit, it lives in a forked child that passes its URL back through a pipe or reports
 * by exit code.
 */
#include "core/services/wifi_transfer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/testing/raw_http_client.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/process/open_file_limit.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using infrastructure::testing::RawConnection;
using platform::runtime::Lagged;
using platform::testing::child_succeeded;
using platform::testing::fork_child;
using platform::testing::read_file;
using platform::testing::TempDir;
using namespace std::chrono_literals;

// A route to the loopback address starts at the loopback address, so the tests need no network.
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
  // The whole URL must match, with a token of exactly 13 characters from a-z and 2-7. A change to
  // the URL's form therefore makes the tests fail here instead of sending requests to a wrong
  // path.
  static const std::regex form(R"(http://([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+):([0-9]+)/([a-z2-7]{13})/)");
  std::smatch match;
  if (!std::regex_match(url, match, form)) return std::nullopt;
  return Address{match[1], static_cast<std::uint16_t>(std::stoi(match[2])), match[3]};
}

// Content-Length states the full size whatever is sent later. Tests that send just half of this
// text rely on that: the server goes on waiting for the rest of the body. The name goes between
// quotes as it is, so it must not contain a quote itself.
std::string upload_request(const Address& address, std::string_view name,
                           std::string_view content) {
  return "POST /" + address.token + "/upload HTTP/1.1\r\nContent-Type: application/zip\r\n"
         "Content-Disposition: attachment; filename=\"" + std::string(name) + "\"\r\n"
         "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + std::string(content);
}

// Opens a connection of its own per upload and gives 0 when no reply came, a value no HTTP status
// has, so that callers can simply compare with 200.
int upload(const Address& address, std::string_view name, std::string_view content) {
  RawConnection connection(address.port);
  connection.send(upload_request(address, name, content));
  const auto answer = connection.read_response();
  return answer ? answer->status : 0;
}

// The path is sent as given and the token is not added, which lets tests ask with a wrong token or
// with none.
std::optional<infrastructure::testing::RawResponse> get(const Address& address,
                                                         std::string_view path) {
  RawConnection connection(address.port);
  connection.send("GET " + std::string(path) + " HTTP/1.1\r\n\r\n");
  return connection.read_response();
}

class WifiTransferTest : public ::testing::Test {
 protected:
  // Throws instead of using ASSERT, because GoogleTest's fatal assertions work only in functions
  // that return void.
  Address start(std::optional<fs::path> folder = std::nullopt) {
    const auto url = service_.start(std::move(folder));
    if (!url) throw std::runtime_error(url.error());
    const auto address = parse_address(*url);
    if (!address) throw std::runtime_error("unexpected address " + *url);
    return *address;
  }

  // The folder stands above the service so that the service is destroyed first and the folder is
  // removed after it.
  TempDir temp_;
  WifiTransferService service_{loopback_probe()};
};

TEST_F(WifiTransferTest, StartGivesATokenedAddressThatServesAtOnce) {
  platform::logging::LogCapture capture("info");
  // Starts through the service itself and not the helper, since the URL text is compared with the
  // reported and the served one below.
  const auto url = service_.start(temp_.path());
  ASSERT_TRUE(url.has_value()) << url.error();
  const auto address = parse_address(*url);
  ASSERT_TRUE(address.has_value()) << *url;
  EXPECT_EQ(address->ip, "127.0.0.1");
  EXPECT_TRUE(service_.is_running());
  EXPECT_EQ(service_.access_url(), *url);
  EXPECT_TRUE(capture.contains("WiFi transfer service started on port " +
                               std::to_string(address->port)));

  // The request follows the start without a pause: once start returns, the port must already
  // accept connections.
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
  // Started without a folder, the service goes on with the last one accepted, "first". The refused
  // start must not have replaced it, which the file b.cbz shows.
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

constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Loopback addresses and interfaces that are down are passed over. Among the rest the first
// private address wins, even behind a public one; without a private one, the first of the others
// is taken.
TEST(WifiTransferAddress, AnOfflineNetworkOffersTheFirstUpPrivateAddressElseAnyOther) {
  // The two flags after the address are up and loopback, in that order.
  const InterfaceAddress loopback{ipv4(127, 0, 0, 1), true, true};
  const InterfaceAddress down_private{ipv4(192, 168, 1, 9), false, false};
  const InterfaceAddress isp{ipv4(203, 0, 113, 7), true, false};
  const struct {
    const char* label;
    std::vector<InterfaceAddress> addresses;
    std::optional<std::string> chosen;
  } cases[] = {
      {"nothing", {}, std::nullopt},
      {"loopback and a down interface only", {loopback, down_private}, std::nullopt},
      {"a private address after a public one", {loopback, isp, {ipv4(10, 1, 2, 3), true, false}},
       "10.1.2.3"},
      {"the first private one", {{ipv4(192, 168, 0, 5), true, false}, {ipv4(10, 0, 0, 1), true, false}},
       "192.168.0.5"},
      {"172.16/12 is private", {isp, {ipv4(172, 31, 255, 254), true, false}}, "172.31.255.254"},
      {"172.32 is not", {{ipv4(172, 32, 0, 1), true, false}, isp}, "172.32.0.1"},
      {"192.169 is not", {{ipv4(192, 169, 0, 1), true, false}}, "192.169.0.1"},
      {"only a public one", {loopback, down_private, isp}, "203.0.113.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_interface_ipv4(c.addresses), c.chosen) << c.label;
  // The machine's own list holds its loopback address, which is never chosen.
  const std::vector<InterfaceAddress> own = interface_ipv4_addresses();
  EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](const InterfaceAddress& address) {
    return address.loopback && address.ipv4 == ipv4(127, 0, 0, 1);
  }));
}

TEST(WifiTransferAddress, WithoutALocalAddressStartFailsYetItsFolderApplies) {
  TempDir temp;
  // The probe captures this flag by reference, so it is declared before the service and outlives
  // it.
  std::atomic<bool> network{false};
  WifiTransferService service(
      [&network]() -> std::optional<std::string> {
        // While the flag is false the probe asks for a route that gives no address, as on a
        // machine without a network.
        if (!network) return route_local_ipv4({"255.255.255.255", 9});
        return route_local_ipv4(kLoopback);
      });
  // The folder is taken over although the start fails; the later start names no folder, and its
  // upload still lands in "chosen".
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

// Linux lists one entry per thread of the process in this folder.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"),
                                                fs::directory_iterator()));
}

TEST_F(WifiTransferTest, StopOfAServiceNeverStartedLogsAndStartsNothing) {
  platform::logging::LogCapture capture("info");
  // Counted before the first stop, so a thread that stopping had created would show as a
  // difference.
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
  // Two kinds of open connection must end with the service: one that has sent nothing, and one
  // that has had its answer and waits for a next request.
  RawConnection idle(first.port);
  RawConnection keep_alive(first.port);
  keep_alive.send("GET /" + first.token + "/status HTTP/1.1\r\n\r\n");
  // Reading the answer first makes sure the connection is between two requests when the stop
  // comes.
  ASSERT_TRUE(keep_alive.read_response().has_value());

  service_.stop();
  EXPECT_FALSE(service_.is_running());
  EXPECT_FALSE(service_.access_url().has_value());
  // Tested straight after stop returns, with no waiting: the port must be closed by then.
  EXPECT_FALSE(RawConnection::accepts(first.port));
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(keep_alive.closed_by_peer());

  const Address second = start();
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(get(second, "/" + first.token + "/status")->status, 403);
  // The system may give the second run the same port, and then it rightly accepts. The old port
  // can be tested only if the two differ.
  if (second.port != first.port) {
    EXPECT_FALSE(RawConnection::accepts(first.port));
  }
  EXPECT_EQ(get(second, "/" + second.token + "/status")->status, 200);
}

TEST_F(WifiTransferTest, AnUploadBeingReceivedWhenStoppedIsCutOffAndNothingOfItIsKept) {
  const Address address = start(temp_.path());
  // Large enough that half the request holds the complete head and about 100000 bytes of body, so
  // the server is in the middle of receiving when it is stopped.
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
  // Polls for at least 5 seconds, 1000 times 5 ms, and goes on as soon as the file appears.
  // Stopping before that would test a request whose body had not begun.
  for (int wait = 0; wait < 1000 && !hidden_file_exists(); ++wait) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(hidden_file_exists());

  service_.stop();
  EXPECT_FALSE(RawConnection::accepts(address.port));
  // Its connection closes: the rest cannot go out, and no reply says it was saved.
  (void)uploader.try_send(request.substr(request.size() / 2));
  // No answer at all and an error status are both accepted, as the close may come at different
  // moments. A 200 alone would be wrong, because it tells the client that the file was saved.
  const auto answer = uploader.read_response();
  EXPECT_FALSE(answer.has_value() && answer->status == 200);
  // The file may still be there for a moment after stop returns, so its removal is waited for
  // instead of being checked once.
  for (int wait = 0; wait < 1000 && hidden_file_exists(); ++wait) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(hidden_file_exists());
  EXPECT_FALSE(fs::exists(temp_ / "late.cbz"));
  EXPECT_TRUE(service_.uploads().empty());
}

TEST_F(WifiTransferTest, TheLast100UploadsAreKeptOldestFirstAndClearingEmptiesTheList) {
  const Address address = start(temp_.path());
  // All 101 uploads share one connection and each answer is read before the next request, which
  // fixes their order in the list.
  RawConnection connection(address.port);
  for (int i = 0; i < 101; ++i) {
    connection.send(upload_request(address, "n" + std::to_string(i) + ".cbz", "x"));
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, 200);
  }
  const auto uploads = service_.uploads();
  // The files are n0 to n100, one more than the list holds, so n0 has dropped out and n1 is the
  // oldest.
  ASSERT_EQ(uploads.size(), 100u);
  EXPECT_EQ(uploads.front().file_name, "n1.cbz");
  EXPECT_EQ(uploads.back().file_name, "n100.cbz");
  EXPECT_EQ(uploads.back().file_path, (temp_ / "n100.cbz").string());
  EXPECT_EQ(uploads.back().size, 1u);
  EXPECT_LE(uploads.front().uploaded_at, uploads.back().uploaded_at);

  service_.clear_uploads();
  EXPECT_TRUE(service_.uploads().empty());
  // Clearing empties the list without stopping the service, which goes on recording.
  EXPECT_EQ(upload(address, "after.cbz", "y"), 200);
  ASSERT_EQ(service_.uploads().size(), 1u);
  EXPECT_EQ(service_.uploads()[0].file_name, "after.cbz");
}

TEST_F(WifiTransferTest, ReceiversSeeOnlyLaterUploadsAndOneFallingBehindIsToldHowFar) {
  const Address address = start(temp_.path());
  ASSERT_EQ(upload(address, "before.cbz", "b"), 200);
  auto late = service_.subscribe();
  auto other = service_.subscribe();
  // The first upload was finished before the subscription, so there is nothing to receive; the
  // call returns at once instead of waiting.
  EXPECT_FALSE(late.try_recv().has_value());

  ASSERT_EQ(upload(address, "later.cbz", "l"), 200);
  // Reading through one receiver takes nothing from the other: both get the same event.
  for (auto* receiver : {&late, &other}) {
    const auto event = receiver->try_recv();
    ASSERT_TRUE(event.has_value());
    // Index 0 is an upload record; the other alternative, Lagged, reports missed events.
    ASSERT_EQ(event->index(), 0u);
    EXPECT_EQ(std::get<0>(*event).file_name, "later.cbz");
  }

  auto behind = service_.subscribe();
  for (int i = 0; i < 101; ++i) {
    // Recording directly skips the network, since what matters here is the receiver's backlog.
    service_.record_upload(UploadRecord::stamped_now("r" + std::to_string(i), 1, "p"));
  }
  const auto lagged = behind.try_recv();
  ASSERT_TRUE(lagged.has_value());
  ASSERT_TRUE(std::holds_alternative<Lagged>(*lagged));
  // Of the 101 events the receiver can still get 100. The first read reports the 1 lost, r0, and
  // the next one goes on with r1.
  EXPECT_EQ(std::get<Lagged>(*lagged).skipped, 1u);
  const auto oldest_kept = behind.try_recv();
  ASSERT_TRUE(oldest_kept.has_value());
  EXPECT_EQ(std::get<0>(*oldest_kept).file_name, "r1");
}

TEST_F(WifiTransferTest, AStartRemovesWhatKilledUploadsLeftAndAStopTheFileOfOneUnderWay) {
  // Creates the file unless something of that name exists, and then sets its modification time
  // back by the age. A folder made beforehand thus keeps its kind and just gets older.
  const auto aged = [this](const std::string& name, std::chrono::minutes age) {
    const fs::path path = temp_ / name;
    if (!fs::exists(path)) platform::testing::write_file(path, "left");
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  };
  const fs::path killed = aged(".tolvane-upload-0123456789abcdef.part", 120min);
  // Dated now, it shows that the sweep at start does not spare a file for being recent.
  const fs::path killed_just_now = aged(".tolvane-upload-fedcba9876543210.part", 0min);
  // A name needs both the prefix and the ending to be swept: the first file lacks the prefix, the
  // second has another ending and the third has neither.
  const std::vector<fs::path> kept = {
      aged("notes.part", 120min),                            // not an upload's
      aged(".tolvane-upload-0000.txt", 120min),
      aged("target.cbz", 120min),
  };
  // The link and the folder bear names that fit completely, so they are kept for what they are and
  // not for their names.
  fs::create_symlink(temp_ / "target.cbz", temp_ / ".tolvane-upload-link.part");
  fs::create_directory(temp_ / ".tolvane-upload-folder.part");
  aged(".tolvane-upload-folder.part", 120min);
  std::optional<fs::path> someone_elses;
  // Giving a file to another user takes root rights, so this case runs only as root. The file must
  // survive although its name and age fit, because it belongs to someone else.
  if (::geteuid() == 0) {
    someone_elses = aged(".tolvane-upload-nobody.part", 120min);
    ASSERT_EQ(::chown(someone_elses->c_str(), 65534, 65534), 0);
  }

  const Address first = start(temp_.path());
  ASSERT_EQ(get(first, "/" + first.token + "/status")->status, 200);  // served after the sweep
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(killed_just_now));
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_symlink(temp_ / ".tolvane-upload-link.part"));
  EXPECT_TRUE(fs::is_directory(temp_ / ".tolvane-upload-folder.part"));
  if (someone_elses) {
    EXPECT_TRUE(fs::exists(*someone_elses));
  }

  // An upload under way when the service stops loses its file, which the next start finds gone.
  const auto upload_files = [this] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".tolvane-upload-") && name.ends_with(".part") &&
          entry.is_regular_file() && !entry.is_symlink()) {
        found.push_back(entry.path());
      }
    }
    return found;
  };
  // The count is 1 when run as root, whose foreign file stays, and 0 otherwise; the checks below
  // compare with it instead of a fixed number.
  const std::size_t before = upload_files().size();
  const std::string content(200000, 'w');
  const std::string request = upload_request(first, "underway.cbz", content);
  RawConnection uploader(first.port);
  uploader.send(request.substr(0, request.size() / 2));
  for (int wait = 0; wait < 1000 && upload_files().size() == before; ++wait) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(upload_files().size(), before + 1);
  service_.stop();
  // No assertion follows this wait, because the rule tested is that the file is gone at the latest
  // after the next start.
  for (int wait = 0; wait < 1000 && upload_files().size() != before; ++wait) {
    std::this_thread::sleep_for(5ms);
  }
  const Address second = start();
  ASSERT_EQ(get(second, "/" + second.token + "/status")->status, 200);
  // The answered status request shows that the sweep of the second start is over, so the count can
  // be taken without polling.
  EXPECT_EQ(upload_files().size(), before);
  EXPECT_FALSE(fs::exists(temp_ / "underway.cbz"));
}

// The hidden files of uploads in `folder`.
std::vector<fs::path> staged_uploads(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tolvane-upload-")) found.push_back(entry.path());
  }
  return found;
}

TEST_F(WifiTransferTest, NeitherAFailedNorAKilledUploadLeavesAFileAfterTheNextStart) {
  const std::string content(400000, 'k');
  // Killed: a process of its own receives half an upload and is killed.
  int to_parent[2];
  // The child's URL, with its port and token, can reach this process only through the pipe.
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = fork_child([&] {
    ::close(to_parent[0]);
    WifiTransferService service(loopback_probe());
    const auto url = service.start(temp_.path());
    if (!url) return 11;
    if (::write(to_parent[1], url->data(), url->size()) != static_cast<ssize_t>(url->size())) {
      return 12;
    }
    // Keeps the service alive until the parent kills the process. The return below is reached only
    // if that does not happen within a minute.
    std::this_thread::sleep_for(60s);
    return 13;
  });
  ASSERT_GE(child, 0);
  ::close(to_parent[1]);
  std::string url(200, '\0');
  // Blocks until the child has written its URL. The parent has closed its own writing end, so a
  // child that exits early ends the read with 0 bytes instead of leaving it waiting.
  const ssize_t got = ::read(to_parent[0], url.data(), url.size());
  ::close(to_parent[0]);
  ASSERT_GT(got, 0);
  url.resize(static_cast<std::size_t>(got));
  const auto in_child = parse_address(url);
  ASSERT_TRUE(in_child.has_value()) << url;
  {
    const std::string request = upload_request(*in_child, "killed.cbz", content);
    RawConnection uploader(in_child->port);
    uploader.send(request.substr(0, request.size() / 2));
    // The child must have begun its hidden file before it is killed, or there would be nothing
    // left over to sweep.
    for (int wait = 0; wait < 1000 && staged_uploads(temp_.path()).empty(); ++wait) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(staged_uploads(temp_.path()).size(), 1u);
    // SIGKILL cannot be caught, so no destructor or handler in the child gets to remove the file.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting for the child makes sure that it has ended before the file is looked for again and a
    // new service starts on the folder.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  ASSERT_EQ(staged_uploads(temp_.path()).size(), 1u);

  // Failed: the client goes away halfway; the file goes with the upload.
  const Address address = start(temp_.path());
  ASSERT_EQ(get(address, "/" + address.token + "/status")->status, 200);  // after the sweep
  // The sweep removes the file although another process created it: name and owner fit.
  EXPECT_TRUE(staged_uploads(temp_.path()).empty());
  {
    const std::string request = upload_request(address, "failed.cbz", content);
    RawConnection uploader(address.port);
    uploader.send(request.substr(0, request.size() / 2));
    for (int wait = 0; wait < 1000 && staged_uploads(temp_.path()).empty(); ++wait) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(staged_uploads(temp_.path()).size(), 1u);
  }
  // The connection ended with the block above, halfway through the body. The file must now go
  // while the service runs, without a new start.
  for (int wait = 0; wait < 1000 && !staged_uploads(temp_.path()).empty(); ++wait) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(staged_uploads(temp_.path()).empty());
  service_.stop();
  const Address next = start(temp_.path());
  ASSERT_EQ(get(next, "/" + next.token + "/status")->status, 200);
  EXPECT_TRUE(staged_uploads(temp_.path()).empty());
  EXPECT_FALSE(fs::exists(temp_ / "killed.cbz"));
  EXPECT_FALSE(fs::exists(temp_ / "failed.cbz"));
  EXPECT_TRUE(service_.uploads().empty());
}

// ---- peers on the network without the token ----

using Clock = std::chrono::steady_clock;

// Uploads one small file as a token holder would and gives how long the answer took; a failed
// upload counts as taking for ever.
Clock::duration timed_upload(const Address& address, int number) {
  const auto begun = Clock::now();
  // The number gives each upload a name of its own, so that files do not meet in the folder.
  const int status = upload(address, "timed" + std::to_string(number) + ".cbz", "t");
  return status == 200 ? Clock::now() - begun : Clock::duration::max();
}

TEST_F(WifiTransferTest, PeersPipeliningRequestsTheyNeverReadDelayNoUploadOfATokenHolder) {
  const Address address = start(temp_.path());
  const auto until = Clock::now() + 30s;
  std::string burst;
  // One request is 33 bytes, so a burst is 66000 bytes of requests without a token.
  for (int i = 0; i < 2000; ++i) burst += "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
  std::atomic<int> connections{0};
  std::vector<std::thread> peers;
  // Different loopback source addresses make the threads look like separate peers to the server,
  // which limits connections by address.
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    peers.emplace_back([&, source] {
      while (Clock::now() < until) {
        try {
          RawConnection connection(address.port, 1, source);
          ++connections;
          // Sends without reading a single answer until the server drops the connection; the outer
          // loop then opens a new one.
          while (Clock::now() < until && connection.try_send(burst)) {
          }
        } catch (const std::runtime_error&) {
          std::this_thread::sleep_for(10ms);
        }
      }
    });
  }
  int number = 0;
  // Stops a second before the peers do, so that an upload starts while they are still sending. One
  // upload a second over 30 s makes about 29.
  while (Clock::now() + 1s < until) {
    const auto next = Clock::now() + 1s;
    const Clock::duration took = timed_upload(address, number);
    EXPECT_LT(took, 2s) << "upload " << number;
    ++number;
    std::this_thread::sleep_until(next);
  }
  for (std::thread& peer : peers) peer.join();
  // A lower number would mean that uploads took longer than their second and pushed the following
  // ones back.
  EXPECT_GE(number, 28);
  // The number stays well under the 100 records that the list keeps, so it must match exactly.
  EXPECT_EQ(service_.uploads().size(), static_cast<std::size_t>(number));
  // Each peer was dropped again and again rather than served request after request.
  EXPECT_GT(connections.load(), 3);
}

TEST_F(WifiTransferTest, AHeadTrickledByteByByteIsCutAtTenSecondsAndSlowHeadsDelayNoUpload) {
  const Address address = start(temp_.path());
  std::vector<std::unique_ptr<RawConnection>> slow;
  // The 200 connections are split evenly, 100 from each of two addresses. With 16 held per
  // address, 32 stay open and 168 are closed.
  for (int i = 0; i < 200; ++i) {
    const char* source = i % 2 == 0 ? "127.0.0.2" : "127.0.0.3";
    slow.push_back(std::make_unique<RawConnection>(address.port, 15, source));
    static_cast<void>(slow.back()->try_send("GET /" + address.token + "/sta"));
  }
  // Of each slow peer the server holds 16 connections; the others are closed as they come.
  const auto closed = [&slow] {
    // The server sends nothing to an unfinished head, so a connection that becomes readable is one
    // it has ended. The timeout of 0 makes this a glance that does not wait.
    return std::count_if(slow.begin(), slow.end(),
                         [](const auto& connection) { return connection->receives_within(0); });
  };
  for (int wait = 0; wait < 300 && closed() < 200 - 32; ++wait) std::this_thread::sleep_for(10ms);
  // Gives the server time to close more than it should; the exact count after it would catch that.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed(), 200 - 32);

  // Comes from a third address, since the other two have used up their share of connections.
  RawConnection trickle(address.port, 15, "127.0.0.4");
  // The head is 86 bytes long. At one byte a second it would take 86 s, far beyond both the limit
  // of 10 s and the loop's own bound of 15 s.
  const std::string head = "GET /" + address.token + "/status HTTP/1.1\r\nHost: " +
                           std::string(40, 'h') + "\r\n\r\n";
  const auto first_byte = Clock::now();
  int number = 0;
  for (std::size_t sent = 0; sent < head.size() && Clock::now() - first_byte < 15s; ++sent) {
    const auto next = Clock::now() + 1s;
    if (!trickle.try_send(head.substr(sent, 1))) break;
    EXPECT_LT(timed_upload(address, number++), 2s) << "upload " << number;
    // Spends the rest of the second waiting for the server to react, which both keeps the pace and
    // notices a cut at once.
    if (trickle.receives_within(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()))) {
      break;
    }
  }
  const auto held_for = Clock::now() - first_byte;
  EXPECT_TRUE(trickle.closed_by_peer());
  // The limit runs from the first byte and is not renewed by later ones; otherwise the connection
  // would last until the loop's bound. The margins allow for the one-second rhythm and for
  // scheduling.
  EXPECT_GE(held_for, 9500ms);
  EXPECT_LT(held_for, 11500ms);
  // The held ones, begun before the trickle, were cut at the head limit too.
  EXPECT_EQ(closed(), 200);
}

TEST_F(WifiTransferTest, FourPeersHoldingEverySilentConnectionTheyMayDelayNoUploadOfATokenHolder) {
  constexpr int kPerPeer = 16;  // the server's cap per address; four of them fill its total
  const Address address = start(temp_.path());
  std::atomic<bool> done{false};
  // Counts each connection opened, the first ones included, and so never goes down when the server
  // closes some.
  std::atomic<int> reopened{0};
  std::vector<std::thread> peers;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    peers.emplace_back([&, source] {
      std::vector<std::unique_ptr<RawConnection>> held;
      while (!done) {
        // Whatever the server closed is opened again at once.
        std::erase_if(held, [](const auto& connection) { return connection->receives_within(0); });
        while (!done && held.size() < kPerPeer) {
          try {
            held.push_back(std::make_unique<RawConnection>(address.port, 10, source));
            ++reopened;
          } catch (const std::runtime_error&) {
            // A refused connection ends this round of filling; the thread tries again after the
            // short sleep.
            break;
          }
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  // Every place is taken before the first upload.
  while (reopened < 4 * kPerPeer) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);
  for (int number = 0; number < 20; ++number) {
    std::string content(256 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
      // The content depends on the number, so bytes from another upload would be noticed. The
      // prime 251 keeps the pattern out of step with blocks whose size is a power of two.
      content[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(number)) % 251);
    }
    const std::string name = "phone" + std::to_string(number) + ".cbz";
    EXPECT_EQ(upload(address, name, content), 200) << name;
    EXPECT_EQ(read_file(temp_ / name), content) << name;
    // Some silent connections reach the first-byte limit meanwhile.
    std::this_thread::sleep_for(300ms);
  }
  // The threads loop until this is set, so it must come before the joins.
  done = true;
  for (std::thread& peer : peers) peer.join();
  EXPECT_EQ(service_.uploads().size(), 20u);
}

TEST(WifiTransferLimits, ElevenHundredIdleConnectionsTakeNeitherTheServerNorTheProcessFiles) {
  // More than the 1024 descriptors the child is allowed, so a server that kept them all would run
  // out.
  constexpr int kIdle = 1100;
  constexpr int kHeldPerPeer = 16;
  // This process plays the peers and needs a descriptor for each.
  const auto limit = platform::process::raise_open_file_limit();
  ASSERT_TRUE(limit.has_value()) << limit.error();
  // The peers' ends need 1100 descriptors in this process, and 200 are left for everything else.
  // Where the hard limit forbids that, the test is skipped.
  if (limit->after < kIdle + 200) GTEST_SKIP() << "the hard open-file limit is " << limit->after;
  TempDir temp;
  int to_parent[2];
  int to_child[2];
  // Two pipes, one for each direction: the child sends its URL, and the parent later says that its
  // checks are done.
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  // The server's process, with the soft limit that systems often leave.
  const pid_t child = fork_child([&] {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    // Lowers the soft limit and keeps the hard one, so the service starts under the ordinary limit
    // and not the raised one inherited from the parent.
    const rlimit usual{1024, limit->after};
    if (::setrlimit(RLIMIT_NOFILE, &usual) != 0) return 10;
    WifiTransferService service(loopback_probe());
    const auto url = service.start(temp.path());
    if (!url) return 11;
    if (::write(to_parent[1], url->data(), url->size()) != static_cast<ssize_t>(url->size())) {
      return 12;
    }
    ::close(to_parent[1]);
    // Told that the peers are done, or given up on after a minute.
    pollfd told{to_child[0], POLLIN, 0};
    // Blocks the child's main thread while the service answers on its own threads. Each early
    // return has its own exit code, which names the step that failed.
    if (::poll(&told, 1, 60000) != 1) return 13;
    // Opened while the service is still running and holding connections: it succeeds only if the
    // process has descriptors left.
    const int file = ::open((temp / "opened-after").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return 14;
    ::close(file);
    return 0;
  });
  ASSERT_GE(child, 0);
  ::close(to_parent[1]);
  ::close(to_child[0]);
  std::string url(200, '\0');
  const ssize_t got = ::read(to_parent[0], url.data(), url.size());
  ::close(to_parent[0]);
  ASSERT_GT(got, 0);
  url.resize(static_cast<std::size_t>(got));
  const auto address = parse_address(url);
  ASSERT_TRUE(address.has_value()) << url;

  std::vector<std::unique_ptr<RawConnection>> idle;
  // All of them come from one address, so 16 are held and the other 1084 are closed.
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(address->port, 10, "127.0.0.2"));
  }
  const auto closed = [&idle] {
    return std::count_if(idle.begin(), idle.end(),
                         [](const auto& connection) { return connection->receives_within(0); });
  };
  for (int wait = 0; wait < 500 && closed() < kIdle - kHeldPerPeer; ++wait) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed(), kIdle - kHeldPerPeer);

  // The status request and the upload must both succeed while the idle connections still hold
  // their places.
  const auto status = get(*address, "/" + address->token + "/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(upload(*address, "still.cbz", "files open"), 200);
  EXPECT_EQ(read_file(temp / "still.cbz"), "files open");

  // The byte ends the child's poll. It comes after the checks above, because the child's service
  // goes away when it returns.
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  ::close(to_child[1]);
  ASSERT_TRUE(child_succeeded(child));
  EXPECT_TRUE(fs::exists(temp / "opened-after"));
}

TEST(WifiTransferLimits, WithDescriptorsExhaustedStartFailsWithItsTextAndStaysStopped) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers probe memory through a pipe of their own, which cannot be made "
                  "with every descriptor taken";
#endif
  // Uses a process of its own, because the lowered limit and the descriptors taken would break the
  // tests that follow.
  const pid_t child = fork_child([] {
    // No descriptor can be made: the limit is low and every number under it is taken.
    const rlimit low{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 10;
    // Copies descriptor 0 until the system refuses, which leaves no number under 64 free.
    while (::dup(0) >= 0) {
    }
    // A fixed address needs no lookup, so the start gets past that step and fails at the server's
    // own socket.
    WifiTransferService service([] { return std::optional<std::string>("127.0.0.1"); });
    const auto started = service.start(fs::path("/nonexistent-never-written"));
    if (started) return 11;
    if (started.error() != "Failed to start server: socket: Too many open files") return 12;
    // A failed start must leave no trace of a running service: neither the flag nor a URL.
    if (service.is_running() || service.access_url()) return 13;
    return 0;
  });
  ASSERT_GE(child, 0);
  EXPECT_TRUE(child_succeeded(child));
}

}  // namespace
}  // namespace tolvane::core::services
