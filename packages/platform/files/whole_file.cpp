/*
 * Loads a file in one go by opening it at its end to learn the size.
 */
#include "platform/files/whole_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tolvane::platform::files {

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::unexpected(std::strerror(errno));
  const std::streamoff size = in.tellg();
  if (size < 0) return std::unexpected("cannot tell the file's size");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  // A file that shrank since the size was taken fails here instead of coming back padded with
  // zeros.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    return std::unexpected("read failed");
  }
  return bytes;
}

}  // namespace tolvane::platform::files
