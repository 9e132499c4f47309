#pragma once

// `GeneralReaderHandles`: the general ZIP reader's (libzip's) opened handles on one archive, kept
// with the archive's index so that a read of an encrypted or unusual entry does not open the
// archive again (and read its central directory again: one more range request, over a network
// share too). Each handle serves one read at a time; at most `kMaxIdle` wait between reads, the
// others are closed as their reads end. Closed with the index.
//
// Safe for concurrent use; never blocks beyond a short lock.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane::infrastructure::vfs {

namespace internal {
class GeneralZipArchive;
}

class GeneralReaderHandles {
 public:
  // As many as the reads that may run at once on one archive.
  static constexpr std::size_t kMaxIdle = 4;

  GeneralReaderHandles();
  ~GeneralReaderHandles();
  GeneralReaderHandles(const GeneralReaderHandles&) = delete;
  GeneralReaderHandles& operator=(const GeneralReaderHandles&) = delete;

  // An idle handle, taken out of the set; null when none waits.
  [[nodiscard]] std::unique_ptr<internal::GeneralZipArchive> take();
  // Keeps `handle` for a later read, or closes it when `kMaxIdle` already wait.
  void give_back(std::unique_ptr<internal::GeneralZipArchive> handle);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<internal::GeneralZipArchive>> idle_;
};

}  // namespace tolvane::infrastructure::vfs
