#include "infrastructure/image/name_helpers.hpp"

namespace tolvane::infrastructure::image {

std::string dir_prefix(std::string_view path) {
  if (path.empty() || path == "/") return {};
  std::string prefix(path);
  if (prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

}  // namespace tolvane::infrastructure::image
