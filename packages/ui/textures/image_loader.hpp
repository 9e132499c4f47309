#pragma once

// The process-wide pool of two image loader threads ("image-loader-0" and "-1"): they open image
// files, decode them, fit them into a bound and hand back colour images to the texture cache that
// asked, each over the reply channel that came with its job.
//
// The pool starts with the first job of the process and is never stopped: its threads are
// detached and its channel is never destroyed, so they outlive static destruction at exit.
// Failures cost one warning, "Failed to load image {}: {}", under "tolvane_ui::textures".

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/image/image_size.hpp"
#include "platform/runtime/channel.hpp"
#include "ui/textures/color_image.hpp"

namespace tolvane::ui::textures {

// Whether the file name of `path` ends in an image extension the loaders read (jpg, jpeg, png,
// gif, webp, bmp, tif, tiff, jp2, j2k; any letter case): the format is chosen by it, never guessed
// from the content.
[[nodiscard]] bool has_image_extension(std::string_view path);

struct ImageLoadReply {
  std::string key;
  // None: the load failed.
  std::optional<ColorImage> image;
};

struct ImageLoadRequest {
  std::string key;
  std::string path;
  std::optional<ImageSize> max_size;
  platform::runtime::ChannelSender<ImageLoadReply> reply_tx;
  // Asked after a successful load, so that the owner's next frame polls the result.
  std::function<void()> repaint;
  // Set by the asker once it no longer wants the image (none: always wanted). A loader that has
  // not begun the job by then skips it and sends no reply.
  std::shared_ptr<const std::atomic<bool>> withdrawn = nullptr;
};

// Hands a job to the pool, starting it first if this is the process's first job; false when no
// loader thread is receiving (the job is dropped). Any thread.
bool send_image_load_request(ImageLoadRequest request);

// What one loader does with one job: the reply it sends (the repaint is the loop's concern).
// Exposed for the tests of the file rules.
[[nodiscard]] ImageLoadReply load_image_job(const ImageLoadRequest& request);

// As a loader takes a job: none, and nothing read, when it was withdrawn before it began.
[[nodiscard]] std::optional<ImageLoadReply> run_image_job(const ImageLoadRequest& request);

}  // namespace tolvane::ui::textures
