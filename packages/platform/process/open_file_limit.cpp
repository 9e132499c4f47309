/*
 * Raises the soft descriptor limit to the hard one and reports both values.
 */
#include "platform/process/open_file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace tolvane::platform::process {

std::expected<OpenFileLimit, std::string> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::strerror(errno));
  // Built before rlim_cur is overwritten below, or the old value would be lost: 1024 of 4096 gives
  // before 1024, after 4096.
  const OpenFileLimit raised{limit.rlim_cur, limit.rlim_max};
  if (limit.rlim_cur == limit.rlim_max) return raised;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::strerror(errno));
  return raised;
}

}  // namespace tolvane::platform::process
