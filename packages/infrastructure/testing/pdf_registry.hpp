#pragma once

// Test support for the PDF provider and sessions: a registry with the local, ZIP and PDF
// providers and a "cred" provider whose URIs carry user information (cred://user:pw@box/<local
// path>) and that counts the files it opens; a runtime to run tasks on; the threads of this
// process by name.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/pdf/session.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/pdf_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::infrastructure::testing {

using platform::testing::run;

// "cred" URIs name local files behind made-up credentials; every open is counted.
class CredentialProvider final : public domain::vfs::VfsProvider {
 public:
  static constexpr const char* kAuthority = "//reader:s3cret@box";

  [[nodiscard]] static domain::vfs::VfsUri uri_of(const std::filesystem::path& path) {
    return {"cred", std::string(kAuthority) + path.string()};
  }

  mutable std::atomic<int> opens{0};

  std::string_view scheme() const override { return "cred"; }
  platform::runtime::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri) const override {
    co_return std::vector<domain::vfs::VfsUri>{};
  }
  bool preserves_order() const override { return false; }
  platform::runtime::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override {
    std::error_code ec;
    const auto size = std::filesystem::file_size(local_path(uri), ec);
    if (ec) co_return std::unexpected(domain::vfs::VfsError::not_found(uri.redacted()));
    co_return domain::vfs::VfsMetadata{.size = size, .modified = std::nullopt, .is_dir = false};
  }
  platform::runtime::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override {
    ++opens;
    std::ifstream in(local_path(uri), std::ios::binary);
    if (!in) co_return std::unexpected(domain::vfs::VfsError::not_found(uri.redacted()));
    co_return domain::vfs::VfsFile::from_vec(
        std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  bool can_handle(const domain::vfs::VfsUri& uri) const override { return uri.scheme == "cred"; }

 private:
  static std::string local_path(const domain::vfs::VfsUri& uri) {
    return uri.path.substr(std::string(kAuthority).size());
  }
};

// A registry of its own with local, zip, pdf (over `cache`) and cred.
struct PdfRegistry {
  domain::vfs::VfsRegistry registry;
  std::shared_ptr<pdf::PdfCache> cache = pdf::make_pdf_cache();
  CredentialProvider* cred = nullptr;

  PdfRegistry() {
    registry.register_provider(std::make_unique<vfs::LocalProvider>());
    registry.register_provider(std::make_unique<vfs::ZipProvider>(vfs::make_zip_cache(), registry));
    registry.register_provider(std::make_unique<vfs::PdfProvider>(cache, registry));
    auto provider = std::make_unique<CredentialProvider>();
    cred = provider.get();
    registry.register_provider(std::move(provider));
  }

  [[nodiscard]] std::shared_ptr<domain::vfs::VfsProvider> pdf() const {
    return *registry.get_provider("pdf");
  }
};

// How many threads of this process carry `name` now.
inline int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace tolvane::infrastructure::testing
