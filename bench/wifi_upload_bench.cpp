// Wi-Fi uploads over loopback, against what the same bytes cost without the upload server.
// - 1 GiB by curl, as a form (-F) and as a raw body (-T), to the upload server and to a trivial
//   sink server that writes every byte it receives to a file on the same disk and flushes it, as
//   the upload server does. The upload server's runs also report how much its peak resident
//   memory grew.
// - 512 MiB through the upload page in headless Chromium (tests/browser/upload_page.py) against
//   curl -F of the same file to the same service, run in turns so that both see the same load;
//   beside them the page's upload to the sink (writing the file as the service does) and to a
//   sink that keeps nothing, which is the browser's own ceiling; and the time from `start` to
//   the first answered request.
// The files are made when the benchmark starts, in the temporary folder, and removed after.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

// What the sink does with a body: write it into one file and flush it, as an upload server must,
// or drop it, which is less than any server can do.
enum class Keep { File, Nothing };

// Reads each request's head and then its Content-Length bytes in pieces of up to 1 MiB, keeps
// them as told and answers 200 with a success reply. A GET gets the upload page, so that a
// browser can upload through the same page to it.
class SinkServer {
 public:
  explicit SinkServer(Keep keep = Keep::File) : keep_(keep) {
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
    std::vector<char> buffer(1 << 20);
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
      const int file = keep_ == Keep::File
                           ? ::open(files().sink_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                           : -1;
      std::uint64_t early = head.size() - (end + 4);
      if (early > 0 && file >= 0) ::write(file, head.data() + end + 4, early);
      left -= std::min(left, early);
      while (left > 0) {
        const ssize_t got = ::recv(connection, buffer.data(), std::min<std::uint64_t>(
                                                                  buffer.size(), left), 0);
        if (got <= 0) break;
        if (file >= 0) ::write(file, buffer.data(), static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
      }
      if (file >= 0) {
        ::fdatasync(file);
        ::close(file);
      }
      reply(connection, "application/json", R"({"success":true})");
      ::close(connection);
    }
  }

  Keep keep_;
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

// CPU seconds this process has used so far, on all its threads.
double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One upload of 512 MiB through the page in headless Chromium, timed by the driver script from
// choosing the file to the row marked done; with the CPU seconds that Chromium's network
// service and this process (the server) used meanwhile.
struct PageUpload {
  double seconds = 0;
  double network_service_cpu = 0;
  double server_cpu = 0;
};

std::optional<PageUpload> upload_through_page(const std::string& page_url) {
  const fs::path output = files().dir / "page-upload.txt";
  files().empty_inbox();
  const double cpu_before = own_cpu_seconds();
  const auto child = platform::process::spawn(
      TOLVANE_PYTHON, {std::string(TOLVANE_SOURCE_DIR) + "/bench/wifi_page_upload.py", page_url,
                       files().half_gib.string(), output.string()});
  if (!child || !child->wait().success()) return std::nullopt;
  PageUpload upload;
  upload.server_cpu = own_cpu_seconds() - cpu_before;
  std::ifstream in(output);
  in >> upload.seconds >> upload.network_service_cpu;
  if (!in || upload.seconds <= 0) return std::nullopt;
  return upload;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Each iteration, in turns: the page to the service, curl -F to the service, the page to the sink
// that writes and flushes the file as the service does, and to one that keeps nothing. The
// iteration's time is the page's upload to the service. Counters are medians: MB/s of each
// (MB = 10^6 bytes); the page's share of curl's speed (the aim), and the same for the page to the
// sink that keeps nothing (what no server could better); how busy the server and Chromium's
// network service were during the page's upload to the service (CPU over wall time), and the
// network service's CPU seconds for it: Chromium sends a body 16 KiB at a time, each piece read
// from the file on one thread and then sent on another, in turns, so the upload can take no less.
void BM_PageUploadAgainstCurl512MiB(benchmark::State& state) {
  files();
  core::services::WifiTransferService service(loopback_probe());
  const auto url = service.start(files().inbox);
  if (!url) {
    state.SkipWithError("start failed");
    return;
  }
  SinkServer file_sink(Keep::File);
  SinkServer sink(Keep::Nothing);
  constexpr double kMegabytes = static_cast<double>(kGiB / 2) / 1e6;
  std::vector<double> page, curl, file_sink_page, sink_page, page_share, sink_share, server_busy,
      network_busy, network_cpu;
  for (auto _ : state) {
    const auto to_service = upload_through_page(*url);
    files().empty_inbox();
    const auto curl_start = std::chrono::steady_clock::now();
    const bool curl_done = curl_upload(*url + "upload", files().half_gib, Body::Form);
    const double curl_seconds = seconds_since(curl_start);
    const auto to_file_sink = upload_through_page(file_sink.page_url());
    const auto to_sink = upload_through_page(sink.page_url());
    if (!to_service || !curl_done || !to_file_sink || !to_sink) {
      state.SkipWithError("an upload failed (is chromium installed?)");
      break;
    }
    state.SetIterationTime(to_service->seconds);
    page.push_back(kMegabytes / to_service->seconds);
    curl.push_back(kMegabytes / curl_seconds);
    file_sink_page.push_back(kMegabytes / to_file_sink->seconds);
    sink_page.push_back(kMegabytes / to_sink->seconds);
    page_share.push_back(page.back() / curl.back());
    sink_share.push_back(sink_page.back() / curl.back());
    server_busy.push_back(to_service->server_cpu / to_service->seconds);
    network_busy.push_back(to_service->network_service_cpu / to_service->seconds);
    network_cpu.push_back(to_service->network_service_cpu);
  }
  files().empty_inbox();
  state.counters["page_MBps"] = median(page);
  state.counters["curl_MBps"] = median(curl);
  state.counters["page_to_curl"] = median(page_share);
  state.counters["file_sink_page_MBps"] = median(file_sink_page);
  state.counters["sink_page_MBps"] = median(sink_page);
  state.counters["sink_page_to_curl"] = median(sink_share);
  state.counters["server_busy"] = median(server_busy);
  state.counters["chromium_network_busy"] = median(network_busy);
  state.counters["chromium_network_cpu_s"] = median(network_cpu);
}
BENCHMARK(BM_PageUploadAgainstCurl512MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
