/*
 * Reads the system's machine id from the first candidate file whose content has the exact form,
 * collecting a reason for each file passed over. machine_id() only supplies the standard paths, so
 * every check sits in read_machine_id().
 */
#include "platform/machine/machine_id.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <fmt/std.h>

namespace tolvane::platform::machine {
namespace {

constexpr std::size_t kMachineIdLength = 32;
// Enough for the id and its line break; a larger file is not a machine id.
constexpr std::streamsize kReadLimit = 256;

bool valid_id(std::string_view text) {
  return text.size() == kMachineIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::expected<std::string, std::string> read_machine_id(
    std::span<const std::filesystem::path> candidates) {
  std::vector<std::string> reasons;
  for (const auto& path : candidates) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      reasons.push_back(fmt::format("{} cannot be read", path));
      continue;
    }
    std::string text(static_cast<std::size_t>(kReadLimit), '\0');
    file.read(text.data(), kReadLimit);
    // A file shorter than the limit ends the read with the stream's fail bit set, which is
    // expected here; gcount() still gives the bytes read, 33 for an id with its line break.
    text.resize(static_cast<std::size_t>(file.gcount()));
    // Only one break is dropped: an id followed by "\r\n" keeps 33 characters and is refused.
    if (text.ends_with('\n')) text.pop_back();
    if (!valid_id(text)) {
      reasons.push_back(fmt::format("{} holds no machine id", path));
      continue;
    }
    return text;
  }
  // Reached with no reasons only when the candidate list was empty.
  if (reasons.empty()) return std::unexpected(std::string("no machine id file to read"));
  return std::unexpected(fmt::format("{}", fmt::join(reasons, "; ")));
}

std::expected<std::string, std::string> machine_id() {
  const std::vector<std::filesystem::path> files(std::begin(kMachineIdFiles),
                                                 std::end(kMachineIdFiles));
  return read_machine_id(files);
}

}  // namespace tolvane::platform::machine
