#pragma once

// `AsyncRangeSource`: the blocking `RangeSource` over an asynchronous `RandomAccessSource`, for
// blocking code (archive parsing, decompression, document loading) that reads a remote file.
//
// Each call runs the source's operation on the workers of the runtime that the calling thread
// belongs to and blocks until it completes. Use it only on a blocking-pool thread: on a worker
// thread (where blocking could stall the very workers that must complete the read) and on a
// thread outside any runtime, every call is refused at once with an I/O error of kind Other,
// never a hang.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "domain/vfs/io_error.hpp"
#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/range_source.hpp"

namespace tolvane::domain::vfs {

class AsyncRangeSource final : public RangeSource {
 public:
  explicit AsyncRangeSource(std::shared_ptr<RandomAccessSource> source)
      : source_(std::move(source)) {}

  // The source's `size`, asked once: later calls, on this handle and its clones, give the length
  // the first success gave (a remote source would otherwise pay a round trip for each, and an
  // archive index reads its file as it was when the index was made). A VfsError becomes an I/O
  // error of kind Other holding its display text, and is not kept.
  [[nodiscard]] std::expected<std::uint64_t, IoError> len() const override;
  // The source's `read_range` with the same offsets (a start after the end is refused here);
  // errors as for `len`. Nothing is retried.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_range(
      std::uint64_t start, std::uint64_t end) const override;
  // A new handle on the same source, sharing the known length.
  [[nodiscard]] std::unique_ptr<RangeSource> box_clone() const override;

 private:
  struct KnownLength {
    std::mutex mutex;
    std::optional<std::uint64_t> length;
  };
  AsyncRangeSource(std::shared_ptr<RandomAccessSource> source, std::shared_ptr<KnownLength> known)
      : source_(std::move(source)), known_(std::move(known)) {}

  std::shared_ptr<RandomAccessSource> source_;
  std::shared_ptr<KnownLength> known_ = std::make_shared<KnownLength>();
};

}  // namespace tolvane::domain::vfs
