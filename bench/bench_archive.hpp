#pragma once

// For the benchmarks that measure against reading an archive's members straight from memory: the
// archive's bytes as an in-memory source and its central directory, read once.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "infrastructure/vfs/zip_archive.hpp"

namespace tolvane::bench {

struct ArchiveInMemory {
  domain::vfs::BytesRangeSource source;
  std::vector<infrastructure::vfs::ArchiveEntry> entries;
};

// The archive at `path` in memory with its entries; nothing when it is missing, does not read or
// has no entries (the fixtures were not built).
inline std::optional<ArchiveInMemory> archive_in_memory(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                 std::istreambuf_iterator<char>());
  domain::vfs::BytesRangeSource source(std::move(bytes));
  auto entries = infrastructure::vfs::read_central_directory(source, "bench");
  if (!entries || entries->empty()) return std::nullopt;
  return ArchiveInMemory{std::move(source), std::move(*entries)};
}

}  // namespace tolvane::bench
