/*
 * Works on names and leading bytes alone, without opening files: one function builds folder
 * prefixes, one walks a path's components, and one matches signatures through a shared
 * bounds-checked prefix comparison.
 */
#include "infrastructure/image/name_helpers.hpp"

#include <algorithm>
#include <cstddef>

namespace tolvane::infrastructure::image {
namespace {

constexpr std::size_t kMinSniffBytes = 8;
// "RIFF", a 4-byte size and "WEBP": 4 + 4 + 4.
constexpr std::size_t kWebpSniffBytes = 12;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix,
                 std::size_t offset = 0) {
  // The size test comes first so that std::equal stays in bounds. The cast matters where char is
  // signed: '\x89' would be -119, not 137.
  return bytes.size() >= offset + prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin() + offset,
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

}  // namespace

std::string dir_prefix(std::string_view path) {
  if (path.empty() || path == "/") return {};
  std::string prefix(path);
  if (prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

bool is_hidden_path(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    // Empty components, as in "a//b", are skipped, which also keeps front() valid.
    if (!component.empty() && (component.front() == '.' || component == "__MACOSX")) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

std::optional<std::string_view> sniff_image_extension(std::span<const std::uint8_t> head) {
  if (head.size() < kMinSniffBytes) return std::nullopt;
  if (starts_with(head, "BM")) return "bmp";
  if (starts_with(head, "GIF8")) return "gif";
  if (starts_with(head, "RIFF")) {
    if (head.size() >= kWebpSniffBytes && starts_with(head, "WEBP", 8)) return "webp";
    // Other RIFF containers, and heads of 8 to 11 bytes, end here.
    return std::nullopt;
  }
  if (starts_with(head, "\x89PNG")) return "png";
  if (starts_with(head, "\xFF\xD8\xFF")) return "jpg";
  return std::nullopt;
}

}  // namespace tolvane::infrastructure::image
