#include "domain/vfs/async_byte_reader.hpp"

namespace tolvane::domain::vfs {

Task<LockedStream::Guard> LockedStream::lock() {
  platform::runtime::SemaphorePermit permit = co_await lock_.acquire();
  co_return Guard(std::move(permit), reader_.get());
}

}  // namespace tolvane::domain::vfs
