/*
 * Builds the reader service and all it stands on as members, so a test body starts with everything
 * in place. The members are made first, the service last; `SetUp` then starts the runtime, fills
 * the registry the service already shares and stores the library source. Tests add rows through
 * the helpers and drive the service's tasks through `run`.
 */
#pragma once

// Test support: a reader service over a real library database whose source "Library" is the
// comic generator's folder (stored with a trailing "/"), a registry with the real providers and
// a fake provider under the scheme "fake", a runtime of four workers, and one hand-moved clock
// for the three caches.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/reader_service.hpp"
#include "core/testing/test_library.hpp"
#include "domain/testing/fake_provider.hpp"
#include "infrastructure/layout/detection.hpp"
#include "infrastructure/layout/spread_layout.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/source_repository.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::core::testing {

inline const std::string kComics = TOLVANE_COMIC_FIXTURES_DIR;

// A clock the test moves by hand.
class ManualClock {
 public:
  // The function keeps a pointer to this clock, so the clock must outlive every cache that was
  // given it. All copies read the same counter, so one `advance` moves the time of all of them.
  [[nodiscard]] std::function<std::chrono::steady_clock::time_point()> function() {
    return [this] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load()));
    };
  }
  // Atomic, since worker threads may read the time while the test moves it.
  void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

 private:
  // Starts one hour after the clock's epoch, so a cache may subtract up to an hour from the first
  // reading without going below zero.
  std::atomic<std::int64_t> now_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

class ReaderServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 4});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
    infrastructure::vfs::init_vfs(*registry_);
    // Only the pointer moves, not the provider, so `fake_` still refers to the same object;
    // `fake_owned_` is null from here on.
    registry_->register_provider(std::move(fake_owned_));
    library_.source_type = domain::entities::SourceType::Local;
    ASSERT_TRUE(sources_.add(library_).has_value());
  }

  // Runs before the members are destroyed, so the runtime is shut down while the database and the
  // service its tasks use still exist.
  void TearDown() override { runtime_->shutdown(); }

  template <class T>
  T run(platform::runtime::Task<T> task) {
    return platform::testing::block_on_value(*runtime_, std::move(task));
  }

  domain::entities::Comic add_comic(const domain::entities::Source& source,
                                    std::string relative_path) {
    domain::entities::Comic comic =
        domain::entities::Comic::create(source.id, std::move(relative_path), "comic");
    // A failed insert marks the test as failed but does not end it, so the comic is returned
    // either way.
    EXPECT_TRUE(comics_.insert_many({comic}).has_value());
    return comic;
  }

  domain::entities::Source add_source(std::string path, domain::entities::SourceType type,
                                      std::optional<std::string> password) {
    domain::entities::Source source =
        domain::entities::Source::create("remote " + path, std::move(path));
    source.source_type = type;
    // Without a password the user name is left alone too.
    if (password) {
      source.username = "reader";
      source.password = std::move(password);
    }
    EXPECT_TRUE(sources_.add(source).has_value());
    return source;
  }

  // Each call makes its caches anew over the same database, registry and clock, so a test can
  // compare a service that has read a page with one that has not.
  services::ReaderService make_service() {
    return services::ReaderService(
        sources_, std::make_shared<infrastructure::layout::TwoPageSpreadLayout>(),
        std::make_shared<infrastructure::layout::BlankMarginDetector>(),
        services::make_layout_cache(clock_.function()),
        services::make_page_cache(clock_.function()),
        std::make_shared<services::ImageCacheService>(clock_.function()), registry_);
  }

  // The order of the members matters: each is built from those above it and destroyed before them.
  // The database closes before its folder goes, and the service goes first.
  platform::testing::TempDir dir_;
  persistence::database::Database db_ = open_database(dir_.path() / "library.db");
  std::shared_ptr<const domain::secrets::PasswordCipher> cipher_ = test_cipher();
  persistence::repositories::ComicRepository comics_{db_};
  persistence::repositories::SourceRepository sources_{db_, cipher_};
  std::unique_ptr<domain::testing::FakeProvider> fake_owned_ =
      std::make_unique<domain::testing::FakeProvider>("fake");
  domain::testing::FakeProvider& fake_ = *fake_owned_;
  std::shared_ptr<domain::vfs::VfsRegistry> registry_ =
      std::make_shared<domain::vfs::VfsRegistry>();
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  ManualClock clock_;
  domain::entities::Source library_ = domain::entities::Source::create("Library", kComics + "/");
  services::ReaderService service_ = make_service();
};

}  // namespace tolvane::core::testing
