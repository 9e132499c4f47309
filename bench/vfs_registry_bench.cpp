// Provider lookup, done for every page read: VfsRegistry::get_provider (a part's read lock and a
// copy of the shared handle) against a bare hash-map lookup without lock or handle copy, and the
// same lookup with the handle copy alone, on 1 and 8 threads. All threads look up the same
// scheme, the common case (every page of a local comic asks for "local").

#include <memory>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "domain/vfs/vfs_registry.hpp"

namespace {

using tolvane::domain::vfs::Task;
using tolvane::domain::vfs::VfsFile;
using tolvane::domain::vfs::VfsMetadata;
using tolvane::domain::vfs::VfsProvider;
using tolvane::domain::vfs::VfsRegistry;
using tolvane::domain::vfs::VfsResult;
using tolvane::domain::vfs::VfsUri;

class NamedProvider final : public VfsProvider {
 public:
  explicit NamedProvider(std::string scheme) : scheme_(std::move(scheme)) {}
  std::string_view scheme() const override { return scheme_; }
  bool preserves_order() const override { return false; }
  bool can_handle(const VfsUri& uri) const override { return uri.scheme == scheme_; }
  Task<VfsResult<std::vector<VfsUri>>> list(VfsUri) const override {
    co_return std::vector<VfsUri>{};
  }
  Task<VfsResult<VfsMetadata>> metadata(VfsUri) const override { co_return VfsMetadata{}; }
  Task<VfsResult<VfsFile>> open(VfsUri) const override { co_return VfsFile::from_vec({}); }

 private:
  std::string scheme_;
};

constexpr const char* kSchemes[] = {"local",  "zip",     "epub", "mobi", "pdf",
                                    "webdav", "webdavs", "smb",  "ftp"};

VfsRegistry& registry() {
  static VfsRegistry* filled = [] {
    auto* made = new VfsRegistry();
    for (const char* scheme : kSchemes)
      made->register_provider(std::make_unique<NamedProvider>(scheme));
    return made;
  }();
  return *filled;
}

using BareMap = std::unordered_map<std::string, std::shared_ptr<VfsProvider>>;
const BareMap& bare_map() {
  static const BareMap map = [] {
    BareMap made;
    for (const char* scheme : kSchemes)
      made.emplace(scheme, std::make_shared<NamedProvider>(scheme));
    return made;
  }();
  return map;
}

void BM_RegistryGetProvider(benchmark::State& state) {
  VfsRegistry& shared = registry();
  const std::string scheme = "local";
  for (auto _ : state) {
    auto provider = shared.get_provider(scheme);
    benchmark::DoNotOptimize(provider);
  }
}
BENCHMARK(BM_RegistryGetProvider)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareHashMapLookup(benchmark::State& state) {
  const BareMap& map = bare_map();
  const std::string scheme = "local";
  for (auto _ : state) {
    const VfsProvider* provider = map.find(scheme)->second.get();
    benchmark::DoNotOptimize(provider);
  }
}
BENCHMARK(BM_BareHashMapLookup)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareHashMapLookupWithHandleCopy(benchmark::State& state) {
  const BareMap& map = bare_map();
  const std::string scheme = "local";
  for (auto _ : state) {
    std::shared_ptr<VfsProvider> provider = map.find(scheme)->second;
    benchmark::DoNotOptimize(provider);
  }
}
BENCHMARK(BM_BareHashMapLookupWithHandleCopy)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
