#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/vfs/init.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::Task;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;
using platform::runtime::Runtime;

void run(Task<void> task) {
  static const std::shared_ptr<Runtime> runtime = [] {
    auto created = Runtime::create({.worker_threads = 1});
    if (!created) std::abort();
    return std::move(*created);
  }();
  ASSERT_TRUE(runtime->block_on(std::move(task)));
}

TEST(InitVfs, RegistersItsProvidersAndLogsItsLine) {
  LogCapture capture;
  VfsRegistry registry;
  init_vfs(registry);
  for (std::string_view scheme :
       {"local", "zip", "epub", "mobi", "pdf", "webdav", "webdavs", "ftp", "smb"}) {
    auto provider = registry.get_provider(scheme);
    ASSERT_TRUE(provider) << scheme;
    EXPECT_EQ((*provider)->scheme(), scheme);
  }
  EXPECT_FALSE(registry.preserves_order(VfsUri::local_from_str("/comics")));
  EXPECT_FALSE(registry.preserves_order(VfsUri{"zip", "local:/a.cbz!/"}));
  EXPECT_TRUE(capture.contains(
      "INFO tolvane_infrastructure::vfs::init: VFS initialized with LocalProvider, ZipProvider, "
      "EpubProvider, MobiProvider, PdfProvider, WebdavProvider, FtpProvider, and SmbProvider"));
}

// Records the URIs its `invalidate` is given.
class RecordingProvider final : public domain::vfs::VfsProvider {
 public:
  RecordingProvider(std::string scheme, std::vector<std::string>& seen, std::mutex& mutex)
      : scheme_(std::move(scheme)), seen_(seen), mutex_(mutex) {}
  std::string_view scheme() const override { return scheme_; }
  bool preserves_order() const override { return false; }
  bool can_handle(const VfsUri& uri) const override { return uri.scheme == scheme_; }
  Task<VfsResult<std::vector<VfsUri>>> list(VfsUri) const override {
    co_return std::vector<VfsUri>{};
  }
  Task<VfsResult<VfsMetadata>> metadata(VfsUri) const override { co_return VfsMetadata{}; }
  Task<VfsResult<VfsFile>> open(VfsUri) const override { co_return VfsFile::from_vec({}); }
  Task<void> invalidate(VfsUri uri) const override {
    std::lock_guard lock(mutex_);
    seen_.push_back(scheme_ + " <- " + uri.to_string());
    co_return;
  }

 private:
  std::string scheme_;
  std::vector<std::string>& seen_;
  std::mutex& mutex_;
};

TEST(InvalidateContainerCache, FindsTheContainerFileByScheme) {
  std::vector<std::string> seen;
  std::mutex mutex;
  VfsRegistry registry;
  for (const char* scheme : {"local", "zip", "epub", "pdf", "mobi", "smb"}) {
    registry.register_provider(std::make_unique<RecordingProvider>(scheme, seen, mutex));
  }
  struct Case {
    VfsUri uri;
    std::string invalidated;  // empty: nothing
  };
  const std::vector<Case> cases = {
      {{"zip", "local:/c/a.cbz!/"}, "zip <- local:/c/a.cbz"},
      {{"zip", "local:/c/a.cbz!/001.jpg"}, "zip <- local:/c/a.cbz"},
      {{"zip", "zip:local:/c/a.zip!/b.cbz!/001.jpg"}, "zip <- zip:local:/c/a.zip!/b.cbz"},
      {{"zip", "a.cbz!/"}, "zip <- local:a.cbz"},
      {{"epub", "local:/c/b.epub!/"}, "epub <- local:/c/b.epub"},
      {{"pdf", "/c/d.pdf!/1.jpg"}, "pdf <- local:/c/d.pdf"},
      {{"mobi", "smb://u:p@h/m.mobi!/"}, "mobi <- smb://u:p@h/m.mobi"},
      {{"zip", "local:/c/a.cbz"}, ""},
      {{"local", "/c/a.cbz"}, ""},
      {{"smb", "//h/share/a.cbz!/"}, ""},
      {{"webdav", "//h/a.cbz!/"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri.to_string());
    seen.clear();
    LogCapture capture;
    run(invalidate_container_cache(c.uri, registry));
    if (c.invalidated.empty()) {
      EXPECT_TRUE(seen.empty());
      EXPECT_FALSE(capture.contains("Cleared cache for"));
    } else {
      EXPECT_EQ(seen, std::vector<std::string>{c.invalidated});
      EXPECT_TRUE(capture.contains("Cleared cache for " + c.uri.redacted()));
    }
  }
}

TEST(InvalidateContainerCache, DropsTheZipIndexOfAContainerRoot) {
  LogCapture capture;
  VfsRegistry registry;
  init_vfs(registry);
  run(invalidate_container_cache(VfsUri{"zip", "local:/c/a.cbz!/"}, registry));
  EXPECT_TRUE(capture.contains(
      "DEBUG tolvane_infrastructure::vfs::zip_provider: Cleared cache for local:/c/a.cbz"));
  EXPECT_TRUE(capture.contains(
      "DEBUG tolvane_infrastructure::vfs::init: Cleared cache for zip:local:/c/a.cbz!/"));
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
