/*
 * Decodes image files on background threads fed from one channel and answers over the sender that
 * came with the job. send_image_load_request starts the pool on first use and queues the job; a
 * loader picks it up in image_loader_loop and passes it to run_image_job, which drops withdrawn
 * jobs and leaves the rest to load_image_job. A failed load still produces a reply, just without
 * an image, so the asker can stop waiting. The loaders share the receiving end behind a mutex that
 * is held while waiting for a job but not while decoding.
 */
#include "ui/textures/image_loader.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <system_error>

#include "infrastructure/image/thumbnail.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/logging/log.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::ui::textures {
namespace {

using platform::logging::log_warn;
using platform::runtime::ChannelReceiver;
using platform::runtime::ChannelSender;

constexpr std::string_view kLogTarget = "tolvane_ui::textures";
constexpr int kLoaderThreads = 2;

constexpr std::array<std::string_view, 10> kImageExtensions{
    "jpg", "jpeg", "png", "gif", "webp", "bmp", "tif", "tiff", "jp2", "j2k"};

std::expected<ColorImage, std::string> load_color_image(const ImageLoadRequest& request) {
  if (!has_image_extension(request.path)) return std::unexpected("unsupported image format");
  auto bytes = platform::files::read_whole_file(request.path);
  if (!bytes) return std::unexpected(bytes.error());
  // The decoders refuse a size beyond their limit from its header, before any pixel buffer.
  auto decoded = infrastructure::image::decode_image(*bytes);
  if (!decoded) return std::unexpected(decoded.error());
  // Without a bound, or when fitted_size gives none, the image keeps its decoded size and takes
  // the plain conversion at the end. The resampling and the conversion of its result name the same
  // alpha form, so the two must change together.
  if (request.max_size) {
    if (auto fitted = fitted_size({decoded->width, decoded->height}, *request.max_size)) {
      return to_color_image(
          infrastructure::image::resample_area_average(
              *decoded, size_within({decoded->width, decoded->height}, *fitted),
              infrastructure::image::AlphaForm::kPremultiplied),
          infrastructure::image::AlphaForm::kPremultiplied);
    }
  }
  return to_color_image(*decoded);
}

// The receiving end, shared by the loader threads: one waits for the next job while holding the
// lock, the other may be decoding meanwhile.
struct SharedReceiver {
  explicit SharedReceiver(ChannelReceiver<ImageLoadRequest> receiver) : rx(std::move(receiver)) {}
  std::mutex mutex;
  ChannelReceiver<ImageLoadRequest> rx;
};

void image_loader_loop(const std::shared_ptr<SharedReceiver>& shared) {
  while (true) {
    std::optional<ImageLoadRequest> request;
    {
      // The inner scope frees the lock before decoding; held any longer, it would make the two
      // loaders decode one image at a time.
      std::lock_guard lock(shared->mutex);
      request = shared->rx.wait();
    }
    if (!request) return;
    std::optional<ImageLoadReply> reply = run_image_job(*request);
    if (!reply) continue;
    // Read before the reply is moved into the channel. The repaint comes after the send, so the
    // frame it brings can already find the reply waiting.
    const bool loaded = reply->image.has_value();
    // A cache that is gone drops the reply; nothing to say about it.
    if (request->reply_tx.send(std::move(*reply)) && loaded && request->repaint) {
      request->repaint();
    }
  }
}

ChannelSender<ImageLoadRequest> image_loader_pool() {
  auto [tx, rx] = platform::runtime::make_channel<ImageLoadRequest>();
  auto shared = std::make_shared<SharedReceiver>(std::move(rx));
  // A thread that fails to start costs a warning, and the pool runs with the other one. Each
  // thread's closure holds a share of the receiver, so if none starts it is destroyed on return
  // and later sends report false.
  for (int index = 0; index < kLoaderThreads; ++index) {
    try {
      platform::threads::start_thread(fmt::format("image-loader-{}", index),
                                      [shared] { image_loader_loop(shared); })
          .detach();
    } catch (const std::system_error& error) {
      log_warn(kLogTarget, "Failed to spawn image loader: {}", error.what());
    }
  }
  return std::move(tx);
}

}  // namespace

// A dot before the last slash belongs to a directory: "/a.b/cover" has no extension, while
// "x/photo.JPG" gives "jpg" and passes.
bool has_image_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return false;
  }
  std::string extension(path.substr(dot + 1));
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) !=
         kImageExtensions.end();
}

ImageLoadReply load_image_job(const ImageLoadRequest& request) {
  try {
    auto image = load_color_image(request);
    if (image) return {request.key, std::move(*image)};
    log_warn(kLogTarget, "Failed to load image {}: {}", request.path, image.error());
  } catch (const std::bad_alloc&) {
    log_warn(kLogTarget, "Failed to load image {}: out of memory", request.path);
  }
  return {request.key, std::nullopt};
}

// The flag carries no other data, so a relaxed load is enough: a withdrawal seen too late costs
// one needless decode.
std::optional<ImageLoadReply> run_image_job(const ImageLoadRequest& request) {
  // A cover scrolled past before its turn came: decoding it would only churn memory.
  if (request.withdrawn && request.withdrawn->load(std::memory_order_relaxed)) return std::nullopt;
  return load_image_job(request);
}

// The static's initializer runs once even when several threads make the first call together; the
// others wait for it.
bool send_image_load_request(ImageLoadRequest request) {
  // Never destroyed: the detached loader threads wait on its channel until the process ends.
  static ChannelSender<ImageLoadRequest>* const pool =
      new ChannelSender<ImageLoadRequest>(image_loader_pool());
  return pool->send(std::move(request));
}

}  // namespace tolvane::ui::textures
