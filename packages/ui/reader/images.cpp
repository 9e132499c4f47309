#include "ui/reader/images.hpp"

#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "core/services/image_cache_service.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/gif_frames.hpp"
#include "infrastructure/image/image_size.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/logging/panic.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/textures/image_loader.hpp"

namespace tolvane::ui::reader {
namespace {

using core::services::SharedImage;
using domain::vfs::SharedBytes;
using domain::vfs::SizeHint;
using platform::runtime::spawn_blocking;
using platform::runtime::Task;
using Result = decltype(PageImageAnswer::result);

constexpr std::string_view kImageNotFound = "image not found";
constexpr std::string_view kGifSuffix = ".gif";
constexpr std::string_view kLocalFilePrefix = "file://";

Result failure(std::string_view message) { return std::string(message); }

// A blocking step's own result, or the text of its panic or cancellation.
template <class T>
Result outcome_of(std::expected<T, platform::runtime::TaskError> step) {
  if (!step) return std::move(step.error().message);
  return std::move(*step);
}

Result still_or_error(std::expected<textures::ColorImage, std::string> image) {
  if (!image) return std::move(image.error());
  return std::move(*image);
}

// The decoder's frames become the texture cache's, their pixels moved, not copied.
Result frames_or_error(
    std::expected<std::vector<infrastructure::image::GifFrame>, std::string> decoded) {
  if (!decoded) return std::move(decoded.error());
  std::vector<textures::AnimationFrame> frames;
  frames.reserve(decoded->size());
  for (infrastructure::image::GifFrame& frame : *decoded) {
    frames.push_back(
        {textures::ColorImage{frame.width, frame.height, std::move(frame.rgba)}, frame.delay});
  }
  return frames;
}

// `answer` gains why the page is shown plain, or that it was stopped.
Task<Result> upscaled_page(const PageImageRequest& request, const core::state::AppState& app,
                           PageImageAnswer& answer) {
  const std::optional<SharedBytes> bytes = co_await app.reader_service().load_image_data(
      request.uri, SizeHint{request.width, request.height});
  if (!bytes) co_return failure(kImageNotFound);
  const core::services::UpscaleOutcome upscaled =
      co_await app.upscale_service()->upscale(std::span(**bytes), request.upscale, request.stop);
  if (upscaled.kind == core::services::UpscaleOutcome::Kind::kStopped) {
    answer.stopped = true;
    co_return failure("upscaling stopped");
  }
  answer.upscale_failure = upscaled.failure;
  auto job = [page = upscaled.bytes, width = request.width, height = request.height] {
    return still_or_error(textures::decode_bytes_to_color_image(*page, width, height));
  };
  auto decoded = co_await spawn_blocking(std::move(job));
  co_return outcome_of(std::move(decoded));
}

Task<Result> animated_page(const PageImageRequest& request, const core::state::AppState& app) {
  const std::optional<SharedBytes> bytes = co_await app.reader_service().load_image_data(
      request.uri, SizeHint{request.width, request.height});
  if (!bytes) co_return failure(kImageNotFound);
  auto job = [page = *bytes, width = request.width, height = request.height] {
    return frames_or_error(infrastructure::image::decode_gif_frames(*page, {width, height}));
  };
  auto decoded = co_await spawn_blocking(std::move(job));
  co_return outcome_of(std::move(decoded));
}

// The size a JPEG page shown at half its file's size or less is decoded at least at: its
// decoder reduces it while decoding, several times faster than decoding it whole and fitting
// that. None for every other page.
std::optional<infrastructure::image::ImageSize> reduced_decode_size(
    std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || !infrastructure::image::decodes_reduced(bytes)) {
    return std::nullopt;
  }
  const std::optional<infrastructure::image::ImageSize> stated =
      infrastructure::image::read_image_size(bytes);
  if (!stated) return std::nullopt;
  const std::optional<infrastructure::image::ImageSize> fitted =
      textures::fitted_size(*stated, {width, height});
  if (!fitted || 2 * std::uint64_t{fitted->width} > stated->width ||
      2 * std::uint64_t{fitted->height} > stated->height) {
    return std::nullopt;
  }
  return fitted;
}

// The page decoded reduced and fitted; the text the decoded-image cache gives for bytes that do
// not decode.
Result reduced_page(const SharedBytes& bytes, infrastructure::image::ImageSize at_least,
                    std::uint32_t width, std::uint32_t height) {
  auto decoded = infrastructure::image::decode_image_at_least(*bytes, at_least);
  if (!decoded) return core::services::decode_failure_text(decoded.error());
  return textures::decode_fit_color_image(
      std::make_shared<const infrastructure::image::DecodedImage>(std::move(*decoded)), width,
      height);
}

// `ReaderService::get_page_image`'s road (the page-bytes cache, then the decoded-image cache),
// walked here so that bytes that do not decode answer the decoder's text. A page the cache does
// not hold that can be decoded reduced is, and is not cached: the cache holds pages whole, for
// the preloads and the margin analysis that read it.
Task<Result> cached_page(const PageImageRequest& request, const core::state::AppState& app) {
  const core::services::ReaderService& reader = app.reader_service();
  std::optional<SharedBytes> bytes = co_await reader.load_image_data(request.uri);
  if (!bytes) co_return failure(kImageNotFound);
  std::optional<SharedImage> image = reader.image_cache()->get(request.uri);
  if (!image) {
    if (const auto at_least = reduced_decode_size(**bytes, request.width, request.height)) {
      auto job = [bytes = std::move(*bytes), at_least = *at_least, width = request.width,
                  height = request.height] {
        return reduced_page(bytes, at_least, width, height);
      };
      auto reduced = co_await spawn_blocking(std::move(job));
      co_return outcome_of(std::move(reduced));
    }
    auto decoded = co_await reader.image_cache()->get_or_decode(request.uri, std::move(*bytes));
    if (!decoded) co_return std::move(decoded.error());
    image = std::move(*decoded);
  }
  auto job = [image = std::move(*image), width = request.width, height = request.height] {
    return Result(textures::decode_fit_color_image(image, width, height));
  };
  auto fitted = co_await spawn_blocking(std::move(job));
  co_return outcome_of(std::move(fitted));
}

Task<Result> page_image(const PageImageRequest& request, const core::state::AppState& app,
                        PageImageAnswer& answer) {
  switch (page_image_way(request.uri, request.upscale)) {
    case PageImageWay::kUpscale:
      co_return co_await upscaled_page(request, app, answer);
    case PageImageWay::kAnimation:
      co_return co_await animated_page(request, app);
    case PageImageWay::kCached:
      break;
  }
  co_return co_await cached_page(request, app);
}

bool ends_with_gif(std::string_view uri) {
  if (uri.size() < kGifSuffix.size()) return false;
  const std::string_view tail = uri.substr(uri.size() - kGifSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kGifSuffix[i]) return false;
  }
  return true;
}

Result backdrop(std::string_view path) {
  if (!textures::has_image_extension(path)) return failure("unsupported image format");
  auto bytes = platform::files::read_whole_file(std::string(path));
  if (!bytes) return std::move(bytes.error());
  auto decoded = infrastructure::image::decode_image(*bytes);
  if (!decoded) return std::move(decoded.error());
  return textures::blurred_backdrop(*decoded);
}

}  // namespace

PageImageWay page_image_way(std::string_view uri,
                            const infrastructure::upscale::UpscaleSettings& upscale) {
  if (upscale.enabled) return PageImageWay::kUpscale;
  return ends_with_gif(uri) ? PageImageWay::kAnimation : PageImageWay::kCached;
}

Task<void> load_page_image_task(PageImageRequest request,
                                std::shared_ptr<const core::state::AppState> app_state,
                                PageImageReply reply) {
  PageImageAnswer answer;
  // Whatever else throws still answers, so that the key does not stay pending for good.
  try {
    answer.result = co_await page_image(request, *app_state, answer);
  } catch (...) {
    answer.result = platform::logging::log_panic(std::current_exception());
  }
  answer.key = std::move(request.key);
  reply(std::move(answer));
}

void page_decode_worker(std::string path, std::string key, PageImageReply reply) {
  std::string_view file = path;
  if (file.starts_with(kLocalFilePrefix)) file.remove_prefix(kLocalFilePrefix.size());
  Result result;
  try {
    result = backdrop(file);
  } catch (...) {
    result = platform::logging::log_panic(std::current_exception());
  }
  reply({std::move(key), std::move(result)});
}

}  // namespace tolvane::ui::reader
