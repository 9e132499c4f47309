// Wi-Fi uploads over loopback, against what the same bytes cost without the upload server.
// - 1 GiB by curl, as a form (-F) and as a raw body (-T), to the upload server and to a trivial
//   sink server that writes every byte it receives to a file on the same disk and flushes it, as
//   the upload server does. The upload server's runs also report how much its peak resident
//   memory grew.
// - 512 MiB through the upload page in headless Chromium (tests/browser/upload_page.py) against
//   curl -F of the same file to the same service; and the time from `start` to the first
//   answered request.
// The files are made when the benchmark starts, in the temporary folder, and removed after.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/services/wifi_transfer.hpp"
#include "core/services/wifi_upload_protocol.hpp"
#include "infrastructure/http/listener.hpp"
#include "infrastructure/testing/raw_http_client.hpp"
#include "platform/process/spawn.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::string_view kToken = "benchtokenabc";

// A file of `size` bytes of random data (one random MiB, repeated).
void make_file(const fs::path& path, std::uint64_t size) {
  std::string block(1 << 20, '\0');
  std::mt19937_64 random(42);
  for (char& c : block) c = static_cast<char>(random());
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < size; written += block.size()) out << block;
}

struct Files {
  platform::testing::TempDir dir;
  fs::path gib = dir / "one-gib.cbz";
  fs::path half_gib = dir / "half-gib.cbz";
  fs::path inbox = dir / "inbox";
  fs::path sink_file = dir / "sink.bin";
  Files() {
    make_file(gib, kGiB);
    make_file(half_gib, kGiB / 2);
    fs::create_directories(inbox);
  }
  void empty_inbox() const {
    for (const auto& entry : fs::directory_iterator(inbox)) fs::remove(entry.path());
  }
};

Files& files() {
  static Files instance;
  return instance;
}

// Peak resident memory of this process in KiB; `reset` starts a new peak from the current size.
std::uint64_t peak_rss_kib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

std::uint64_t rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// The upload server of one run, on 127.0.0.1.
class UploadServer {
 public:
  UploadServer() {
    auto listener = infrastructure::http::Listener::open("127.0.0.1", 0);
    port_ = listener->port();
    core::services::UploadServerContext context{"127.0.0.1", port_, std::string(kToken),
                                                files().inbox,
                                                std::make_shared<core::services::UploadHistory>()};
    thread_ = std::thread([this, listener = std::move(*listener),
                           context = std::move(context)]() mutable {
      static_cast<void>(core::services::serve_requests(std::move(listener), std::move(context),
                                                       stop_));
    });
  }
  ~UploadServer() {
    stop_->request_abort();
    thread_.join();
  }
  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(kToken) + "/upload";
  }

 private:
  std::uint16_t port_ = 0;
  std::shared_ptr<infrastructure::http::StopSignal> stop_ =
      std::make_shared<infrastructure::http::StopSignal>();
  std::thread thread_;
};

// Reads each request's head and then its Content-Length bytes into one file, flushes it and
// answers 200 with a success reply: the least any upload server must do. A GET gets the upload
// page, so that a browser can upload through the same page to it.
class SinkServer {
 public:
  SinkServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SinkServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/upload";
  }
  [[nodiscard]] std::string page_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  static void reply(int connection, std::string_view type, std::string_view body) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                             "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
    ::send(connection, body.data(), body.size(), MSG_NOSIGNAL);
  }

  void serve() {
    std::vector<char> buffer(256 * 1024);
    while (true) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string head;
      std::size_t end = std::string::npos;
      while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        head.append(buffer.data(), static_cast<std::size_t>(got));
      }
      if (end == std::string::npos) {
        ::close(connection);
        continue;
      }
      if (head.starts_with("GET ")) {
        reply(connection, "text/html; charset=UTF-8", core::services::upload_page_html());
        ::close(connection);
        continue;
      }
      std::uint64_t left = 0;
      for (std::size_t at = 0; (at = head.find('\n', at)) != std::string::npos && at < end;) {
        ++at;
        if (head.compare(at, 15, "Content-Length:") == 0 ||
            head.compare(at, 15, "content-length:") == 0) {
          left = std::stoull(head.substr(at + 15));
        }
      }
      const int file = ::open(files().sink_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      std::uint64_t early = head.size() - (end + 4);
      if (early > 0) ::write(file, head.data() + end + 4, early);
      left -= std::min(left, early);
      while (left > 0) {
        const ssize_t got = ::recv(connection, buffer.data(), std::min<std::uint64_t>(
                                                                  buffer.size(), left), 0);
        if (got <= 0) break;
        ::write(file, buffer.data(), static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
      }
      ::fdatasync(file);
      ::close(file);
      reply(connection, "application/json", R"({"success":true})");
      ::close(connection);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

enum class Body { Form, Raw };

bool curl_upload(const std::string& url, const fs::path& file, Body body) {
  // No "Expect: 100-continue": curl would wait for it a second against the sink.
  std::vector<std::string> arguments = {"-sS", "-o", "/dev/null", "--fail", "-H", "Expect:"};
  if (body == Body::Form) {
    arguments.insert(arguments.end(), {"-F", "file=@" + file.string()});
  } else {
    arguments.insert(arguments.end(), {"-X", "POST", "-H", "Content-Type: application/zip", "-H",
                                       "Content-Disposition: attachment; filename=\"raw.cbz\"",
                                       "-T", file.string()});
  }
  arguments.push_back(url);
  const auto child = platform::process::spawn("curl", arguments);
  return child && child->wait().success();
}

template <class Server>
void upload_gib(benchmark::State& state, Body body) {
  files();
  Server server;
  std::uint64_t growth_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    files().empty_inbox();
    const std::uint64_t before = rss_kib();
    peak_rss_kib(true);
    state.ResumeTiming();
    if (!curl_upload(server.url(), files().gib, body)) state.SkipWithError("curl failed");
    const std::uint64_t peak = peak_rss_kib(false);
    growth_kib = std::max(growth_kib, peak > before ? peak - before : 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(growth_kib) / 1024.0;
  files().empty_inbox();
}

void BM_UploadServerForm1GiB(benchmark::State& state) {
  upload_gib<UploadServer>(state, Body::Form);
}
void BM_UploadServerRaw1GiB(benchmark::State& state) { upload_gib<UploadServer>(state, Body::Raw); }
void BM_SinkServerForm1GiB(benchmark::State& state) { upload_gib<SinkServer>(state, Body::Form); }
void BM_SinkServerRaw1GiB(benchmark::State& state) { upload_gib<SinkServer>(state, Body::Raw); }
BENCHMARK(BM_UploadServerForm1GiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SinkServerForm1GiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadServerRaw1GiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SinkServerRaw1GiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

core::services::LocalAddressProbe loopback_probe() {
  return [] {
    return core::services::route_local_ipv4(core::services::AddressProbeTarget{"127.0.0.1", 9});
  };
}

// From `start` to the first answered request: bind, listen, thread, serve.
void BM_StartToFirstAnswer(benchmark::State& state) {
  files();
  for (auto _ : state) {
    core::services::WifiTransferService service(loopback_probe());
    const auto url = service.start(files().inbox);
    if (!url) {
      state.SkipWithError("start failed");
      break;
    }
    const std::string rest = url->substr(std::string_view("http://127.0.0.1:").size());
    const auto port = static_cast<std::uint16_t>(std::stoi(rest));
    const std::string token = rest.substr(rest.find('/') + 1);
    infrastructure::testing::RawConnection connection(port);
    connection.send("GET /" + token + "status HTTP/1.1\r\n\r\n");
    if (!connection.read_response()) state.SkipWithError("no answer");
    state.PauseTiming();
    service.stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 512 MiB through the page in headless Chromium; the driver script times the upload alone
// (from choosing the file to the row marked done), which is the iteration's time.
void upload_through_page(benchmark::State& state, const std::string& page_url) {
  const fs::path seconds_file = files().dir / "page-seconds.txt";
  for (auto _ : state) {
    files().empty_inbox();
    const auto child = platform::process::spawn(
        TOLVANE_PYTHON, {std::string(TOLVANE_SOURCE_DIR) + "/bench/wifi_page_upload.py", page_url,
                         files().half_gib.string(), seconds_file.string()});
    if (!child || !child->wait().success()) {
      state.SkipWithError("the page upload failed (is chromium installed?)");
      break;
    }
    std::ifstream in(seconds_file);
    double seconds = 0;
    in >> seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kGiB / 2)));
  files().empty_inbox();
}

void BM_PageUploadInChromium512MiB(benchmark::State& state) {
  files();
  core::services::WifiTransferService service(loopback_probe());
  const auto url = service.start(files().inbox);
  if (!url) {
    state.SkipWithError("start failed");
    return;
  }
  upload_through_page(state, *url);
}
BENCHMARK(BM_PageUploadInChromium512MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same page served by the sink: what headless Chromium's upload costs without our server.
void BM_PageUploadInChromiumToSink512MiB(benchmark::State& state) {
  files();
  SinkServer sink;
  upload_through_page(state, sink.page_url());
}
BENCHMARK(BM_PageUploadInChromiumToSink512MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_CurlFormToTheService512MiB(benchmark::State& state) {
  files();
  core::services::WifiTransferService service(loopback_probe());
  const auto url = service.start(files().inbox);
  for (auto _ : state) {
    state.PauseTiming();
    files().empty_inbox();
    state.ResumeTiming();
    if (!curl_upload(*url + "upload", files().half_gib, Body::Form)) state.SkipWithError("curl");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kGiB / 2)));
  files().empty_inbox();
}
BENCHMARK(BM_CurlFormToTheService512MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
