/*
 * Loads archives from the build's fixture directory into shared memory and serves them through a
 * range source that logs what a reader asks of it. A test makes a source from a fixture's name or
 * from bytes it already holds, passes it or a clone to the code it exercises, then looks at the
 * logged ranges and the byte total. Clones share both the bytes and the log, so reads through a
 * clone are counted as well.
 */
#pragma once

// The archives made by tests/fixtures/zip/make_zip_fixtures.py at build time, and a range
// source over them that records every request.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/shared_bytes.hpp"
#include "domain/vfs/vfs_error.hpp"

namespace tolvane::infrastructure::vfs::testing {

inline std::filesystem::path zip_fixture_path(const std::string& name) {
  return std::filesystem::path(TOLVANE_ZIP_FIXTURES_DIR) / name;
}

inline domain::vfs::SharedBytes load_zip_fixture(const std::string& name) {
  std::ifstream in(zip_fixture_path(name), std::ios::binary);
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A missing file fails
  // the test but still gives an empty buffer.
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
}

// A read that must fail: the entry of a fixture, the cap, and the error's kind and text.
struct BadRead {
  const char* fixture;
  const char* entry;
  std::optional<std::uint64_t> cap;
  domain::vfs::VfsErrorKind kind;
  const char* display;
};

struct Request {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t returned = 0;
};

// Serves a fixture's bytes like `BytesRangeSource` and records each range request.
class CountingSource final : public domain::vfs::RangeSource {
 public:
  explicit CountingSource(domain::vfs::SharedBytes bytes)
      : bytes_(std::move(bytes)), log_(std::make_shared<Log>()) {}
  explicit CountingSource(const std::string& fixture) : CountingSource(load_zip_fixture(fixture)) {}

  [[nodiscard]] std::expected<std::uint64_t, domain::vfs::IoError> len() const override {
    return bytes_->size();
  }

  [[nodiscard]] std::expected<std::vector<std::uint8_t>, domain::vfs::IoError> read_range(
      std::uint64_t start, std::uint64_t end) const override {
    auto result = domain::vfs::read_shared_bytes_range(bytes_, start, end);
    // The read itself runs outside the lock, so parallel readers only wait for each other to
    // append. A failed read is logged too, with 0 bytes returned.
    std::lock_guard lock(log_->mutex);
    log_->requests.push_back({start, end, result ? result->size() : 0});
    return result;
  }

  [[nodiscard]] std::unique_ptr<domain::vfs::RangeSource> box_clone() const override {
    return std::make_unique<CountingSource>(*this);
  }

  [[nodiscard]] std::vector<Request> requests() const {
    std::lock_guard lock(log_->mutex);
    return log_->requests;
  }
  [[nodiscard]] std::uint64_t bytes_returned() const {
    std::uint64_t total = 0;
    // Counts what was handed out, not what was asked for, and counts repeats: two reads of the
    // same 10 bytes give 20.
    for (const Request& r : requests()) total += r.returned;
    return total;
  }
  // Clears the log for all clones at once, so a test can count only the reads that follow.
  void clear() {
    std::lock_guard lock(log_->mutex);
    log_->requests.clear();
  }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return *bytes_; }

 private:
  // Held by shared pointer because a mutex cannot be copied: as a direct member it would stop the
  // copy in `box_clone` from compiling.
  struct Log {
    std::mutex mutex;
    std::vector<Request> requests;
  };
  domain::vfs::SharedBytes bytes_;
  std::shared_ptr<Log> log_;
};

}  // namespace tolvane::infrastructure::vfs::testing
