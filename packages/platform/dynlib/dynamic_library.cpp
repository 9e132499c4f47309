/*
 * Keeps one dlopen handle per object: `open` obtains it, `symbol` looks names up through it, and
 * move assignment or destruction closes it, with loader failures returned as text.
 */
#include "platform/dynlib/dynamic_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace tolvane::platform::dynlib {
namespace {

// dlerror's text, which is kept per thread until the next call.
std::string loader_error(std::string_view fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::filesystem::path& path) {
  (void)::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(loader_error(fmt::format("cannot load {}", path.string())));
  }
  return DynamicLibrary(handle);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  // Without this check, self-assignment would close the handle and then keep it, so the destructor
  // would close it a second time.
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::expected<void*, std::string> DynamicLibrary::symbol(const std::string& name) const {
  // A moved-from object holds null, which glibc's dlsym would take as RTLD_DEFAULT and search the
  // process's global scope instead of failing.
  if (handle_ == nullptr) return std::unexpected(std::string("no library loaded"));
  // A symbol may legitimately be null; only dlerror tells a failure apart.
  (void)::dlerror();
  void* address = ::dlsym(handle_, name.c_str());
  if (const char* text = ::dlerror(); text != nullptr) return std::unexpected(std::string(text));
  return address;
}

}  // namespace tolvane::platform::dynlib
