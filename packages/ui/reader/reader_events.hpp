#pragma once

// The messages through which a reader's background tasks answer its view, and what every such
// task is handed instead of the view: shared handles, the sending end of the view's channel and
// a way to ask for a frame.
//
// Tasks never touch the view. Each sends one `ReaderEvent` and then asks for a repaint of the
// main window, whose frame drains the channel (`ReaderView::update`). A send fails only once the
// reader is gone, and the task then drops its answer. Answers may arrive in any order: layouts
// and margin preloads carry the generation and the chapter they were asked for, page images the
// texture key they were made under (page_texture_key.hpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/services/comic_unavailable.hpp"
#include "core/services/reader_service.hpp"
#include "core/services/upscale_service.hpp"
#include "core/state/app_state.hpp"
#include "infrastructure/layout/book_layout.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/textures/color_image.hpp"
#include "ui/textures/texture_cache.hpp"

namespace tolvane::ui::reader {

using infrastructure::layout::PageEntry;

// A still page, ready for upload.
struct PageImage {
  textures::ColorImage image;
};
// The frames of an animated GIF page with their delays.
struct PageFrames {
  std::vector<textures::AnimationFrame> frames;
};
// Why a page could not be loaded; logged by the view, which then leaves the key alone.
struct PageImageError {
  std::string message;
};
using PageImageResult = std::variant<PageImage, PageFrames, PageImageError>;

// The chapter names in the reading service's order ([""] when the comic cannot be resolved).
// `unavailable` is set when listing them failed outright (it threw): no layout is asked for.
struct ChaptersLoaded {
  std::vector<std::string> chapters;
  std::optional<core::services::ComicUnavailable> unavailable = std::nullopt;
};
// The pages of `chapter` as asked for under `generation`; without pages, `unavailable` says why
// when a failure was the cause.
struct LayoutLoaded {
  std::uint64_t generation = 0;
  std::string chapter;
  std::vector<PageEntry> pages;
  std::optional<core::services::ComicUnavailable> unavailable = std::nullopt;
};
// A page image (or the blurred backdrop) made under texture key `key`.
struct ImageDecoded {
  std::string key;
  PageImageResult result;
  // Why an upscaled page's picture is the plain page (the upscale way only).
  std::optional<core::services::UpscaleFailure> upscale_failure = std::nullopt;
  // The request was stopped: nothing to keep, the key is free to be asked again.
  bool stopped = false;
};
// The blank margins of the pages around the one shown, as measured for `generation` in `chapter`.
struct PreloadDone {
  std::uint64_t generation = 0;
  std::string chapter;
  std::vector<core::services::PageMargins> margins;
};
// The comic's bookmarks changed: the view reads those of its chapter again.
struct BookmarksChanged {};
// A text for the reader notice.
struct Notice {
  std::string text;
};

// In this order; the index is the event's number.
using ReaderEvent =
    std::variant<ChaptersLoaded, LayoutLoaded, ImageDecoded, PreloadDone, BookmarksChanged, Notice>;
using ReaderEventSender = platform::runtime::ChannelSender<ReaderEvent>;
using ReaderEventReceiver = platform::runtime::ChannelReceiver<ReaderEvent>;

// How a reader and its tasks ask for frames. The window runner's repaint handle in the program
// (`reader_repaint`); counters in tests. Copyable; every member may be called from any thread.
struct ReaderRepaint {
  // A frame of the main window now: the frame that drains the reader's channel.
  std::function<void()> now;
  // A frame of the main window once the delay has passed.
  std::function<void(std::chrono::steady_clock::duration)> after;
  // A frame of window `window` now (a reader's own window, or the main one when embedded).
  std::function<void(std::uint64_t window)> of;
  // A frame of window `window` once the delay has passed.
  std::function<void(std::uint64_t window, std::chrono::steady_clock::duration)> of_after;
};

// What a task of the reader gets in place of the view: copies of the shared handles and the
// sending end of the view's channel; its `repaint.now` asks for a frame of the window the reader
// draws in. `sleep_for` is the runtime's in the program, a gate in tests.
struct ReaderTaskContext {
  std::shared_ptr<core::state::AppState> app_state;
  std::shared_ptr<platform::runtime::Runtime> runtime;
  ReaderEventSender events;
  ReaderRepaint repaint;
  std::function<platform::runtime::Task<void>(std::chrono::steady_clock::duration)> sleep_for;

  // Sends `event` and asks for the frame that takes it in; a reader that is gone drops it.
  void answer(ReaderEvent event) {
    (void)events.send(std::move(event));
    if (repaint.now) repaint.now();
  }
};

}  // namespace tolvane::ui::reader
