#pragma once

// The reader's image producers. `load_page_image_task` makes what the viewer draws for one page
// under its texture key: the page fitted into its box, or the frames of an animated GIF page.
// `page_decode_worker` makes the dark blurred backdrop shown behind a loading reader from the
// comic's cover. Each gives exactly one answer, an error text when it fails, to the reply it was
// handed (which sends it over the reader's channel and asks for a repaint); neither touches the
// view.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/services/upscale_service.hpp"
#include "core/state/app_state.hpp"
#include "infrastructure/upscale/upscale_settings.hpp"
#include "platform/runtime/task.hpp"
#include "ui/textures/color_image.hpp"
#include "ui/textures/texture_cache.hpp"

namespace tolvane::ui::reader {

// What one page image is made from; owned by its task.
struct PageImageRequest {
  // The page texture key the answer is stored under.
  std::string key;
  // The page's URI text.
  std::string uri;
  // The reader's upscale settings when the page was asked for.
  infrastructure::upscale::UpscaleSettings upscale;
  // The page's box in pixels, the size in the key; 0 × 0 before the viewer has measured it.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Asked when the page is no longer wanted: the engine's run for it is ended.
  std::stop_token stop = {};
};

// A producer's answer for `key`: a still picture, the frames of an animation with their delays,
// or why there is neither.
struct PageImageAnswer {
  std::string key;
  std::variant<textures::ColorImage, std::vector<textures::AnimationFrame>, std::string> result;
  // The upscale way: why the picture is the plain page, when enlarging it failed.
  std::optional<core::services::UpscaleFailure> upscale_failure = std::nullopt;
  // The upscale way: the request was stopped; the answer holds nothing to keep.
  bool stopped = false;
};

// Takes an answer to the reader that asked and asks for its repaint; any thread, also after the
// reader is gone (the answer is then dropped).
using PageImageReply = std::function<void(PageImageAnswer)>;

enum class PageImageWay : std::uint8_t {
  // Bytes read, enlarged by the upscale service, decoded and fitted: every page, GIFs as stills.
  kUpscale,
  // Bytes read and decoded into the fitted frames of an animation.
  kAnimation,
  // The decoded page from the decoded-image cache, fitted.
  kCached,
};

// kUpscale while upscaling is on; else kAnimation when the URI's last four bytes are ".gif" in
// any ASCII letter case; else kCached.
[[nodiscard]] PageImageWay page_image_way(std::string_view uri,
                                          const infrastructure::upscale::UpscaleSettings& upscale);

// A task of the runtime: reads through the reading service's caches and decodes and fits on
// the blocking pool. Answers "image not found" when the page's bytes cannot be read, the
// decoder's text when they do not decode (after "Failed to decode image: " on the cached way, as
// the decoded-image cache says it), or the text of a step that threw or was cancelled.
[[nodiscard]] platform::runtime::Task<void> load_page_image_task(
    PageImageRequest request, std::shared_ptr<const core::state::AppState> app_state,
    PageImageReply reply);

// The backdrop under `key` ("blur:" and the path) from the image file at `path`, read without
// a leading "file://": a name without an image extension of the image loaders fails
// "unsupported image format"; otherwise the file's read or decode error, or the backdrop.
// Blocking: a job for the runtime's blocking pool.
void page_decode_worker(std::string path, std::string key, PageImageReply reply);

}  // namespace tolvane::ui::reader
