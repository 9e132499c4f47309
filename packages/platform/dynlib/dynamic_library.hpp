#pragma once

// A shared library loaded at run time, with lookup of its exported symbols by name (dlopen and
// dlsym). The library stays loaded while the object lives; symbols taken from it must not be used
// after that.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::platform::dynlib {

class DynamicLibrary {
 public:
  // Loads the library at `path`, or, for a bare name such as "libm.so.6", from the system's
  // search path. Every symbol is bound at load (RTLD_NOW), so a library with unresolved
  // dependencies fails here rather than at a later call. Fails with the loader's message.
  // Blocks for the loading; any thread.
  [[nodiscard]] static std::expected<DynamicLibrary, std::string> open(
      const std::filesystem::path& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of the exported symbol `name`; fails with the loader's message when the library
  // has no such symbol.
  [[nodiscard]] std::expected<void*, std::string> symbol(const std::string& name) const;

  // The exported function `name` as a pointer of type `Function*`; the caller vouches for the
  // type. Example: `library.function<double(double)>("cos")`.
  template <class Function>
  [[nodiscard]] std::expected<Function*, std::string> function(const std::string& name) const {
    std::expected<void*, std::string> address = symbol(name);
    if (!address) return std::unexpected(std::move(address.error()));
    return reinterpret_cast<Function*>(*address);
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}

  void* handle_ = nullptr;
};

}  // namespace tolvane::platform::dynlib
