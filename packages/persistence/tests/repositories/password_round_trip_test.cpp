// Saved archive passwords and source passwords through the real cipher, its master key in the
// real credential store (the private file: the test runs without a session bus), across a
// restart of the process.

#include <barrier>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/base64.hpp"
#include "infrastructure/secrets/build_password_cipher.hpp"
#include "infrastructure/secrets/lazy_password_cipher.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "persistence/repositories/source_repository.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::repositories {
namespace {

using domain::entities::ArchivePassword;
using domain::entities::Source;
using infrastructure::secrets::LazyPasswordCipher;
using ::testing::HasSubstr;
using ::testing::Not;

// One run of the program over a database file. Both repositories share one cipher, which is given
// the build function instead of a finished cipher. The members are initialised in declaration
// order, so db and cipher have to stay above the repositories that take them.
struct Process {
  explicit Process(const std::filesystem::path& db_path)
      : db(testing::open_database(db_path)),
        cipher(
            std::make_shared<LazyPasswordCipher>(infrastructure::secrets::build_password_cipher)),
        passwords(db, cipher),
        sources(db, cipher) {}
  database::Database db;
  std::shared_ptr<LazyPasswordCipher> cipher;
  SqliteArchivePasswordRepository passwords;
  SourceRepository sources;
};

TEST(PasswordRoundTrip, FirstAddsOnTwoThreadsMakeOneKeyAndNothingSecretIsLogged) {
  testing::TempDir home;
  platform::testing::ScopedEnv env;
  env.set("HOME", home.path().string());
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  env.set("XDG_RUNTIME_DIR", (home.path() / "run").string());
  env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // The path lies under the XDG_DATA_HOME set above, so the environment has to be in place before
  // the first Process uses its cipher.
  const auto key_file =
      home.path() / "data/tolvane/credentials/qihmszp-lpfgrldt-kzqmlb-qgs@tolvane";
  const auto db_path = home.path() / "library.db";
  // Capturing starts before any key exists, so whatever is logged while the key is made and stored
  // is searched at the end too.
  platform::logging::LogCapture capture("trace");

  const ArchivePassword first = ArchivePassword::create("one", "zebra-quartz-1");
  const ArchivePassword second = ArchivePassword::create("two", "zebra-quartz-2");
  Source share = Source::create("NAS", "smb://nas/comics");
  share.source_type = domain::entities::SourceType::Smb;
  share.username = "reader";
  share.password = "zebra-quartz-source";
  {
    Process run(db_path);
    // The barrier holds both threads until each has arrived, so the two first uses of the cipher
    // overlap as closely as possible.
    std::barrier start(2);
    // Each thread writes only its own element, and the test reads them after both joins, so the
    // array needs no lock.
    std::expected<void, std::string> added[2];
    std::thread a([&] {
      start.arrive_and_wait();
      added[0] = run.passwords.add(first);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      added[1] = run.passwords.add(second);
    });
    a.join();
    b.join();
    ASSERT_TRUE(added[0]) << added[0].error();
    ASSERT_TRUE(added[1]) << added[1].error();
    ASSERT_TRUE(run.sources.add(share));
    // Recording a use of the first password is what puts it ahead of the second in the list after
    // the restart.
    ASSERT_TRUE(run.passwords.record_use(first.id));
    // Only the label changes, but the password goes through the update as well and must still read
    // back the same later.
    ASSERT_TRUE(run.passwords.update(second.id, "two, relabelled", second.password));
    EXPECT_EQ(run.passwords.list().value().size(), 2u);
  }
  std::ifstream in(key_file, std::ios::binary);
  const std::string key_text{std::istreambuf_iterator<char>(in), {}};
  // Base64 writes three bytes as four characters, so 44 characters are 11 groups, at most 33
  // bytes.
  ASSERT_EQ(key_text.size(), 44u) << "one key, stored";

  {
    // The first Process is gone by now and this one has a cipher of its own, so it can decrypt the
    // stored rows only with the key kept in the file.
    Process restarted(db_path);
    auto listed = restarted.passwords.list();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].password, first.password) << "the used one lists first";
    EXPECT_EQ((*listed)[1].password, second.password);
    EXPECT_EQ(restarted.sources.get_by_id(share.id).value().password, share.password);
    EXPECT_EQ(restarted.sources.get_all().at(0).password, share.password);
  }

  const auto key = platform::text::base64_decode(key_text).value();
  // The format applies to each byte in turn: bytes 10 and 255 would give "0aff". This catches a
  // key logged as hex digits, which a search for the base64 text would miss.
  const std::string key_hex = fmt::format("{:02x}", fmt::join(key, ""));
  const auto lines = capture.lines();
  ASSERT_FALSE(lines.empty()) << "the run logs, so the check below looks at something";
  // All three passwords start with the same words, so one search covers them.
  for (const auto& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("zebra-quartz"))) << line;
    EXPECT_THAT(line, Not(HasSubstr(key_text))) << line;
    EXPECT_THAT(line, Not(HasSubstr(key_hex))) << line;
  }
}

}  // namespace
}  // namespace tolvane::persistence::repositories
