// Entries that the direct reader hands to libzip: ZipCrypto and AES archives made by zip and 7z
// with password candidates, the wrong password that passes the ZipCrypto check byte, damaged AES
// data, bzip2 and LZMA entries, and libzip's own errors.

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/vfs/archive_password_resolver.hpp"
#include "infrastructure/testing/zip_fixtures.hpp"
#include "infrastructure/vfs/confirmed_passwords.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::BytesRangeSource;
using domain::vfs::IoError;
using domain::vfs::RangeSource;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorCause;
using domain::vfs::VfsErrorKind;
using testing::BadRead;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::load_zip_fixture;
using ::testing::Pair;

using Bytes = std::vector<std::uint8_t>;

// The passwords of make_zip_fixtures.py.
constexpr const char* kSecret = "tolvane-secret";
constexpr const char* kWrong = "not-the-password";
constexpr const char* kCheckBytePassword = "wrong-01976";

constexpr const char* kArchiveKey = "smb://reader:hunter2@nas/comics/secret.cbz";
constexpr const char* kRedactedKey = "smb://nas/comics/secret.cbz";

// Offers fixed candidates and records what it is asked and told.
class RecordingResolver final : public domain::vfs::ArchivePasswordResolver {
 public:
  explicit RecordingResolver(std::vector<std::string> candidates)
      : candidates_(std::move(candidates)) {}

  std::vector<std::string> candidate_passwords(std::string_view archive_key) override {
    asked.emplace_back(archive_key);
    return candidates_;
  }
  void remember_password(std::string_view archive_key, std::string_view password) override {
    remembered.emplace_back(std::string(archive_key), std::string(password));
  }

  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::string>> remembered;

 private:
  std::vector<std::string> candidates_;
};

struct Archive {
  explicit Archive(const std::string& fixture) : source(load_zip_fixture(fixture)) {
    auto parsed = read_central_directory(source, "test.zip");
    EXPECT_TRUE(parsed) << fixture << ": " << parsed.error().to_string();
    if (parsed) entries = std::move(*parsed);
  }

  const ArchiveEntry& entry(const std::string& name) const {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const ArchiveEntry& e) { return e.name == name; });
    if (it == entries.end()) throw std::runtime_error("no entry " + name);
    return *it;
  }

  BytesRangeSource source;
  std::vector<ArchiveEntry> entries;
};

struct Reading {
  explicit Reading(std::vector<std::string> candidates,
                   std::shared_ptr<ConfirmedPasswords> confirmed = nullptr)
      : resolver(std::make_shared<RecordingResolver>(std::move(candidates))),
        context(ArchivePasswordContext{kArchiveKey, resolver, std::move(confirmed)}) {}

  std::expected<Bytes, VfsError> read(const Archive& archive, const std::string& name,
                                      std::optional<std::uint64_t> cap = std::nullopt) const {
    return read_entry_direct(archive.source, archive.entry(name), cap, context);
  }

  std::shared_ptr<RecordingResolver> resolver;
  std::optional<ArchivePasswordContext> context;
};

Bytes plain(const std::string& name) {
  Archive archive("secret-plain.zip");
  auto bytes = read_entry_direct(archive.source, archive.entry(name), std::nullopt, std::nullopt);
  EXPECT_TRUE(bytes) << bytes.error().to_string();
  return bytes ? *bytes : Bytes{};
}

std::uint32_t crc_of(const Bytes& bytes) {
  return static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

Bytes head(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

TEST(GeneralZipReader, EncryptedEntriesOfEveryToolReadWithTheRightCandidate) {
  for (const char* fixture : {"zipcrypto-infozip.zip", "zipcrypto-7z.zip", "aes256-7z.zip"}) {
    Archive archive(fixture);
    // page.jpg and text.txt are 40,000 and 60,000 bytes (an AE-2 entry of 20 bytes or more,
    // which libzip 1.7.3 alone fails with "CRC error"); tiny.txt is 5.
    for (const char* name : {"page.jpg", "text.txt", "tiny.txt"}) {
      SCOPED_TRACE(std::string(fixture) + " " + name);
      ASSERT_TRUE(archive.entry(name).flags & 1);
      Reading reading({kWrong, kSecret});
      auto whole = reading.read(archive, name);
      ASSERT_TRUE(whole) << whole.error().to_string();
      EXPECT_EQ(*whole, plain(name));
      EXPECT_THAT(reading.resolver->asked, ElementsAre(kArchiveKey));
      EXPECT_THAT(reading.resolver->remembered, ElementsAre(Pair(kArchiveKey, kSecret)));

      auto capped = reading.read(archive, name, 100);
      ASSERT_TRUE(capped) << capped.error().to_string();
      EXPECT_EQ(*capped, head(plain(name), 100));
      // Without confirmations the capped read was read whole and checked: remembered again.
      EXPECT_EQ(reading.resolver->remembered.size(), 2u);
    }
  }
}

TEST(GeneralZipReader, ConfirmedPasswordServesCappedReadsWithoutRemembering) {
  Archive archive("aes256-7z.zip");
  auto confirmed = std::make_shared<ConfirmedPasswords>();
  Reading reading({kWrong, kSecret}, confirmed);
  const Bytes text = plain("text.txt");

  auto first = reading.read(archive, "text.txt", 8192);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, head(text, 8192));
  EXPECT_THAT(reading.resolver->remembered, ElementsAre(Pair(kArchiveKey, kSecret)));
  EXPECT_TRUE(confirmed->contains(kSecret));
  EXPECT_FALSE(confirmed->contains(kWrong));

  auto again = reading.read(archive, "page.jpg", 10);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, head(plain("page.jpg"), 10));
  EXPECT_EQ(reading.resolver->remembered.size(), 1u);

  // A whole read is checked to its end, so it is remembered, confirmed or not.
  auto whole = reading.read(archive, "text.txt");
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, text);
  EXPECT_EQ(reading.resolver->remembered.size(), 2u);
}

TEST(GeneralZipReader, NoWorkingCandidateIsPasswordRequiredWithTheKeyRedactedInTexts) {
  Archive archive("zipcrypto-infozip.zip");
  platform::logging::LogCapture capture;

  std::optional<ArchivePasswordContext> no_resolver(
      ArchivePasswordContext{kArchiveKey, nullptr, nullptr});
  auto result =
      read_entry_direct(archive.source, archive.entry("text.txt"), std::nullopt, no_resolver);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), VfsErrorKind::PasswordRequired);
  EXPECT_EQ(result.error().text(), kArchiveKey);
  EXPECT_EQ(result.error().to_string(),
            std::string("Password required to decrypt archive: ") + kRedactedKey);
  EXPECT_TRUE(capture.contains("[archive] direct read skipped for 'text.txt' (encrypted)"));
  EXPECT_TRUE(capture.contains(std::string("[archive] encrypted entry 'text.txt' in '") +
                               kRedactedKey + "' could not be decrypted"));
  for (const std::string& line : capture.lines())
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("hunter2")));

  Reading wrong_only({kWrong, ""});
  auto refused = wrong_only.read(archive, "text.txt", 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VfsError::password_required(kArchiveKey));
  EXPECT_THAT(wrong_only.resolver->remembered, IsEmpty());

  auto no_context =
      read_entry_direct(archive.source, archive.entry("tiny.txt"), std::nullopt, std::nullopt);
  EXPECT_EQ(no_context.error(), VfsError::password_required(""));
}

TEST(GeneralZipReader, PasswordPassingTheCheckByteIsNeverRemembered) {
  Archive archive("zipcrypto-check-byte.zip");
  // page.jpg is stored, text.txt DEFLATE; the password gets past libzip's check on both.
  for (const char* name : {"page.jpg", "text.txt"}) {
    SCOPED_TRACE(name);
    const ArchiveEntry& entry = archive.entry(name);

    Reading alone({kCheckBytePassword});
    auto refused = alone.read(archive, name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), VfsErrorKind::PasswordRequired);
    EXPECT_THAT(alone.resolver->remembered, IsEmpty());

    // A capped read would stop before any check: with passwords not yet confirmed it reads
    // the entry whole first, so the check-byte password fails there too.
    auto confirmed = std::make_shared<ConfirmedPasswords>();
    Reading first({kCheckBytePassword, kSecret}, confirmed);
    auto capped = first.read(archive, name, 64);
    ASSERT_TRUE(capped) << capped.error().to_string();
    EXPECT_THAT(first.resolver->remembered, ElementsAre(Pair(kArchiveKey, kSecret)));
    EXPECT_TRUE(confirmed->contains(kSecret));
    EXPECT_FALSE(confirmed->contains(kCheckBytePassword));

    auto whole = first.read(archive, name);
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_EQ(whole->size(), entry.uncompressed_size);
    EXPECT_EQ(crc_of(*whole), entry.crc32);
    EXPECT_EQ(*capped, head(*whole, 64));
    EXPECT_THAT(first.resolver->remembered,
                ElementsAre(Pair(kArchiveKey, kSecret), Pair(kArchiveKey, kSecret)));

    // What trusting it would give: libzip opens the entry, and a capped read returns bytes that
    // are not the entry's (stored) or fails to inflate them (DEFLATE).
    auto trusted = std::make_shared<ConfirmedPasswords>();
    trusted->confirm(kCheckBytePassword);
    Reading wrongly({kCheckBytePassword}, trusted);
    auto garbage = wrongly.read(archive, name, 64);
    if (entry.method == 0) {
      ASSERT_TRUE(garbage) << garbage.error().to_string();
      EXPECT_NE(*garbage, head(*whole, 64));
    } else {
      ASSERT_FALSE(garbage);
      EXPECT_EQ(garbage.error().kind(), VfsErrorKind::PasswordRequired);
    }
    EXPECT_THAT(wrongly.resolver->remembered, IsEmpty());
  }
}

TEST(GeneralZipReader, AesDataFailingItsAuthenticationCodeUnderAnAcceptedPasswordIsDamaged) {
  // text.txt's authentication code and a ciphertext byte of page.jpg are altered; the right
  // password still passes both entries' password verifier.
  Archive archive("aes256-damaged.zip");
  for (const char* name : {"text.txt", "page.jpg"}) {
    SCOPED_TRACE(name);
    for (std::optional<std::uint64_t> cap :
         {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{100}}) {
      for (const std::vector<std::string>& candidates :
           {std::vector<std::string>{kSecret}, std::vector<std::string>{kWrong, kSecret}}) {
        Reading reading(candidates);
        auto result = reading.read(archive, name, cap);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(),
                  std::string("IO error: authentication code mismatch for ") + name);
        EXPECT_EQ(result.error().cause(), VfsErrorCause::DamagedData);
        EXPECT_THAT(reading.resolver->remembered, IsEmpty());
      }
    }
    // No candidate past the verifier: a password is still what is missing.
    Reading wrong_only({kWrong});
    auto refused = wrong_only.read(archive, name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), VfsErrorKind::PasswordRequired);
  }
  Reading reading({kSecret});
  auto tiny = reading.read(archive, "tiny.txt");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, plain("tiny.txt"));
}

TEST(GeneralZipReader, DamagedLocalHeaderFailsAsItIsBeforeAnyPassword) {
  // page.jpg's local header signature is zeroed, which libzip does not look at. No password
  // gets past such a header, so none is asked for; the other entries read as before.
  for (const char* fixture : {"zipcrypto-7z-bad-local.zip", "aes256-7z-bad-local.zip"}) {
    SCOPED_TRACE(fixture);
    Archive archive(fixture);
    Reading reading({kSecret});
    auto result = reading.read(archive, "page.jpg");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "ZIP error: invalid local file header signature");
    EXPECT_EQ(result.error().cause(), VfsErrorCause::DamagedData);
    EXPECT_THAT(reading.resolver->asked, IsEmpty());
    auto text = reading.read(archive, "text.txt");
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, plain("text.txt"));
  }
}

TEST(GeneralZipReader, EntryWithoutDataIsReadButProvesNoPassword) {
  Archive archive("zipcrypto-no-data.zip");
  Reading reading({kWrong});
  auto result = reading.read(archive, "text.txt");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_THAT(*result, IsEmpty());
  EXPECT_THAT(reading.resolver->remembered, IsEmpty());
}

TEST(GeneralZipReader, Bzip2EntriesReadThroughLibzip) {
  platform::logging::LogCapture capture;
  for (const auto& [fixture, name] :
       {std::pair{"other-methods.zip", "text.txt"}, std::pair{"other-methods.zip", "page.jpg"},
        std::pair{"bzip2-streamed.zip", "streamed.txt"}}) {
    SCOPED_TRACE(std::string(fixture) + " " + name);
    Archive archive(fixture);
    const ArchiveEntry& entry = archive.entry(name);
    ASSERT_EQ(entry.method, 12);
    auto whole = read_entry_direct(archive.source, entry, std::nullopt, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_EQ(whole->size(), entry.uncompressed_size);
    EXPECT_EQ(crc_of(*whole), entry.crc32);
    auto capped = read_entry_direct(archive.source, entry, 1000, std::nullopt);
    ASSERT_TRUE(capped);
    EXPECT_EQ(*capped, head(*whole, 1000));
  }
  EXPECT_TRUE(
      capture.contains("[archive] direct read skipped for 'text.txt' (unsupported method=12)"));
  EXPECT_TRUE(capture.contains("[archive] falling back to libzip for index=0"));
  EXPECT_TRUE(capture.contains("[archive] falling back to libzip for index=1"));
}

TEST(GeneralZipReader, WhatLibzipCannotReadFailsWithItsOwnText) {
  const std::vector<BadRead> cases{
      {"other-methods.zip", "lzma.txt", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: Compression method not supported"},
      {"other-methods.zip", "lzma.txt", 10, VfsErrorKind::Zip,
       "ZIP error: Compression method not supported"},
      {"bzip2-crc.zip", "text.txt", std::nullopt, VfsErrorKind::Io, "IO error: CRC error"},
      // No password can open what libzip cannot decrypt: no PasswordRequired for it.
      {"zipcrypto-strong.zip", "page.jpg", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: Encryption method not supported"},
      // Method 12 whose sizes are in a data descriptor and whose compressed size is 0 does not
      // reach libzip.
      {"bzip2-streamed-cd-zero.zip", "streamed.txt", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: unsupported compression method 12 for data descriptor entry streamed.txt"},
      // Declares 4096 bytes, decodes to 16 MiB: stopped one byte past the declared size.
      {"bzip2-bomb.zip", "zeros.bin", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: entry zeros.bin inflates to more than its declared 4096 bytes"},
      {"bzip2-bomb.zip", "zeros.bin", 8192, VfsErrorKind::Zip,
       "ZIP error: entry zeros.bin inflates to more than its declared 4096 bytes"},
  };
  for (const BadRead& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.entry);
    Archive archive(c.fixture);
    auto result = read_entry_direct(archive.source, archive.entry(c.entry), c.cap, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().to_string(), c.display);
  }

  // libzip's own integrity failure without a password is damaged data, never a wrong password.
  Archive bad_crc("bzip2-crc.zip");
  auto whole =
      read_entry_direct(bad_crc.source, bad_crc.entry("text.txt"), std::nullopt, std::nullopt);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().cause(), VfsErrorCause::DamagedData);

  // A capped read makes no CRC check.
  auto capped = read_entry_direct(bad_crc.source, bad_crc.entry("text.txt"), 100, std::nullopt);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 100u);
}

// Answers its length but fails every read, as a share that went away.
class FailingSource final : public RangeSource {
 public:
  explicit FailingSource(std::uint64_t length) : length_(length) {}
  std::expected<std::uint64_t, IoError> len() const override { return length_; }
  std::expected<std::vector<std::uint8_t>, IoError> read_range(std::uint64_t,
                                                               std::uint64_t) const override {
    return std::unexpected(IoError::other("connection reset by peer"));
  }
  std::unique_ptr<RangeSource> box_clone() const override {
    return std::make_unique<FailingSource>(length_);
  }

 private:
  std::uint64_t length_;
};

TEST(GeneralZipReader, SourceFailureIsReportedAsTheSourceError) {
  for (const char* fixture : {"other-methods.zip", "aes256-7z.zip"}) {
    SCOPED_TRACE(fixture);
    Archive archive(fixture);
    FailingSource failing(archive.source.len().value());
    Reading reading({kSecret});
    auto result =
        read_entry_direct(failing, archive.entry("text.txt"), std::nullopt, reading.context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), VfsErrorKind::Io);
    EXPECT_EQ(result.error().text(), "connection reset by peer");
  }
}

TEST(ConfirmedPasswords, KeepsTheNewestAndTellsPasswordsApart) {
  ConfirmedPasswords confirmed;
  EXPECT_FALSE(confirmed.contains(""));
  confirmed.confirm("first");
  EXPECT_TRUE(confirmed.contains("first"));
  EXPECT_FALSE(confirmed.contains("First"));
  for (std::size_t i = 0; i < ConfirmedPasswords::kMaxConfirmed; ++i) {
    confirmed.confirm("p" + std::to_string(i));
  }
  EXPECT_FALSE(confirmed.contains("first"));
  EXPECT_TRUE(confirmed.contains("p0"));
  EXPECT_TRUE(confirmed.contains("p" + std::to_string(ConfirmedPasswords::kMaxConfirmed - 1)));
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
