// Fuzzes what an FTP server sends that the client parses: each line of the input as a LIST line
// and as the first line of a PASV reply. Beyond not crashing: a listed name is never empty, one
// holding a line end (a stray carriage return inside a line) is never taken as a member's name,
// and a passive address is an IPv4 address with a port.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "infrastructure/vfs/ftp_provider.hpp"
#include "infrastructure/vfs/internal/child_names.hpp"
#include "infrastructure/vfs/internal/ftp_control.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "ftp_reply_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto entry = tolvane::infrastructure::vfs::parse_list_line(line)) {
      if (entry->name.empty()) fail("an empty name");
      if (entry->name.find_first_of("\r\n") != std::string::npos &&
          tolvane::infrastructure::vfs::internal::is_plain_child_name(entry->name)) {
        fail("a line end in a member's name");
      }
    }
    if (const auto endpoint = tolvane::infrastructure::vfs::internal::parse_pasv_reply(line)) {
      if (!endpoint->address().is_v4()) fail("a passive address that is not IPv4");
    }
  }
  return 0;
}
