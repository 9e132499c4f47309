#include "domain/vfs/vfs_registry.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "domain/testing/async_test_sources.hpp"

namespace tolvane::domain::vfs {
namespace {

using testing::run;

// A provider that names itself in every answer and notes when it is destroyed.
class TaggedProvider final : public VfsProvider {
 public:
  TaggedProvider(std::string scheme, std::string tag, bool keeps_order = false,
                 std::shared_ptr<std::atomic<bool>> destroyed = nullptr)
      : scheme_(std::move(scheme)),
        tag_(std::move(tag)),
        keeps_order_(keeps_order),
        destroyed_(std::move(destroyed)) {}
  ~TaggedProvider() override {
    if (destroyed_) destroyed_->store(true);
  }

  std::string_view scheme() const override { return scheme_; }
  bool preserves_order() const override { return keeps_order_; }
  bool can_handle(const VfsUri& uri) const override { return uri.scheme == scheme_; }
  Task<VfsResult<std::vector<VfsUri>>> list(VfsUri uri) const override {
    co_return std::vector<VfsUri>{VfsUri{scheme_, uri.path + "/" + tag_}};
  }
  Task<VfsResult<VfsMetadata>> metadata(VfsUri uri) const override {
    if (uri.path == "/missing") co_return std::unexpected(VfsError::not_found(uri.to_string()));
    co_return VfsMetadata{tag_.size(), std::nullopt, true};
  }
  Task<VfsResult<VfsFile>> open(VfsUri) const override {
    co_return VfsFile::from_vec(std::vector<std::uint8_t>(tag_.begin(), tag_.end()));
  }

 private:
  std::string scheme_;
  std::string tag_;
  bool keeps_order_;
  std::shared_ptr<std::atomic<bool>> destroyed_;
};

std::string listed_tag(const VfsProvider& provider) {
  auto listed = run(provider.list(VfsUri{std::string(provider.scheme()), "/dir"}));
  if (!listed || listed->size() != 1) return "<failed>";
  return listed->front().path;
}

class NamedResolver final : public ArchivePasswordResolver {
 public:
  explicit NamedResolver(std::string name) : name_(std::move(name)) {}
  std::vector<std::string> candidate_passwords(std::string_view) override { return {name_}; }
  void remember_password(std::string_view, std::string_view) override {}

 private:
  std::string name_;
};

TEST(VfsRegistry, ASecondRegistrationReplacesTheFirstWhileHeldHandlesStayValid) {
  VfsRegistry registry;
  auto first_destroyed = std::make_shared<std::atomic<bool>>(false);
  registry.register_provider(
      std::make_unique<TaggedProvider>("zip", "first", false, first_destroyed));
  auto held = registry.get_provider("zip");
  ASSERT_TRUE(held.has_value());

  registry.register_provider(std::make_unique<TaggedProvider>("zip", "second"));
  auto current = registry.get_provider("zip");
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(listed_tag(**current), "/dir/second");
  // The registry let go of the first provider, but the caller's handle keeps it working.
  EXPECT_FALSE(first_destroyed->load());
  EXPECT_EQ(listed_tag(**held), "/dir/first");
  held->reset();
  EXPECT_TRUE(first_destroyed->load());
}

TEST(VfsRegistry, SchemesAreMatchedByteForByte) {
  VfsRegistry registry;
  registry.register_provider(std::make_unique<TaggedProvider>("zip", "z"));
  EXPECT_TRUE(registry.get_provider("zip").has_value());
  for (std::string_view other : {"ZIP", "Zip", "zip ", "zi", ""}) {
    auto found = registry.get_provider(other);
    ASSERT_FALSE(found.has_value()) << other;
    EXPECT_EQ(found.error(), VfsError::unknown_scheme(std::string(other)));
  }
  EXPECT_EQ(registry.get_provider("ZIP").error().to_string(),
            "Provider not registered for scheme: ZIP");
}

TEST(VfsRegistry, ShortcutsAnswerThroughTheProviderOfTheScheme) {
  VfsRegistry registry;
  registry.register_provider(std::make_unique<TaggedProvider>("local", "disk"));
  registry.register_provider(std::make_unique<TaggedProvider>("pdf", "doc", true));

  auto listed = run(registry.list(VfsUri{"local", "/a"}));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, std::vector<VfsUri>{(VfsUri{"local", "/a/disk"})});
  EXPECT_EQ(run(registry.metadata(VfsUri{"pdf", "/b"})), (VfsMetadata{3, std::nullopt, true}));
  EXPECT_EQ(run(registry.metadata(VfsUri{"pdf", "/missing"})),
            std::unexpected(VfsError::not_found("pdf:/missing")));
  auto opened = run(registry.open(VfsUri{"local", "/c"}));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(run(VfsFile::read_all(std::move(*opened))),
            (std::vector<std::uint8_t>{'d', 'i', 's', 'k'}));

  const auto unknown = std::unexpected(VfsError::unknown_scheme("ftps"));
  EXPECT_EQ(run(registry.list(VfsUri{"ftps", "//h/a"})), unknown);
  EXPECT_EQ(run(registry.metadata(VfsUri{"ftps", "//h/a"})), unknown);
  auto not_opened = run(registry.open(VfsUri{"ftps", "//h/a"}));
  ASSERT_FALSE(not_opened.has_value());
  EXPECT_EQ(not_opened.error(), unknown.error());

  EXPECT_TRUE(registry.preserves_order(VfsUri{"pdf", "x"}));
  EXPECT_FALSE(registry.preserves_order(VfsUri{"local", "x"}));
  EXPECT_FALSE(registry.preserves_order(VfsUri{"epub", "x"}));
}

TEST(VfsRegistry, TheLastInstalledResolverWins) {
  VfsRegistry registry;
  EXPECT_EQ(registry.password_resolver(), nullptr);
  auto first = std::make_shared<NamedResolver>("first");
  const std::weak_ptr<NamedResolver> first_watch = first;
  registry.set_password_resolver(std::move(first));
  registry.set_password_resolver(std::make_shared<NamedResolver>("second"));
  auto installed = registry.password_resolver();
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(installed->candidate_passwords("local:/a.cbz"), std::vector<std::string>{"second"});
  EXPECT_TRUE(first_watch.expired());
}

TEST(VfsRegistry, TheGlobalRegistryIsOneObject) {
  EXPECT_EQ(VfsRegistry::global().get(), VfsRegistry::global().get());
  EXPECT_NE(VfsRegistry::global(), nullptr);
}

TEST(VfsRegistry, LookupsRaceReRegistrationSafely) {
  VfsRegistry registry;
  registry.register_provider(std::make_unique<TaggedProvider>("zip", "0"));
  registry.register_provider(std::make_unique<TaggedProvider>("local", "disk"));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (std::string_view scheme : {"zip", "local"}) {
          auto provider = registry.get_provider(scheme);
          if (!provider || (*provider)->scheme() != scheme) failures.fetch_add(1);
        }
      }
    });
  }
  for (int round = 1; round <= 200; ++round) {
    registry.register_provider(std::make_unique<TaggedProvider>("zip", std::to_string(round)));
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(listed_tag(**registry.get_provider("zip")), "/dir/200");
}

}  // namespace
}  // namespace tolvane::domain::vfs
