#pragma once

// The worker thread of one open PDF document ("tolvane-pdf"): it loads the document in the
// engine, answers once whether and how it opened, then serves page-size and render requests one
// at a time in arrival order until every sender of its request channel is gone. The engine's
// document, page and bitmap handles never leave this thread; everything else talks to it only
// through the request channel and one-shot replies.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::infrastructure::pdf {

// The read-ahead window through which the engine reads the document: 4 MiB.
inline constexpr std::size_t PDF_READ_AHEAD = 4194304;

// The failure text when no engine library could be bound.
inline constexpr std::string_view kPdfEngineMissing = "PDF rendering library is missing (pdfium)";

// The most pages a document is listed with: one that has more opens on its first pages, with a
// warning in the log.
inline constexpr std::uint32_t kMaxPdfPages = 100000;

struct PdfLoaded {
  // The candidate that opened the document; none when it opened without a password.
  std::optional<std::string> password_used;
  // At most kMaxPdfPages.
  std::uint32_t page_count = 0;
};

struct PdfOpenError {
  enum class Kind : std::uint8_t {
    // No candidate opened it, and at least one attempt failed for want of the right password.
    PasswordRequired,
    Failed,
  };
  Kind kind = Kind::Failed;
  // The failure's text for Failed ("PDF load: ...", "PDF reader: ...", the missing engine).
  std::string message;

  [[nodiscard]] static PdfOpenError password_required() { return {Kind::PasswordRequired, {}}; }
  [[nodiscard]] static PdfOpenError failed(std::string message) {
    return {Kind::Failed, std::move(message)};
  }
};

using PdfLoadReply = std::expected<PdfLoaded, PdfOpenError>;

// A page's size in points, as the engine reports it.
struct PdfPageSize {
  float width = 0;
  float height = 0;
  friend bool operator==(const PdfPageSize&, const PdfPageSize&) = default;
};

// A request to the worker; each carries its own one-shot reply (a text on failure).
struct PdfRequest {
  // The page rendered with its long side at `target` pixels, as a PNG file.
  struct Render {
    std::uint32_t page = 0;  // 0-based
    std::uint32_t target = 0;
    platform::runtime::OneshotSender<std::expected<std::vector<std::uint8_t>, std::string>> reply;
  };
  // The page's size in points, measured without rendering.
  struct PageSize {
    std::uint32_t page = 0;  // 0-based
    platform::runtime::OneshotSender<std::expected<PdfPageSize, std::string>> reply;
  };

  std::variant<Render, PageSize> message;
};

// The body of a "tolvane-pdf" thread: enters `runtime`'s context (held weakly: the worker never
// keeps the runtime alive, and once it is gone a read of a remote source fails and an idle
// worker ends), runs pdf_worker_loop, leaves the context and returns.
void pdf_worker_main(std::weak_ptr<platform::runtime::Runtime> runtime,
                     platform::runtime::ChannelReceiver<PdfRequest> requests,
                     platform::runtime::OneshotSender<PdfLoadReply> load_reply,
                     std::unique_ptr<domain::vfs::RangeSource> source,
                     std::vector<std::string> candidate_passwords);

// Loads the document (without a password first, then with each candidate in order; one holding
// NUL is skipped, as the engine takes C strings), sends exactly one load reply, then, when it
// loaded, serves requests until the channel is closed and empty. Blocks the calling thread
// throughout; all failures travel in replies.
void pdf_worker_loop(platform::runtime::ChannelReceiver<PdfRequest>& requests,
                     platform::runtime::OneshotSender<PdfLoadReply> load_reply,
                     std::unique_ptr<domain::vfs::RangeSource> source,
                     std::vector<std::string> candidate_passwords);

// The bitmap size of a render: the page w x h points (reported), its long side at `target`
// pixels (a target below 2 read as signed gives 1), each side rounded half away from zero and
// saturated to int32 (NaN gives 0).
struct PdfRenderSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PdfRenderSize&, const PdfRenderSize&) = default;
};
[[nodiscard]] PdfRenderSize pdf_render_size(float page_width, float page_height,
                                            std::uint32_t target) noexcept;

}  // namespace tolvane::infrastructure::pdf
