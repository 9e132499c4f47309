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
  if (auto whole = parse_whole_page_number(name)) return whole;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return parse_whole_page_number(name.substr(0, dot));
}

}  // namespace tolvane::infrastructure::vfs
