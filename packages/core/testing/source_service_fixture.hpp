#pragma once

// Test support: a source service over a real library database file, the registry with every real
// provider and a counting fake provider under "smb", the real password service as the archive
// unlocker (prompts scripted per test), pickers from a script, a runtime of four workers; and
// helpers that lay out comic folders with the generator's JPEG pages and zip them with Info-ZIP.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "core/services/password_service.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/test_library.hpp"
#include "domain/testing/fake_provider.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "persistence/repositories/series_repository.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/scripted_file_dialogs.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::core::testing {

inline const std::filesystem::path kComicFixtures = TOLVANE_COMIC_FIXTURES_DIR;

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A real JPEG page of the comic generator at `to`.
inline void copy_page(const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(kComicFixtures / "volumes" / "Vol 1" / "001.jpg", to);
}

// A ZIP of `folder`'s contents, written by Info-ZIP; `options` go before the archive's name.
inline void zip_folder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                       std::string_view options = "") {
  std::filesystem::create_directories(archive.parent_path());
  const std::string command = "cd '" + folder.string() + "' && zip -q -r " + std::string(options) +
                              " '" + archive.string() + "' . >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed: " + command);
}

class SourceServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 4});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
    infrastructure::vfs::init_vfs(*registry_);
    registry_->register_provider(std::move(fake_owned_));
    registry_->set_password_resolver(passwords_);
    service_->set_password_service(passwords_);
  }
  void TearDown() override { runtime_->shutdown(); }

  template <class T>
  T run(platform::runtime::Task<T> task) {
    return platform::testing::block_on_value(*runtime_, std::move(task));
  }

  std::string count(const std::string& table) const {
    return persistence::testing::scalar(db_, "SELECT count(*) FROM " + table);
  }

  platform::testing::TempDir dir_;
  std::filesystem::path files_ = dir_.path() / "files";
  std::filesystem::path thumbnails_ = dir_.path() / "thumbnails";
  persistence::database::Database db_ = open_database(dir_.path() / "library.db");
  std::shared_ptr<const domain::secrets::PasswordCipher> cipher_ = test_cipher();
  persistence::repositories::ComicRepository comics_{db_};
  persistence::repositories::SourceRepository sources_{db_, cipher_};
  std::shared_ptr<persistence::repositories::SqliteSeriesRepository> series_ =
      std::make_shared<persistence::repositories::SqliteSeriesRepository>(db_);
  std::shared_ptr<persistence::repositories::SqliteArchivePasswordRepository> saved_ =
      std::make_shared<persistence::repositories::SqliteArchivePasswordRepository>(db_, cipher_);
  std::unique_ptr<domain::testing::FakeProvider> fake_owned_ =
      std::make_unique<domain::testing::FakeProvider>("smb");
  domain::testing::FakeProvider& fake_ = *fake_owned_;
  std::shared_ptr<domain::vfs::VfsRegistry> registry_ =
      std::make_shared<domain::vfs::VfsRegistry>();
  std::shared_ptr<services::PasswordService> passwords_ =
      std::make_shared<services::PasswordService>(saved_, comics_, sources_, *registry_);
  std::shared_ptr<platform::testing::ScriptedFileDialogs> dialogs_ =
      std::make_shared<platform::testing::ScriptedFileDialogs>();
  std::shared_ptr<services::SourceService> service_ = std::make_shared<services::SourceService>(
      sources_, comics_, series_, std::make_shared<services::ImageCacheService>(),
      services::SourceServiceEnvironment{
          .thumbnail_dir = thumbnails_.string(),
          .dialogs = dialogs_,
          .open_folder = [](std::string_view)
              -> std::expected<void, platform::process::OpenFolderError> { return {}; },
          .registry = registry_,
      });
  std::shared_ptr<platform::runtime::Runtime> runtime_;
};

}  // namespace tolvane::core::testing
