/*
 * Tests how the application container is built from settings and environment, and what it does
 * afterwards: sharing reader caches, unlocking archives, saving settings, choosing an upscaler and
 * opening the database folder. The fixtures supply the home folder, the environment and the
 * registry. Files and variables that decide how the container is built must be in place before
 * app_state() runs, because the choices are made there. Later changes go through the settings
 * lock, which saving and folder opening also take.
 */
#include "core/state/app_state.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/state/settings_file.hpp"
#include "core/testing/app_state_test_home.hpp"
#include "core/testing/test_library.hpp"
#include "domain/entities/archive_password.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/secrets/build_password_cipher.hpp"
#include "infrastructure/secrets/lazy_password_cipher.hpp"
#include "persistence/database/database.hpp"
#include "infrastructure/testing/upscale_tree.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::core::state {
namespace {

namespace fs = std::filesystem;
using persistence::database::Database;
using persistence::settings::Settings;
using services::ReaderService;

// Whether `file` appears within ten seconds (a program started without waiting writes it).
bool wait_for_file(const fs::path& file) {
  // A thousand tries with a 10 ms sleep each make up the ten seconds; a file that appears early
  // ends the wait at once.
  for (int tries = 0; tries < 1000; ++tries) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Protected inheritance is enough here, since each TEST_F body becomes a class derived from the
// fixture and so reaches home(), env_ and registry_.
class AppStateTest : public ::testing::Test, protected testing::AppStateTestHome {};

TEST_F(AppStateTest, ADatabaseThatCannotOpenGivesItsTextAndInstallsNoResolver) {
  // A regular file stands where the database path needs a folder, so opening fails whatever
  // permissions the user has.
  platform::testing::write_file(home() / "blocker", "a file, not a folder");
  Settings settings = default_settings();
  settings.paths.database = (home() / "blocker" / "library.db").string();
  // Opening the database directly yields the expected error text, so the test can check that
  // create() passes it on unchanged without spelling it out.
  const auto database_alone = Database::open(settings.paths.database);
  ASSERT_FALSE(database_alone.has_value());

  const auto created = AppState::create(settings, environment());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), database_alone.error());
  // The registry outlives the failed creation, so it must not be left with a resolver belonging to
  // a container that never came to be.
  EXPECT_EQ(registry_->password_resolver(), nullptr);
}

TEST_F(AppStateTest, EveryReaderCopySharesOneSetOfCachesAndLimits) {
  const auto app = app_state();
  EXPECT_TRUE(fs::is_regular_file(data_folder() / "tolvane.db"));
  EXPECT_TRUE(fs::is_directory(data_folder() / "thumbnails"));

  const ReaderService& reader = app->reader_service();
  // Both services carry a reader of their own, so the caches and limits are compared one by one. A
  // copy with a separate limit would let more work run at once than the limit allows.
  for (const ReaderService* copy : std::initializer_list<const ReaderService*>{
           &app->bookmark_service().reader_service(), &app->cover_service().reader_service()}) {
    EXPECT_EQ(copy->page_cache(), reader.page_cache());
    EXPECT_EQ(copy->layout_cache(), reader.layout_cache());
    EXPECT_EQ(copy->image_cache(), reader.image_cache());
    EXPECT_EQ(copy->probe_limit(), reader.probe_limit());
    EXPECT_EQ(copy->preload_limit(), reader.preload_limit());
    EXPECT_EQ(copy->prefetch_limit(), reader.prefetch_limit());
    EXPECT_EQ(copy->spread_layout(), reader.spread_layout());
    EXPECT_EQ(copy->layout_detector(), reader.layout_detector());
    EXPECT_EQ(copy->registry(), registry_);
  }
  EXPECT_EQ(app->source_service()->thumbnail_service().image_cache(), reader.image_cache());
  // Every probe permit is free again once creation is over.
  EXPECT_EQ(reader.probe_limit()->available(), ReaderService::kProbePermits);

  EXPECT_EQ(registry_->password_resolver(), app->password_service());
  EXPECT_EQ(reader.unlocker(), app->password_service());
  // The unlocker is not part of the loop above because the copies differ: the bookmark service's
  // reader has none, while the main reader and the cover service's use the password service.
  EXPECT_EQ(app->bookmark_service().reader_service().unlocker(), nullptr);
  EXPECT_EQ(app->cover_service().reader_service().unlocker(), app->password_service());
  EXPECT_EQ(app->bookmark_service().thumbnail_dir(), app->settings().lock().value()->paths.thumbnails);
}

// A password saved in an earlier run opens an encrypted archive as soon as the container exists.
TEST_F(AppStateTest, ASavedPasswordOpensAnEncryptedArchiveRightAfterCreation) {
  const Settings settings = default_settings();
  {
    // The inner scope ends the earlier run: the repository goes first, then the database it uses,
    // before the container opens the same file.
    auto database = Database::open(settings.paths.database);
    ASSERT_TRUE(database.has_value()) << database.error();
    persistence::repositories::SqliteArchivePasswordRepository saved(
        *database, std::make_shared<infrastructure::secrets::LazyPasswordCipher>(
                       infrastructure::secrets::build_password_cipher));
    ASSERT_TRUE(saved.add(domain::entities::ArchivePassword::create("shelf", "open sesame")));
  }
  const auto app = app_state(settings);
  // The page name joins the archive path and the entry inside it with "!/".
  const std::string page =
      std::string("zip:local:") + TOLVANE_COMIC_FIXTURES_DIR + "/locked/encrypted.cbz!/001.jpg";
  auto bytes = platform::testing::run(app->reader_service().read_image_bytes(page));
  ASSERT_TRUE(bytes.has_value());
  // The size is asserted first because the next checks index the first two bytes. FF D8 opens
  // every JPEG file, so finding it shows that the entry was really decrypted.
  ASSERT_GE(bytes->size(), 2u);
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xD8);
}

TEST_F(AppStateTest, SaveSettingsRoundTripsAndAPoisonedLockWritesNothing) {
  const auto app = app_state();
  // The temporary guard is gone at the end of this statement. Holding it longer would keep the
  // lock from save_settings, which takes it too.
  app->settings().lock().value()->ui.theme = "dark";
  ASSERT_TRUE(save_settings(*app).has_value());
  EXPECT_EQ(load_settings(), *app->settings().lock().value());
  // The file's content is kept so that the refused save below can be shown to have left it
  // untouched.
  const std::string saved = platform::testing::read_file(settings_path());

  // The guard is destroyed while the exception unwinds, and that poisons the lock. By then the
  // theme in memory is already "light", so a save that ignored the poison would change the file.
  try {
    auto settings = app->settings().lock();
    settings.value()->ui.theme = "light";
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  const auto refused = save_settings(*app);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(platform::testing::read_file(settings_path()), saved);
  // The database path is read through the same lock, so opening the folder is refused with the
  // same text.
  EXPECT_EQ(open_app_directory(*app).error(), "poisoned lock: another task failed inside");
}

TEST_F(AppStateTest, WithoutTheUpscalerLibraryTheNoOpEngineIsChosen) {
  // The capture has to exist before app_state(), since the engine is chosen and logged during
  // creation. ElementsAre also demands that this is the only line captured.
  platform::logging::LogCapture log("tolvane_core::state::app_state=info");
  const auto app = app_state();
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(" INFO tolvane_core::state::app_state: RealCUGAN "
                                                  "not available, using no-op upscaler"));
  EXPECT_FALSE(app->upscale_service()->is_available());
  // Batch runs share the reader's upscale service: its cache and its two permits.
  EXPECT_EQ(app->batch_upscale_service().upscale_service(), app->upscale_service());
}

TEST_F(AppStateTest, TheUpscalerInTheUsersDataFolderIsChosenAndEnlargesPages) {
  // The data folder in a tree whose modes the model store trusts, the stand-in library and the
  // model files in its per-user upscaler folder.
  infrastructure::testing::UpscaleTree tree;
  tree.library("data/tolvane/realcugan", TOLVANE_UPSCALER_STANDIN);
  tree.all_model_files("data/tolvane/realcugan");
  // With this variable set, the per-user folder is the tree's data/tolvane/realcugan, filled just
  // above. It must be set before app_state() looks for the library.
  env_.set("XDG_DATA_HOME", (tree / "data").string());
  platform::logging::LogCapture log("tolvane_core::state::app_state=info");
  const auto app = app_state();
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre(
                  " INFO tolvane_core::state::app_state: RealCUGAN GPU backend available"));
  ASSERT_TRUE(app->upscale_service()->is_available());

  const auto page =
      platform::testing::file_bytes(fs::path(TOLVANE_IMAGE_FIXTURES_DIR) / "baseline.jpg");
  const services::UpscaleOutcome outcome = platform::testing::run(app->upscale_service()->upscale(
      page,
      {.tile_size = 0, .strategy = domain::entities::UpscaleStrategy::Denoise1x, .enabled = true}));
  // The kind is asserted before the bytes are dereferenced below, as only an upscaled outcome is
  // expected to carry an enlarged page.
  ASSERT_EQ(outcome.kind, services::UpscaleOutcome::Kind::kUpscaled);
  const auto original = infrastructure::image::decode_image(page);
  const auto enlarged = infrastructure::image::decode_image(*outcome.bytes);
  ASSERT_TRUE(original.has_value() && enlarged.has_value());
  // Both sides double, so a page of 40 by 60 would come back as 80 by 120.
  EXPECT_EQ(enlarged->width, 2 * original->width);
  EXPECT_EQ(enlarged->height, 2 * original->height);
  EXPECT_EQ(app->batch_upscale_service().upscale_service(), app->upscale_service());
}

// `xdg-open` stands first on PATH and writes down its arguments.
class OpenAppDirectory : public AppStateTest {
 protected:
  void SetUp() override {
    const fs::path bin = home() / "bin";
    fs::create_directories(bin);
    // The script writes to a ".part" file and then renames it. The record therefore appears
    // complete or not at all, and a test waiting for it cannot read half of it.
    platform::testing::write_file(bin / "xdg-open",
                                  "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$XDG_OPEN_RECORD.part\"\n"
                                  "mv \"$XDG_OPEN_RECORD.part\" \"$XDG_OPEN_RECORD\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The old PATH stays behind the stub's folder because the script itself still needs to find
    // mv.
    env_.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    env_.set("XDG_OPEN_RECORD", record_.string());
  }

  // The lines the stub wrote: the argument count, then each argument.
  [[nodiscard]] std::vector<std::string> recorded() const {
    // An empty list makes the caller's comparison fail when the stub never ran.
    if (!wait_for_file(record_)) return {};
    std::vector<std::string> lines;
    std::string text = platform::testing::read_file(record_);
    // Each line ends at its newline, so "1\n/a\n" gives "1" and "/a"; text after the last newline
    // would be dropped.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // home() can be called here because base classes are constructed before members.
  fs::path record_ = home() / "xdg-open.txt";
};

TEST_F(OpenAppDirectory, CreatesTheDatabaseFolderAndShowsIt) {
  const auto app = app_state();
  // Neither "elsewhere" nor "library" exists yet, so both levels have to be made.
  const fs::path folder = home() / "elsewhere" / "library";
  app->settings().lock().value()->paths.database = (folder / "tolvane.db").string();
  ASSERT_TRUE(open_app_directory(*app).has_value());
  EXPECT_TRUE(fs::is_directory(folder));
  // The leading "1" shows that the folder arrived as a single argument.
  EXPECT_THAT(recorded(), ::testing::ElementsAre("1", folder.string()));
}

TEST_F(OpenAppDirectory, AnEmptyPathOrARootIsNoDatabasePath) {
  const auto app = app_state();
  // In std::filesystem "/" is its own parent, so a check for an empty parent alone would let it
  // through.
  for (const char* path : {"", "/"}) {
    SCOPED_TRACE(path);
    app->settings().lock().value()->paths.database = path;
    const auto opened = open_app_directory(*app);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "Invalid database path");
  }
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(OpenAppDirectory, AFolderThatCannotBeMadeIsReported) {
  const auto app = app_state();
  platform::testing::write_file(home() / "blocker", "a file, not a folder");
  // The parent "sub" would lie beneath a regular file, so the system refuses to create it, and its
  // reason ends the message.
  app->settings().lock().value()->paths.database = (home() / "blocker" / "sub" / "tolvane.db").string();
  const auto opened = open_app_directory(*app);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "Failed to create app directory: Not a directory");
}

}  // namespace
}  // namespace tolvane::core::state
