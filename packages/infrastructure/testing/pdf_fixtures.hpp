#pragma once

// Test support for the PDF engine, worker, session and provider: the generated PDF fixtures, a
// worker thread started over a byte source, and PNG and JPEG pictures decoded back.

#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/shared_bytes.hpp"
#include "infrastructure/pdf/worker.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/files.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::infrastructure::testing {

inline std::string pdf_fixture_path(const std::string& name) {
  return std::string(TOLVANE_PDF_FIXTURES_DIR) + "/" + name;
}

inline std::vector<std::uint8_t> pdf_fixture(const std::string& name) {
  const std::string bytes = platform::testing::read_file(pdf_fixture_path(name));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

inline std::unique_ptr<domain::vfs::RangeSource> pdf_fixture_source(const std::string& name) {
  return std::make_unique<domain::vfs::BytesRangeSource>(
      std::make_shared<const std::vector<std::uint8_t>>(pdf_fixture(name)));
}

// An RGBA picture decoded back from a file.
struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  [[nodiscard]] std::vector<std::uint8_t> pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
  }
};

inline std::optional<DecodedPicture> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  DecodedPicture picture{image.width, image.height,
                         std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

// The width and height a JPEG file declares.
inline std::optional<std::pair<int, int>> jpeg_size(const std::vector<std::uint8_t>& bytes) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const int status = tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height,
                                         &subsampling, &colorspace);
  tjDestroy(handle);
  if (status != 0) return std::nullopt;
  return std::pair(width, height);
}

// A "tolvane-pdf" thread over `source`, as a document session starts one, with its load reply.
// Going away it closes the request channel and joins the thread.
struct StartedWorker {
  platform::runtime::ChannelSender<pdf::PdfRequest> requests{nullptr};
  std::optional<pdf::PdfLoadReply> load;
  std::thread thread;

  StartedWorker() = default;
  StartedWorker(StartedWorker&&) noexcept = default;
  StartedWorker& operator=(StartedWorker&&) noexcept = default;
  ~StartedWorker() { stop(); }

  // Drops the request channel's sender and waits for the thread to end.
  void stop() {
    requests = platform::runtime::ChannelSender<pdf::PdfRequest>(nullptr);
    if (thread.joinable()) thread.join();
  }

  // Blocks the calling (plain) thread for a render's reply.
  std::expected<std::vector<std::uint8_t>, std::string> render(std::uint32_t page,
                                                               std::uint32_t target) {
    auto [reply, answer] =
        platform::runtime::make_oneshot<std::expected<std::vector<std::uint8_t>, std::string>>();
    requests.send(pdf::PdfRequest{pdf::PdfRequest::Render{page, target, std::move(reply)}});
    auto got = answer.wait();
    if (!got) throw std::runtime_error("the worker dropped the request");
    return std::move(*got);
  }

  std::expected<pdf::PdfPageSize, std::string> page_size(std::uint32_t page) {
    auto [reply, answer] =
        platform::runtime::make_oneshot<std::expected<pdf::PdfPageSize, std::string>>();
    requests.send(pdf::PdfRequest{pdf::PdfRequest::PageSize{page, std::move(reply)}});
    auto got = answer.wait();
    if (!got) throw std::runtime_error("the worker dropped the request");
    return std::move(*got);
  }
};

// Starts the worker and waits (on the calling plain thread) for its load reply.
inline StartedWorker start_pdf_worker(std::unique_ptr<domain::vfs::RangeSource> source,
                                      std::vector<std::string> passwords = {},
                                      std::weak_ptr<platform::runtime::Runtime> runtime = {}) {
  auto [requests, receiver] = platform::runtime::make_channel<pdf::PdfRequest>();
  auto [load_sender, load_receiver] = platform::runtime::make_oneshot<pdf::PdfLoadReply>();
  StartedWorker worker;
  worker.requests = std::move(requests);
  worker.thread = platform::threads::start_thread(
      "tolvane-pdf", [runtime, receiver = std::move(receiver), load_sender = std::move(load_sender),
                      source = std::move(source), passwords = std::move(passwords)]() mutable {
        pdf::pdf_worker_main(runtime, std::move(receiver), std::move(load_sender),
                             std::move(source), std::move(passwords));
      });
  worker.load = load_receiver.wait();
  return worker;
}

}  // namespace tolvane::infrastructure::testing
