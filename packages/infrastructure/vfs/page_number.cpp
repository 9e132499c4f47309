#include "infrastructure/vfs/page_number.hpp"

#include <charconv>
#include <system_error>

namespace tolvane::infrastructure::vfs {

std::optional<std::uint64_t> parse_whole_page_number(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_page_number(std::string_view name) {
  // One pass: the name and the part before its last "." begin alike, so the digits read from the
  // name's start either end the name, end at its last ".", or number neither.
  std::string_view digits = name;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* const name_end = name.data() + name.size();
  const auto [end, error] = std::from_chars(digits.data(), name_end, value);
  if (error != std::errc()) return std::nullopt;
  if (end == name_end) return value;
  if (static_cast<std::size_t>(end - name.data()) == name.rfind('.')) return value;
  return std::nullopt;
}

}  // namespace tolvane::infrastructure::vfs
