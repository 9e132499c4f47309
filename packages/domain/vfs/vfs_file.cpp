/*
 * Turns a file handle in one of four forms (mapped window, shared bytes, stream, random-access
 * source) into a length, a random-access source or one vector of all its bytes. The memory forms
 * answer directly, a source is asked for its size and then for that whole range, and a stream is
 * read step by step under its lock.
 */
#include "domain/vfs/vfs_file.hpp"

#include <algorithm>
#include <limits>

namespace tolvane::domain::vfs {
namespace {

// Stream reads are asked in steps of this size, so that an unknown length never makes one huge
// allocation up front.
constexpr std::uint64_t kStreamStep = 256 * 1024;

// Joins several lambdas into one callable, so that `std::visit` picks the branch by the form's
// type; a form that no lambda accepts fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// clang before 17 deduces aggregate templates only with a guide (the fuzz build uses clang 16).
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Only the display text survives: the kind and cause are dropped, and so is the inner kind of an
// `Io` error.
IoError vfs_to_io(const VfsError& error) {
  return IoError::other("vfs error: " + error.to_string());
}

// The handle is taken by value so that the coroutine itself keeps the source alive across both
// awaits.
Task<std::expected<std::vector<std::uint8_t>, IoError>> read_source_whole(
    std::shared_ptr<RandomAccessSource> source) {
  auto size = co_await source->size();
  if (!size) co_return std::unexpected(vfs_to_io(size.error()));
  auto bytes = co_await source->read_range(0, *size);
  if (!bytes) co_return std::unexpected(vfs_to_io(bytes.error()));
  co_return std::move(*bytes);
}

}  // namespace

VfsFile VfsFile::from_vec(std::vector<std::uint8_t> bytes) {
  return VfsFile(Bytes{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))});
}

std::optional<std::uint64_t> VfsFile::known_len() const {
  return std::visit(
      Overloaded{
          [](const Mmap& mmap) -> std::optional<std::uint64_t> { return mmap.window.len(); },
          [](const Bytes& bytes) -> std::optional<std::uint64_t> {
            return bytes.data ? bytes.data->size() : 0;
          },
          [](const Stream&) -> std::optional<std::uint64_t> { return std::nullopt; },
          [](const RandomAccess&) -> std::optional<std::uint64_t> { return std::nullopt; },
      },
      form_);
}

std::expected<std::shared_ptr<RandomAccessSource>, VfsError> VfsFile::into_random_access() && {
  using Result = std::expected<std::shared_ptr<RandomAccessSource>, VfsError>;
  // Moving the form into a local lets the lambdas move the handles out. The file gives up its
  // content even when a stream is refused.
  Form form = std::move(form_);
  return std::visit(
      Overloaded{
          [](Mmap& mmap) -> Result { return std::make_shared<MmapSource>(std::move(mmap.window)); },
          [](Bytes& bytes) -> Result {
            return std::make_shared<BytesSource>(std::move(bytes.data));
          },
          [](Stream&) -> Result {
            return std::unexpected(VfsError::random_access_not_supported(
                "stream-backed VfsFile cannot be used as random access source"));
          },
          [](RandomAccess& random) -> Result { return std::move(random.source); },
      },
      form);
}

Task<std::expected<std::vector<std::uint8_t>, IoError>> VfsFile::read_all(VfsFile file) {
  using Result = std::expected<std::vector<std::uint8_t>, IoError>;
  if (auto* mmap = std::get_if<Mmap>(&file.form_)) {
    co_return mmap->window.read_range(0, mmap->window.len());
  }
  if (auto* bytes = std::get_if<Bytes>(&file.form_)) {
    // Copies the buffer, since it is const and other handles may share it.
    co_return bytes->data ? Result(*bytes->data) : Result(std::vector<std::uint8_t>{});
  }
  if (auto* stream = std::get_if<Stream>(&file.form_)) {
    co_return co_await read_stream_up_to(std::move(stream->stream),
                                         std::numeric_limits<std::uint64_t>::max());
  }
  co_return co_await read_source_whole(std::move(std::get<RandomAccess>(file.form_).source));
}

Task<std::expected<std::vector<std::uint8_t>, IoError>> read_stream_up_to(
    std::shared_ptr<LockedStream> stream, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  // Held until the function returns, so that no other holder of the lock takes bytes between two
  // steps.
  const LockedStream::Guard guard = co_await stream->lock();
  while (bytes.size() < limit) {
    const std::size_t had = bytes.size();
    // A limit of 300 KiB asks for at most 262144 bytes first and, if that step was filled, for
    // 45056 next.
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamStep, limit - had));
    bytes.resize(had + step);
    auto read = co_await guard.reader().read(std::span(bytes).subspan(had, step));
    if (!read) co_return std::unexpected(std::move(read.error()));
    // Cuts the unfilled tail off again, so `bytes` holds only what was read before the next step
    // appends to it.
    bytes.resize(had + std::min(*read, step));
    // Only a read of 0 bytes means the end; a short one leads to another step. Reads of 60, 40 and
    // 0 give 100 bytes.
    if (*read == 0) break;
  }
  co_return bytes;
}

}  // namespace tolvane::domain::vfs
