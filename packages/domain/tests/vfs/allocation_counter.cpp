#include "domain/testing/allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// The library's nothrow form (std::stable_sort's buffer) must come from the same heap as the
// delete below, or a sanitizer sees memory from its own new given to free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tolvane::domain::testing {

std::size_t allocations_on_this_thread() noexcept {
  return allocations;
}

}  // namespace tolvane::domain::testing
