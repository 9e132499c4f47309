/*
 * Opens a PDF document on a worker thread of its own and turns page questions into messages to
 * that thread. Opening runs in a fixed order: cache lookup, byte source, passwords and engine
 * binding on the blocking pool, worker start, then a wait for the one-shot load reply; only a
 * successful load produces a session and a cache entry. Afterwards each request carries its own
 * one-shot reply sender through the shared channel, and the calling task awaits the matching
 * receiver. The state that tasks share and change here is the map of known page sizes, guarded by
 * a mutex.
 */
#include "infrastructure/pdf/session.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "domain/vfs/open_range_source.hpp"
#include "infrastructure/pdf/engine.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::infrastructure::pdf {

using domain::vfs::VfsError;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::runtime::Task;

namespace {

constexpr std::uint64_t kPdfCacheWeight = 8388608;
constexpr std::uint32_t kPdfDocumentWeight = 1048576;
constexpr std::chrono::seconds kPdfCacheLifetime{1800};

// What open asks on the blocking pool: the resolver may read a database, the binding may load
// the library or wait for the warm-up thread's binding.
struct Prepared {
  std::vector<std::string> passwords;
  bool engine_available = false;
};

// Two layers of failure are flattened into one Pdf error: an empty optional means the reply sender
// went away unanswered, while an inner error carries the worker's own text.
template <class T>
VfsResult<T> reply_or_gone(std::optional<std::expected<T, std::string>> reply) {
  if (!reply) return std::unexpected(VfsError::pdf("PDF worker dropped the request"));
  if (!*reply) return std::unexpected(VfsError::pdf(std::move(reply->error())));
  return std::move(**reply);
}

}  // namespace

std::shared_ptr<PdfCache> make_pdf_cache() {
  return std::make_shared<PdfCache>(PdfCache::Options{
      .max_weight = kPdfCacheWeight,
      .weigher = [](const std::shared_ptr<PdfSession>&) { return kPdfDocumentWeight; },
      .time_to_live = kPdfCacheLifetime,
  });
}

// `cache` and `registry` are held by reference across every suspension, so both must outlive the
// task.
Task<VfsResult<std::shared_ptr<PdfSession>>> PdfSession::open(
    PdfCache& cache, const domain::vfs::VfsRegistry& registry, VfsUri uri) {
  if (std::optional<std::shared_ptr<PdfSession>> cached = cache.get(uri)) co_return *cached;

  VfsResult<domain::vfs::VfsFile> file = co_await registry.open(uri);
  if (!file) co_return std::unexpected(std::move(file.error()));
  auto source = co_await domain::vfs::open_range_source(std::move(*file));
  if (!source) co_return std::unexpected(std::move(source.error()));
  // A call that succeeds can still yield no source; this stops a null one from reaching the
  // worker.
  if (!source->source) {
    co_return std::unexpected(
        VfsError::io(domain::vfs::IoError::other("missing random-access source")));
  }

  const std::string archive_key = uri.to_string();
  std::shared_ptr<domain::vfs::ArchivePasswordResolver> resolver = registry.password_resolver();
  // The job owns copies of the resolver handle and the key, because it runs on another thread.
  // Binding here keeps a slow library load off the runtime's own threads, and no worker is started
  // when there is no engine.
  auto prepare = [resolver, archive_key] {
    Prepared prepared;
    if (resolver) prepared.passwords = resolver->candidate_passwords(archive_key);
    prepared.engine_available = bind_pdfium() != nullptr;
    return prepared;
  };
  auto prepared = co_await platform::runtime::spawn_blocking(std::move(prepare));
  if (!prepared)
    co_return std::unexpected(VfsError::pdf("PDF worker: " + prepared.error().message));
  if (!prepared->engine_available) {
    co_return std::unexpected(VfsError::pdf(std::string(kPdfEngineMissing)));
  }

  platform::runtime::Runtime* runtime = platform::runtime::Runtime::current();
  // The worker gets a weak handle so that an open document does not keep the runtime alive; it is
  // empty when the task runs outside a runtime.
  std::weak_ptr<platform::runtime::Runtime> weak_runtime =
      runtime == nullptr ? std::weak_ptr<platform::runtime::Runtime>() : runtime->weak_from_this();
  auto [requests, receiver] = platform::runtime::make_channel<PdfRequest>();
  auto [load_sender, load_receiver] = platform::runtime::make_oneshot<PdfLoadReply>();
  std::thread worker;
  // The thread constructor reports exhausted system resources by throwing std::system_error, which
  // becomes an ordinary error result here.
  try {
    worker = platform::threads::start_thread(
        "tolvane-pdf",
        [weak_runtime, receiver = std::move(receiver), load_sender = std::move(load_sender),
         source = std::move(source->source), passwords = std::move(prepared->passwords)]() mutable {
          pdf_worker_main(weak_runtime, std::move(receiver), std::move(load_sender),
                          std::move(source), std::move(passwords));
        });
  } catch (const std::system_error& error) {
    co_return std::unexpected(VfsError::pdf(fmt::format("PDF worker: {}", error.what())));
  }

  // Empty when the worker dropped its sender without a reply; otherwise the reply holds either the
  // loaded document's facts or the reason for failure. Both failures must detach the thread, since
  // destroying a joinable std::thread terminates the process.
  std::optional<PdfLoadReply> loaded = co_await load_receiver.receive();
  if (!loaded || !*loaded) {
    // The thread ends by itself: it has nothing more to do.
    worker.detach();
    if (!loaded) co_return std::unexpected(VfsError::pdf("PDF worker stopped while opening"));
    if (loaded->error().kind == PdfOpenError::Kind::PasswordRequired) {
      co_return std::unexpected(VfsError::password_required(archive_key));
    }
    co_return std::unexpected(VfsError::pdf(std::move(loaded->error().message)));
  }

  // Runs only when a password was needed and a resolver exists. The job's result is discarded, so
  // a failure to store the password does not fail an open that has already succeeded.
  if ((*loaded)->password_used && resolver) {
    auto remember = [resolver, archive_key, password = *(*loaded)->password_used] {
      resolver->remember_password(archive_key, password);
    };
    (void)co_await platform::runtime::spawn_blocking(std::move(remember));
  }
  // The constructor is private, which rules out std::make_shared. From here on the session owns
  // the request sender and the thread.
  std::shared_ptr<PdfSession> session(
      new PdfSession(std::move(requests), (*loaded)->page_count, std::move(worker)));
  // `uri` is moved only now, after its last other use. Cache and caller share ownership, so an
  // evicted session lives on while someone still holds it.
  cache.insert(std::move(uri), session);
  co_return session;
}

PdfSession::~PdfSession() {
  // Closing the channel first lets the worker answer what is queued and end.
  requests_ = platform::runtime::ChannelSender<PdfRequest>(nullptr);
  // Detaching rather than joining keeps the destructor from waiting for a render in progress.
  if (worker_.joinable()) worker_.detach();
}

// The task reaches the session through a bare `this` and touches the map again after the reply, so
// the caller must keep its handle until the task ends.
Task<VfsResult<PdfPageSize>> PdfSession::page_size(std::uint32_t page) {
  {
    // The lock is released before the await, since holding it there would block other tasks for
    // the whole round trip. Two tasks may therefore both miss and ask for the same page; the
    // second answer overwrites the first.
    std::lock_guard lock(page_sizes_mutex_);
    if (auto known = page_sizes_.find(page); known != page_sizes_.end()) co_return known->second;
  }
  auto [reply, answer] = platform::runtime::make_oneshot<std::expected<PdfPageSize, std::string>>();
  if (!requests_.send(PdfRequest{PdfRequest::PageSize{page, std::move(reply)}})) {
    co_return std::unexpected(VfsError::pdf("PDF worker is gone"));
  }
  VfsResult<PdfPageSize> size = reply_or_gone(co_await answer.receive());
  // Failures are not stored, so a later call asks the worker again.
  if (size) {
    std::lock_guard lock(page_sizes_mutex_);
    page_sizes_[page] = *size;
  }
  co_return size;
}

// Takes no lock: concurrent calls meet only in the channel, and `requests_` is replaced nowhere
// but in the destructor. The page number is not compared with the page count here; it goes to the
// worker as given.
Task<VfsResult<std::vector<std::uint8_t>>> PdfSession::render_page(std::uint32_t page,
                                                                   std::uint32_t target) {
  auto [reply, answer] =
      platform::runtime::make_oneshot<std::expected<std::vector<std::uint8_t>, std::string>>();
  if (!requests_.send(PdfRequest{PdfRequest::Render{page, target, std::move(reply)}})) {
    co_return std::unexpected(VfsError::pdf("PDF worker is gone"));
  }
  co_return reply_or_gone(co_await answer.receive());
}

}  // namespace tolvane::infrastructure::pdf
