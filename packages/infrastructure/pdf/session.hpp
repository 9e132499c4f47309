#pragma once

// `PdfSession`: one open PDF document as the asynchronous side sees it: the request channel to
// its "tolvane-pdf" worker thread, the page count the worker reported when it loaded the
// document, and the page sizes already answered. The PDF provider keeps sessions in its cache,
// one per document file, and reaches every page through them.
//
// Any number of tasks may use one session at once; the worker serves their requests one at a
// time. Dropping the last handle closes the channel and detaches the thread, which answers what
// is queued, closes the document and ends. Nothing here logs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "domain/vfs/vfs_cache.hpp"
#include "domain/vfs/vfs_error.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/pdf/worker.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::infrastructure::pdf {

class PdfSession;

// Open documents by the document file's own URI (not its "pdf" root).
using PdfCache = domain::vfs::VfsCache<std::shared_ptr<PdfSession>>;

// Every document weighs 1 MiB of the cache's 8 MiB, so at most eight stay open; each leaves
// 1800 s after it was opened, used or not.
[[nodiscard]] std::shared_ptr<PdfCache> make_pdf_cache();

class PdfSession {
 public:
  // The cached session of the file `uri`, or a new one: the file opened through `registry`,
  // its candidate passwords asked of the registry's resolver under its archive key (the URI's
  // text, credentials included), a worker thread started and its load awaited; the password
  // that opened it is remembered with the resolver, and the session cached. Fails with the
  // registry's error unchanged, Io when no byte source can be made, PasswordRequired (the
  // archive key) when no candidate opens it, or Pdf (no engine, "PDF worker: {}", the worker's
  // load failure, "PDF worker stopped while opening"); a failure caches nothing. A task of a
  // runtime: the resolver and the binding are asked on its blocking pool.
  [[nodiscard]] static platform::runtime::Task<domain::vfs::VfsResult<std::shared_ptr<PdfSession>>>
  open(PdfCache& cache, const domain::vfs::VfsRegistry& registry, domain::vfs::VfsUri uri);

  PdfSession(const PdfSession&) = delete;
  PdfSession& operator=(const PdfSession&) = delete;
  ~PdfSession();

  // The number of pages the worker reported; never changes.
  [[nodiscard]] std::uint32_t page_count() const noexcept { return page_count_; }

  // The 0-based page's size in points, asked of the worker once and then remembered. Pdf with
  // the worker's text, "PDF worker is gone" or "PDF worker dropped the request".
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<PdfPageSize>> page_size(
      std::uint32_t page);

  // The 0-based page rendered with its long side at `target` pixels, as PNG bytes; errors as
  // for page_size. Rendered pages are not kept.
  [[nodiscard]] platform::runtime::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>>
  render_page(std::uint32_t page, std::uint32_t target);

 private:
  PdfSession(platform::runtime::ChannelSender<PdfRequest> requests, std::uint32_t page_count,
             std::thread worker)
      : requests_(std::move(requests)), page_count_(page_count), worker_(std::move(worker)) {}

  platform::runtime::ChannelSender<PdfRequest> requests_;
  const std::uint32_t page_count_;
  std::mutex page_sizes_mutex_;
  std::unordered_map<std::uint32_t, PdfPageSize> page_sizes_;
  std::thread worker_;
};

}  // namespace tolvane::infrastructure::pdf
