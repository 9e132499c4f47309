/*
 * Runs one PDF document from opening to closing on a single thread. pdf_worker_loop binds the
 * engine, has load_document try the passwords, reports the outcome, then answers requests through
 * render_page and page_size, which both get their page from load_page. The engine pulls file bytes
 * through read_block, so the reader lives inside OpenDocument for as long as the document does.
 * Owning wrappers release the engine's handles, and errors travel as expected values into a reply.
 */
#include "infrastructure/pdf/worker.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "domain/vfs/random_access_reader.hpp"
#include "infrastructure/image/png_encoder.hpp"
#include "infrastructure/pdf/engine.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::pdf {

using domain::vfs::RandomAccessReader;
using domain::vfs::RangeSource;
using domain::vfs::SeekFrom;
using platform::runtime::ChannelReceiver;
using platform::runtime::OneshotSender;

namespace {

using RenderResult = std::expected<std::vector<std::uint8_t>, std::string>;
using SizeResult = std::expected<PdfPageSize, std::string>;

// Annotations drawn, bytes in R, G, B, A order.
constexpr int kRenderFlags = FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER;
constexpr FPDF_DWORD kOpaqueWhite = 0xFFFFFFFF;
// Rendered pages favour speed: zlib level 1, no row filtering.
constexpr image::PngOptions kPagePng{1, image::PngRowFilter::None};

// Casting NaN or an out-of-range float to an integer is undefined in C++, so those cases are
// answered first. The upper test is >= because a float can hold 2147483648 but not the int32
// maximum, 2147483647; the lower bound, -2147483648, is itself a valid result.
std::int32_t saturate_to_int32(float value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// The engine's block-read callback: fills the whole block from the reader or answers 0. The
// engine takes any other answer as a filled block, so a short read must not pass as one, and no
// exception may cross into it.
int read_block(void* param, unsigned long position, unsigned char* out,
               unsigned long size) noexcept {
  try {
    auto* reader = static_cast<RandomAccessReader*>(param);
    reader->seek(SeekFrom::start(position));
    std::size_t filled = 0;
    // A read may return fewer bytes than asked, so the rest is requested until the block is full;
    // an error or a zero-byte read before that fails the whole block.
    while (filled < size) {
      auto got = reader->read(std::span<std::uint8_t>(out + filled, size - filled));
      if (!got || *got == 0) return 0;
      filled += *got;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// A loaded document and what it needs while open: the reader the engine reads it through and
// the form-fill environment, whose callback record the engine may keep using.
class OpenDocument {
 public:
  OpenDocument(const PdfEngine& engine, FPDF_DOCUMENT document,
               std::unique_ptr<RandomAccessReader> reader)
      : engine_(engine), document_(document), reader_(std::move(reader)) {
    form_info_->version = 2;
    FPDF_FORMHANDLE form = engine_.FPDFDOC_InitFormFillEnvironment(document_, form_info_.get());
    // The environment is kept only for a document that has a form. Otherwise it is ended at once
    // and form_ stays null, which tells render_page to skip the form drawing.
    if (form != nullptr && engine_.FPDF_GetFormType(document_) != FORMTYPE_NONE) {
      form_ = form;
    } else if (form != nullptr) {
      engine_.FPDFDOC_ExitFormFillEnvironment(form);
    }
  }
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;
  // The form environment refers to the document, so it ends before the document closes. Members
  // are destroyed after this body, so the reader and the callback record still exist during both
  // calls.
  ~OpenDocument() {
    if (form_ != nullptr) engine_.FPDFDOC_ExitFormFillEnvironment(form_);
    engine_.FPDF_CloseDocument(document_);
  }

  [[nodiscard]] const PdfEngine& engine() const { return engine_; }
  [[nodiscard]] FPDF_DOCUMENT document() const { return document_; }
  [[nodiscard]] FPDF_FORMHANDLE form() const { return form_; }

 private:
  const PdfEngine& engine_;
  FPDF_DOCUMENT document_;
  std::unique_ptr<RandomAccessReader> reader_;
  // make_unique zero-fills the record, so the callbacks stay null; the constructor sets nothing
  // but the version.
  std::unique_ptr<FPDF_FORMFILLINFO> form_info_ = std::make_unique<FPDF_FORMFILLINFO>();
  FPDF_FORMHANDLE form_ = nullptr;
};

// One page, closed when it goes.
class PageHandle {
 public:
  PageHandle(const PdfEngine& engine, FPDF_PAGE page) : engine_(engine), page_(page) {}
  PageHandle(const PageHandle&) = delete;
  PageHandle& operator=(const PageHandle&) = delete;
  ~PageHandle() { engine_.FPDF_ClosePage(page_); }
  [[nodiscard]] FPDF_PAGE get() const { return page_; }

 private:
  const PdfEngine& engine_;
  FPDF_PAGE page_;
};

// Cannot be copied or moved, so its bitmap is destroyed exactly once, on whichever path
// render_page returns.
class BitmapHandle {
 public:
  BitmapHandle(const PdfEngine& engine, FPDF_BITMAP bitmap) : engine_(engine), bitmap_(bitmap) {}
  BitmapHandle(const BitmapHandle&) = delete;
  BitmapHandle& operator=(const BitmapHandle&) = delete;
  ~BitmapHandle() { engine_.FPDFBitmap_Destroy(bitmap_); }
  [[nodiscard]] FPDF_BITMAP get() const { return bitmap_; }

 private:
  const PdfEngine& engine_;
  FPDF_BITMAP bitmap_;
};

// The page by 0-based number, or the request's error text.
std::expected<std::unique_ptr<PageHandle>, std::string> load_page(const OpenDocument& open,
                                                                  std::uint32_t page) {
  // The engine takes the page number as an int; a larger value would not survive the cast below.
  if (page > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(fmt::format("page index {}", page));
  }
  const PdfEngine& engine = open.engine();
  const int count = engine.FPDF_GetPageCount(open.document());
  // Compared as signed 64-bit values, so a negative engine count also ends here and is reported as
  // 0 pages. Numbering starts at 0: page 3 of a 3-page document is refused.
  if (static_cast<std::int64_t>(page) >= count) {
    return std::unexpected(
        fmt::format("PDF page {}: out of range ({} pages)", page, count < 0 ? 0 : count));
  }
  FPDF_PAGE loaded = engine.FPDF_LoadPage(open.document(), static_cast<int>(page));
  if (loaded == nullptr) {
    return std::unexpected(fmt::format("PDF page {}: the engine could not load it", page));
  }
  return std::make_unique<PageHandle>(engine, loaded);
}

SizeResult page_size(const OpenDocument& open, std::uint32_t page) {
  auto loaded = load_page(open, page);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const PdfEngine& engine = open.engine();
  return PdfPageSize{engine.FPDF_GetPageWidthF((*loaded)->get()),
                     engine.FPDF_GetPageHeightF((*loaded)->get())};
}

// The bitmap's pixels read back row by row (by its stride) as tight RGBA rows, then encoded.
RenderResult encode_bitmap(const PdfEngine& engine, FPDF_BITMAP bitmap) {
  const int width = engine.FPDFBitmap_GetWidth(bitmap);
  if (width < 0) return std::unexpected(std::string("render width"));
  const int height = engine.FPDFBitmap_GetHeight(bitmap);
  if (height < 0) return std::unexpected(std::string("render height"));
  const int format = engine.FPDFBitmap_GetFormat(bitmap);
  if (format != FPDFBitmap_BGRA) {
    return std::unexpected(fmt::format("PDF render: unexpected bitmap format {}", format));
  }
  const auto* buffer = static_cast<const std::uint8_t*>(engine.FPDFBitmap_GetBuffer(bitmap));
  const int stride = engine.FPDFBitmap_GetStride(bitmap);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  // A stride may exceed the row length but not fall below it, or a row's copy would run into the
  // next row. A bitmap of zero height passes without a buffer, as no row is read.
  if (height > 0 &&
      (buffer == nullptr || stride < 0 || static_cast<std::size_t>(stride) < row_bytes)) {
    return std::unexpected(fmt::format("PDF render: unreadable bitmap (stride {})", stride));
  }
  std::span<const std::uint8_t> pixels(buffer, row_bytes * static_cast<std::size_t>(height));
  std::vector<std::uint8_t> packed;
  // Padded rows are packed, tight ones are encoded in place. At width 3, row_bytes is 12; with a
  // stride of 16 the last 4 bytes of each row are dropped. The span points into packed or into the
  // engine's buffer, so both must last until the encoding is done.
  if (height > 0 && static_cast<std::size_t>(stride) != row_bytes) {
    packed.resize(row_bytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      std::memcpy(packed.data() + row_bytes * y, buffer + static_cast<std::size_t>(stride) * y,
                  row_bytes);
    }
    pixels = packed;
  }
  auto encoded = image::encode_png_rgba(pixels, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height), kPagePng);
  if (!encoded) return std::unexpected("PDF encode: " + encoded.error());
  return std::move(*encoded);
}

// Draws in layers: white, the page, then any form fields on top. The bitmap wrapper is declared
// after the page's, so the bitmap is destroyed before the page closes. The result is a separate
// vector that needs neither.
RenderResult render_page(const OpenDocument& open, std::uint32_t page, std::uint32_t target) {
  auto loaded = load_page(open, page);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const PdfEngine& engine = open.engine();
  FPDF_PAGE handle = (*loaded)->get();
  const PdfRenderSize size = pdf_render_size(engine.FPDF_GetPageWidthF(handle),
                                             engine.FPDF_GetPageHeightF(handle), target);
  FPDF_BITMAP made =
      engine.FPDFBitmap_CreateEx(size.width, size.height, FPDFBitmap_BGRA, nullptr, 0);
  if (made == nullptr) {
    return std::unexpected(fmt::format("PDF render: the engine could not make a {}x{} bitmap",
                                       size.width, size.height));
  }
  BitmapHandle bitmap(engine, made);
  (void)engine.FPDFBitmap_FillRect(made, 0, 0, size.width, size.height, kOpaqueWhite);
  engine.FPDF_RenderPageBitmap(made, handle, 0, 0, size.width, size.height, 0, kRenderFlags);
  // Uses the page's flags, so the fields get the same byte order as the pixels beneath them.
  if (open.form() != nullptr) {
    engine.FPDF_FFLDraw(open.form(), made, handle, 0, 0, size.width, size.height, 0, kRenderFlags);
  }
  return encode_bitmap(engine, made);
}

// The document loaded with the first candidate that opens it, or the load reply's error.
std::expected<std::pair<std::unique_ptr<OpenDocument>, std::optional<std::string>>, PdfOpenError>
load_document(const PdfEngine& engine, const RangeSource& source,
              const std::vector<std::string>& candidate_passwords) {
  // The attempt without a password comes first, so an unprotected document reports no password
  // used even when candidates were given.
  std::vector<std::optional<std::string>> candidates{std::nullopt};
  for (const std::string& password : candidate_passwords) {
    if (password.find('\0') == std::string::npos) candidates.emplace_back(password);
  }
  bool password_needed = false;
  for (const std::optional<std::string>& candidate : candidates) {
    auto length = source.len();
    if (!length)
      return std::unexpected(PdfOpenError::failed("PDF reader: " + length.error().message));
    // Each attempt reads through a new reader over its own clone of the source; a failed attempt's
    // reader is destroyed with the iteration.
    auto reader = std::make_unique<RandomAccessReader>(
        std::shared_ptr<const RangeSource>(source.box_clone()), *length, PDF_READ_AHEAD);
    // This record may go once the load call returns, but the reader it points to must outlive the
    // document. Moving the unique_ptr into OpenDocument leaves the reader's address unchanged.
    FPDF_FILEACCESS access{static_cast<unsigned long>(*length), &read_block, reader.get()};
    FPDF_DOCUMENT document =
        engine.FPDF_LoadCustomDocument(&access, candidate ? candidate->c_str() : "");
    if (document != nullptr) {
      return std::pair(std::make_unique<OpenDocument>(engine, document, std::move(reader)),
                       candidate);
    }
    const unsigned long error = engine.FPDF_GetLastError();
    // Another candidate can only help against a password error; any other error ends the search at
    // once.
    if (error != FPDF_ERR_PASSWORD) {
      return std::unexpected(
          PdfOpenError::failed(fmt::format("PDF load: {}", PdfEngine::error_text(error))));
    }
    password_needed = true;
  }
  if (password_needed) return std::unexpected(PdfOpenError::password_required());
  return std::unexpected(PdfOpenError::failed("PDF load: no candidate tried"));
}

}  // namespace

// Settles the whole-pixel width first, then scales both sides by one factor derived from it. A 595
// x 842 page at target 1000 gives 595 * 1000 / 842 = 706.7, rounded to 707; the height is then 842
// * 707 / 595 = 1000.49, rounded to 1000.
PdfRenderSize pdf_render_size(float page_width, float page_height, std::uint32_t target) noexcept {
  const float w = page_width < 1.0f ? 1.0f : page_width;
  const float h = page_height < 1.0f ? 1.0f : page_height;
  // Read as signed, 0, 1 and values from 2147483648 up all become 1, and whatever remains fits an
  // int32.
  const std::uint32_t t = static_cast<std::int32_t>(target) < 2 ? 1 : target;
  std::int32_t wanted_width = 0;
  if (w >= h) {
    wanted_width = static_cast<std::int32_t>(t);
  } else {
    float width = std::round(w * static_cast<float>(t) / h);
    // A very narrow page could round to 0, which would make the scale, and with it both sides, 0.
    if (width < 1.0f) width = 1.0f;
    wanted_width = saturate_to_int32(width);
  }
  const float scale = static_cast<float>(wanted_width) / page_width;
  return {saturate_to_int32(std::round(page_width * scale)),
          saturate_to_int32(std::round(page_height * scale))};
}

void pdf_worker_loop(ChannelReceiver<PdfRequest>& requests, OneshotSender<PdfLoadReply> load_reply,
                     std::unique_ptr<RangeSource> source,
                     std::vector<std::string> candidate_passwords) {
  const PdfEngine* engine = bind_pdfium();
  if (engine == nullptr) {
    load_reply.send(std::unexpected(PdfOpenError::failed(std::string(kPdfEngineMissing))));
    return;
  }
  auto loaded = load_document(*engine, *source, candidate_passwords);
  // Not needed past the load; the candidate that opened the document travels on in loaded->second.
  candidate_passwords.clear();
  if (!loaded) {
    load_reply.send(std::unexpected(std::move(loaded.error())));
    return;
  }
  std::unique_ptr<OpenDocument> open = std::move(loaded->first);
  const int count = engine->FPDF_GetPageCount(open->document());
  std::uint32_t listed = count < 0 ? 0u : static_cast<std::uint32_t>(count);
  if (listed > kMaxPdfPages) {
    platform::logging::log_warn("tolvane_infrastructure::pdf::worker",
                                "PDF has {} pages; only the first {} are listed", listed,
                                kMaxPdfPages);
    // Caps the reported number only: load_page checks against the engine's own count.
    listed = kMaxPdfPages;
  }
  PdfLoaded reply{std::move(loaded->second), listed};
  // A reply that cannot be delivered ends the worker here, and the document closes as `open` is
  // destroyed.
  if (!load_reply.send(std::move(reply))) return;

  // An empty result from wait ends the loop. By the time a reply is sent, the page and bitmap used
  // for it have been released.
  while (std::optional<PdfRequest> request = requests.wait()) {
    if (auto* render = std::get_if<PdfRequest::Render>(&request->message)) {
      render->reply.send(render_page(*open, render->page, render->target));
    } else if (auto* size = std::get_if<PdfRequest::PageSize>(&request->message)) {
      size->reply.send(page_size(*open, size->page));
    }
  }
}

void pdf_worker_main(std::weak_ptr<platform::runtime::Runtime> runtime,
                     ChannelReceiver<PdfRequest> requests, OneshotSender<PdfLoadReply> load_reply,
                     std::unique_ptr<RangeSource> source,
                     std::vector<std::string> candidate_passwords) {
  // Without a context (the runtime already gone) reads of a remote source fail cleanly.
  auto context = platform::runtime::RuntimeContextGuard::enter(std::move(runtime));
  // The context guard is a local of this function, so it covers the whole loop, including the
  // reads the engine makes through read_block.
  pdf_worker_loop(requests, std::move(load_reply), std::move(source),
                  std::move(candidate_passwords));
}

}  // namespace tolvane::infrastructure::pdf
