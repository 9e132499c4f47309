// Entry reads of the ZIP reader: bytes, request and byte counts on a counting source, data
// descriptors, integrity checks and decompression bombs.

#include <zlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/zip_fixtures.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::BytesRangeSource;
using domain::vfs::IoErrorKind;
using domain::vfs::VfsErrorCause;
using domain::vfs::VfsErrorKind;
using testing::BadRead;
using testing::CountingSource;
using testing::load_zip_fixture;

using Bytes = std::vector<std::uint8_t>;

// Reads entries of fixture archives and checks the bytes, sizes, CRCs, error texts and source
// requests that come back. A test loads a fixture into a source, parses its central directory,
// picks an entry by name or position and reads it, whole or up to a cap. The first read of an
// entry is cold: it finds where the data starts and stores that in the entry's data_start cell, so
// later reads of the entry or its copies are warm and go straight to the data. The order of reads
// in a test therefore matters. Tests that count requests clear the counting source after parsing
// the directory, so that its requests are left out.
std::vector<ArchiveEntry> directory(const domain::vfs::RangeSource& source) {
  auto entries = read_central_directory(source, "test.zip");
  // The message is evaluated only when the expectation fails, so error() is not called on a
  // successful result. The failure is not fatal: the caller gets an empty vector, and a lookup by
  // name in it throws.
  EXPECT_TRUE(entries) << entries.error().to_string();
  return entries ? std::move(*entries) : std::vector<ArchiveEntry>{};
}

// The result refers into the vector passed in, which must outlive it. A temporary vector will do
// only when the entry is used within the same full expression, as in read(source,
// named(directory(source), ...)). A missing name throws because there is no entry to refer to.
const ArchiveEntry& named(const std::vector<ArchiveEntry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const ArchiveEntry& e) { return e.name == name; });
  if (it == entries.end()) throw std::runtime_error("no entry " + name);
  return *it;
}

// Without a cap the entry is read whole; with one, at most that many uncompressed bytes come back.
// The data_start cell can be filled through the const reference, so a call may change how the next
// read of the same entry behaves.
std::expected<Bytes, domain::vfs::VfsError> read(const domain::vfs::RangeSource& source,
                                                 const ArchiveEntry& entry,
                                                 std::optional<std::uint64_t> cap = std::nullopt) {
  return read_entry_direct(source, entry, cap, std::nullopt);
}

// Runs zlib's CRC-32 in one call from the start value 0, so an empty vector gives 0, the CRC a ZIP
// record holds for an empty entry. The length is narrowed to uInt, which limits the input to what
// that type can count.
std::uint32_t crc_of(const Bytes& bytes) {
  return static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Expected length of the local header: 30 fixed bytes, then the name and the extra field. Both
// lengths come from the central record, so a 10-byte name without extra gives 40. The local header
// may carry a longer extra field, in which case this is too small.
std::uint64_t header_and_names(const ArchiveEntry& e) {
  return 30u + e.name_len + e.extra_len;
}

TEST(ZipRead, EveryEntryOfEveryToolReadsWholeAndCapped) {
  for (const char* fixture :
       {"infozip.zip", "infozip-stored.zip", "zip64-forced.zip", "comment.zip", "sevenzip.zip",
        "python.zip", "zip64-eocd.zip", "zip64-extra.zip", "streamed.zip", "streamed-python.zip",
        "pages.zip", "pages-infozip.zip", "legacy-cp437.zip", "flushed-deflate.zip"}) {
    SCOPED_TRACE(fixture);
    BytesRangeSource source(load_zip_fixture(fixture));
    for (const ArchiveEntry& entry : directory(source)) {
      SCOPED_TRACE(entry.name);
      auto whole = read(source, entry);
      ASSERT_TRUE(whole) << whole.error().to_string();
      // Folder entries must read as empty whatever size their record holds, so neither their size
      // nor their CRC is compared with the directory.
      EXPECT_EQ(whole->size(), entry.is_dir ? 0 : entry.uncompressed_size);
      if (!entry.is_dir) {
        EXPECT_EQ(crc_of(*whole), entry.crc32);
      }
      // Warm now: the same bytes again, and the head of them with a cap.
      auto again = read(source, entry);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *whole);
      auto head = read(source, entry, 1000);
      ASSERT_TRUE(head) << head.error().to_string();
      // The minimum keeps the end iterator inside entries shorter than the cap: a 12-byte entry
      // capped at 1000 must come back as its 12 bytes, not as an error.
      EXPECT_EQ(*head,
                Bytes(whole->begin(), whole->begin() + std::min<std::size_t>(1000, whole->size())));
    }
  }
}

// Compares with text written out here, so the check does not depend on sizes or CRCs taken from
// the archive itself.
TEST(ZipRead, KnownContent) {
  BytesRangeSource source(load_zip_fixture("infozip.zip"));
  const auto entries = directory(source);
  auto hello = read(source, named(entries, "hello.txt"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::string(hello->begin(), hello->end()), "hello world\n");
  auto empty =
      read(BytesRangeSource(load_zip_fixture("python.zip")),
           named(directory(BytesRangeSource(load_zip_fixture("python.zip"))), "empty.txt"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// When the local header is as long as the central record suggests, header and data fit one request
// of exactly known length. Once data_start is known, a warm read leaves the header out and returns
// compressed_size bytes.
TEST(ZipReadRequests, ColdPageReadIsOneRequestWarmReadOnlyTheData) {
  CountingSource source("pages.zip");
  const auto entries = directory(source);
  const ArchiveEntry& page = named(entries, "stored.jpg");
  source.clear();
  auto cold = read(source, page);
  ASSERT_TRUE(cold);
  auto requests = source.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].start, page.local_header_offset);
  EXPECT_EQ(requests[0].returned, header_and_names(page) + page.compressed_size);
  // The cold read filled the cell. The warm checks below dereference it, so an empty cell has to
  // stop the test here.
  ASSERT_TRUE(page.data_start.get());
  EXPECT_EQ(*page.data_start.get(), page.local_header_offset + header_and_names(page));

  source.clear();
  auto warm = read(source, page);
  ASSERT_TRUE(warm);
  EXPECT_EQ(*warm, *cold);
  requests = source.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].start, *page.data_start.get());
  EXPECT_EQ(requests[0].returned, page.compressed_size);

  // A copy of the entry shares the cell: it reads warm too.
  ArchiveEntry copy = page;
  source.clear();
  ASSERT_TRUE(read(source, copy));
  EXPECT_EQ(source.requests()[0].start, *page.data_start.get());
}

TEST(ZipReadRequests, LongerLocalExtraCostsASecondRequest) {
  // Info-ZIP writes a longer timestamp block into the local header than into the central one.
  CountingSource source("pages-infozip.zip");
  const auto entries = directory(source);
  const ArchiveEntry& page = named(entries, "page.jpg");
  source.clear();
  auto cold = read(source, page);
  ASSERT_TRUE(cold) << cold.error().to_string();
  const auto requests = source.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request is sized from the central lengths and ends short of the data by the
  // difference. With a local extra 4 bytes longer, 4 bytes would be missing, and the second
  // request starts exactly where the first ended, so nothing is fetched twice.
  EXPECT_EQ(requests[1].start, requests[0].end);
  // The true local header length, derived from where the cold read found the data. It replaces
  // header_and_names in the byte count below, because that value is too small for this archive.
  const std::uint64_t local_header = *page.data_start.get() - page.local_header_offset;
  EXPECT_GT(local_header, header_and_names(page));
  EXPECT_EQ(source.bytes_returned(), local_header + page.compressed_size);
}

TEST(ZipReadRequests, CappedReadOfTenToOneDeflateStaysInBudget) {
  CountingSource source("pages.zip");
  const auto entries = directory(source);
  const ArchiveEntry& text = named(entries, "text-10to1.txt");
  ASSERT_EQ(text.uncompressed_size, 1u << 20);
  // At 1,048,576 bytes uncompressed, the compressed size must stay below about 116,509 for this to
  // hold.
  ASSERT_LT(text.compressed_size * 9, text.uncompressed_size);  // about 10:1
  source.clear();
  auto head = read(source, text, 8192);
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(head->size(), 8192u);
  const auto requests = source.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A capped read may ask for the header plus four compressed bytes per byte of the cap, here 4 *
  // 8192 = 32,768. Data that does not compress well still tends to yield the cap within that,
  // without fetching the whole entry.
  EXPECT_LE(requests[0].end - requests[0].start, header_and_names(text) + 4 * 8192);
  auto whole = read(source, text);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*head, Bytes(whole->begin(), whole->begin() + 8192));
}

// Since the compressed data is longer than its output, fetching only as many compressed bytes as
// the cap asks for would not be enough. The first cap is read cold and the others warm, and each
// must be met exactly.
TEST(ZipReadRequests, IncompressibleEntryCappedReturnsExactlyTheCap) {
  CountingSource source("pages.zip");
  const auto entries = directory(source);
  const ArchiveEntry& random = named(entries, "random.bin");
  ASSERT_GT(random.compressed_size, random.uncompressed_size);  // DEFLATE made it larger
  for (std::uint64_t cap : {1u, 8192u, 100000u}) {
    source.clear();
    auto head = read(source, random, cap);
    ASSERT_TRUE(head) << head.error().to_string();
    EXPECT_EQ(head->size(), cap);
  }
  // A cap past the end is no error: the read stops at the entry's own size.
  auto beyond = read(source, random, random.uncompressed_size + 5);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->size(), random.uncompressed_size);
}

TEST(ZipReadRequests, CappedReadShortOfTheCapFetchesTheRest) {
  // Flushed after every byte, the stream is about six times longer than its output, so the
  // four-to-one budget yields less than the cap and the rest is fetched.
  CountingSource source("flushed-deflate.zip");
  const auto entries = directory(source);
  const ArchiveEntry& entry = entries.at(0);
  // Ensures the fixture really exceeds the budget. At six compressed bytes per output byte, the
  // 32,768 bytes allowed for a cap of 8192 give only about 5,461 bytes.
  ASSERT_GT(entry.compressed_size, 4 * entry.uncompressed_size);
  source.clear();
  auto head = read(source, entry, 8192);
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(head->size(), 8192u);
  const auto requests = source.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request runs to the end of the compressed data instead of adding another budgeted
  // step, so two requests are enough however badly the stream is packed.
  EXPECT_EQ(requests[1].end, *entry.data_start.get() + entry.compressed_size);
  auto whole = read(source, entry);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*head, Bytes(whole->begin(), whole->begin() + 8192));
}

// The CRC covers the whole output, so a capped read has nothing to compare it with and returns the
// damaged bytes without an error. Callers that need the integrity check must read without a cap.
TEST(ZipReadIntegrity, CrcMismatchFailsWholeReadsButNotCappedOnes) {
  BytesRangeSource good(load_zip_fixture("python.zip"));
  BytesRangeSource bad(load_zip_fixture("crc-mismatch.zip"));
  const auto entries = directory(bad);
  const ArchiveEntry& page = named(entries, "001.jpg");
  auto whole = read(bad, page);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind(), VfsErrorKind::Zip);
  EXPECT_EQ(whole.error().to_string(), "ZIP error: CRC mismatch for 001.jpg");
  EXPECT_EQ(whole.error().cause(), VfsErrorCause::DamagedData);
  auto head = read(bad, page, 8192);
  ASSERT_TRUE(head);
  auto original = read(good, named(directory(good), "001.jpg"), 8192);
  ASSERT_TRUE(original);
  ASSERT_EQ(head->size(), 8192u);
  // The fixture differs from python.zip in byte 100, where all bits are inverted: 0x0F would read
  // as 0xF0. The capped read must hand over that byte as it is stored.
  EXPECT_EQ((*head)[100], static_cast<std::uint8_t>((*original)[100] ^ 0xFF));
  EXPECT_TRUE(std::equal(head->begin() + 101, head->end(), original->begin() + 101));
}

TEST(ZipReadIntegrity, DamagedEntriesFailWithTheirError) {
  // The cap decides how far a read gets before it meets the damage. The corrupt DEFLATE block
  // fails even at a cap of 100, and bomb-lying.zip fails at 8192 because that lies past its
  // declared 4096 bytes, while a cap of 1000 on the same entry succeeds in
  // BombsReadCappedWithinTheirBudget. The size limit for inflating applies to the uncapped read of
  // bomb-huge.zip; a capped read of it succeeds there too.
  const std::vector<BadRead> cases{
      {"local-bad-signature.zip", "001.jpg", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: invalid local file header signature"},
      {"local-truncated.zip", "002.jpg", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: local file header truncated"},
      {"deflate-size-beyond.zip", "text.txt", std::nullopt, VfsErrorKind::Io,
       "IO error: compressed data truncated"},
      {"deflate-corrupt.zip", "002.jpg", std::nullopt, VfsErrorKind::Io,
       "IO error: invalid block type"},
      {"deflate-corrupt.zip", "002.jpg", 100, VfsErrorKind::Io, "IO error: invalid block type"},
      {"streamed-no-descriptor.zip", "stored-small.txt", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: data descriptor not found for stored-small.txt"},
      // A descriptor look-alike inside the data and the real descriptor after it, one data byte
      // flipped: no end passes the CRC (python: bad page.bin; 7z exit 2).
      {"descriptor-lookalike-crc.zip", "page.bin", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: CRC mismatch for page.bin"},
      {"streamed-method12.zip", "stored-small.txt", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: unsupported compression method 12 for data descriptor entry stored-small.txt"},
      // Declares 4096 bytes, inflates to 64 MiB: stopped one byte past the declared size.
      {"bomb-lying.zip", "zeros.bin", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: entry zeros.bin inflates to more than its declared 4096 bytes"},
      {"bomb-lying.zip", "zeros.bin", 8192, VfsErrorKind::Zip,
       "ZIP error: entry zeros.bin inflates to more than its declared 4096 bytes"},
      // Declares 1 TiB: refused before any work.
      {"bomb-huge.zip", "zeros.bin", std::nullopt, VfsErrorKind::Zip,
       "ZIP error: entry zeros.bin is too large to inflate: 1099511627776 bytes declared, at most "
       "1073741824 are read"},
  };
  for (const BadRead& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " cap " + (c.cap ? std::to_string(*c.cap) : "none"));
    BytesRangeSource source(load_zip_fixture(c.fixture));
    auto result = read(source, named(directory(source), c.entry), c.cap);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().to_string(), c.display);
  }
  // The table compares only the error kind and text. The finer I/O kind, which tells truncated
  // data from other I/O failures, is checked separately here.
  BytesRangeSource source(load_zip_fixture("deflate-size-beyond.zip"));
  auto truncated = read(source, named(directory(source), "text.txt"));
  EXPECT_EQ(truncated.error().io_error().kind, IoErrorKind::UnexpectedEof);
}

TEST(ZipReadIntegrity, BombsReadCappedWithinTheirBudget) {
  CountingSource lying("bomb-lying.zip");
  // Copied rather than bound by reference, because at() refers into a temporary vector that is
  // gone after this statement.
  const ArchiveEntry lying_entry = directory(lying).at(0);
  auto head = read(lying, lying_entry, 1000);
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(*head, Bytes(1000, 0));

  CountingSource huge("bomb-huge.zip");
  const ArchiveEntry huge_entry = directory(huge).at(0);
  huge.clear();
  auto huge_head = read(huge, huge_entry, 8192);
  ASSERT_TRUE(huge_head) << huge_head.error().to_string();
  EXPECT_EQ(*huge_head, Bytes(8192, 0));
  ASSERT_EQ(huge.requests().size(), 1u);
  // The request is bounded by the cap, not by the declared 1 TiB: at most the header plus 32,768
  // bytes are fetched.
  EXPECT_LE(huge.bytes_returned(), header_and_names(huge_entry) + 4 * 8192);
}

TEST(ZipDescriptorScan, StreamedEntriesWithoutSizesRead) {
  // The directory's compressed sizes are cleared: the reader finds where each entry ends.
  for (const char* fixture : {"streamed-cd-zero.zip", "streamed-python-cd-zero.zip"}) {
    SCOPED_TRACE(fixture);
    BytesRangeSource source(load_zip_fixture(fixture));
    const auto entries = directory(source);
    for (const ArchiveEntry& entry : entries) {
      SCOPED_TRACE(entry.name);
      // Confirms that the directory gives no compressed length, so the read cannot simply take its
      // end from there. The uncompressed size and the CRC are still present and serve as the
      // expected values.
      ASSERT_EQ(entry.compressed_size, 0u);
      auto whole = read(source, entry);
      ASSERT_TRUE(whole) << whole.error().to_string();
      EXPECT_EQ(whole->size(), entry.uncompressed_size);
      EXPECT_EQ(crc_of(*whole), entry.crc32);
    }
  }
}

TEST(ZipDescriptorScan, FalseSignaturesAndSplitDescriptorsAreHandled) {
  BytesRangeSource source(load_zip_fixture("streamed-python-cd-zero.zip"));
  const auto entries = directory(source);
  // Stored data holding a descriptor signature whose size field does not fit its place.
  auto with_sig = read(source, named(entries, "stored-sig.bin"));
  ASSERT_TRUE(with_sig);
  // The entry is 3,020 bytes long. A scan that took the inner signature for the end would return
  // fewer.
  EXPECT_EQ(with_sig->size(), 4u + 16 + 3000);
  // The DEFLATE stream holds the signature too; its own end wins.
  auto deflate = read(source, named(entries, "deflate-sig.bin"));
  ASSERT_TRUE(deflate);
  EXPECT_EQ(deflate->size(), 40016u);
  // Descriptors straddling the first buffer and the 1 MiB scan steps, and the 8-byte size form
  // of a ZIP64 descriptor.
  for (const auto& [name, size] :
       {std::pair<const char*, std::size_t>{"stored-split-1.bin", (1u << 20) - 2},
        {"stored-split-2.bin", (2u << 20) - 1},
        {"stored-zip64.bin", 5000}}) {
    auto bytes = read(source, named(entries, name));
    ASSERT_TRUE(bytes) << name << ": " << bytes.error().to_string();
    EXPECT_EQ(bytes->size(), size) << name;
  }
}

TEST(ZipDescriptorScan, EndsAreCheckedByCrcAndEmptyEntriesNeedNoScan) {
  // The expected size is written out because the central record may hold 0, which would make a
  // comparison with the entry's own size meaningless.
  struct Case {
    const char* fixture;
    const char* entry;
    std::size_t size;
  };
  // In the look-alike, the candidate at 2,048 bytes has a matching signature and size, so only the
  // CRC can rule it out and send the scan on to 4,064. The after.txt rows check that the
  // neighbouring entry in the same archive still reads.
  const Case cases[] = {
      // Central sizes 0; at 2,048 bytes a signature and a size field of 2,048 that the CRC
      // refutes; the real descriptor after 4,064 bytes (python: bad page.bin, 7z exit 2: both
      // trust the central sizes 0).
      {"descriptor-lookalike.zip", "page.bin", 4064},
      {"descriptor-lookalike.zip", "after.txt", 6},
      // Sizes 0 and CRC 0 in the central record, a descriptor without its signature (python ok,
      // 7z exit 0).
      {"empty-descriptor-unsigned.zip", "empty.txt", 0},
      {"empty-descriptor-unsigned.zip", "after.txt", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.entry);
    BytesRangeSource source(load_zip_fixture(c.fixture));
    const std::vector<ArchiveEntry> entries = directory(source);
    const ArchiveEntry& entry = named(entries, c.entry);
    auto whole = read(source, entry);
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_EQ(whole->size(), c.size);
    EXPECT_EQ(crc_of(*whole), entry.crc32);
  }
}

TEST(ZipDescriptorScan, CappedReadsNeverRunIntoTheDescriptor) {
  CountingSource source("streamed-python-cd-zero.zip");
  const auto entries = directory(source);
  const ArchiveEntry& small = named(entries, "stored-small.txt");
  auto head = read(source, small, 8192);
  ASSERT_TRUE(head) << head.error().to_string();
  // The entry has 19 bytes and the cap is 8192. Taking the cap's worth of raw bytes would append
  // the descriptor and whatever follows it, so the read has to find the real end first.
  EXPECT_EQ(std::string(head->begin(), head->end()), "small stored entry\n");
  const ArchiveEntry& split = named(entries, "stored-split-1.bin");
  auto split_head = read(source, split, 8192);
  ASSERT_TRUE(split_head);
  EXPECT_EQ(split_head->size(), 8192u);
  const ArchiveEntry& text = named(entries, "deflate-text.txt");
  source.clear();
  auto text_head = read(source, text, 8192);
  ASSERT_TRUE(text_head);
  EXPECT_EQ(text_head->size(), 8192u);
  // With the compressed size unknown, a capped DEFLATE read still needs only one request within
  // the usual budget: it does not scan for the descriptor.
  ASSERT_EQ(source.requests().size(), 1u);
  EXPECT_LE(source.bytes_returned(), header_and_names(text) + 4 * 8192);
}

// Eight threads share one source and one entry whose data_start is still unset, so several may
// find and store it at the same time. Even threads read whole, odd ones with a cap of 5000.
TEST(ZipRead, ConcurrentFirstReadsAgree) {
  BytesRangeSource source(load_zip_fixture("pages.zip"));
  const auto entries = directory(source);
  const ArchiveEntry& entry = named(entries, "text-10to1.txt");
  // Sized before the threads start, so each one writes only its own element and no lock is needed.
  std::vector<Bytes> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference and stays alive until the joins.
    threads.emplace_back([&, i] {
      auto bytes = read(source, entry, i % 2 ? std::optional<std::uint64_t>(5000) : std::nullopt);
      // A failed read leaves its element empty, which the size check after the joins reports.
      if (bytes) results[i] = std::move(*bytes);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].size(), i % 2 ? 5000u : entry.uncompressed_size);
    // Element 0 comes from an uncapped read and is the longest, so the comparison runs over the
    // length of element i and checks capped results as prefixes.
    EXPECT_TRUE(std::equal(results[i].begin(), results[i].end(), results[0].begin()));
  }
}

TEST(ZipRead, FolderEntryIsEmptyWithoutReading) {
  CountingSource source("sevenzip.zip");
  const auto entries = directory(source);
  source.clear();
  auto folder = read(source, named(entries, "漫画/"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->empty());
  // Whether an entry is a folder is known from the directory, so even the local header is not
  // fetched.
  EXPECT_TRUE(source.requests().empty());
}

TEST(ZipRead, EncryptedAndOtherMethodsAreLoggedAndHandedToLibzip) {
  BytesRangeSource source(load_zip_fixture("python.zip"));
  auto entries = directory(source);
  ArchiveEntry encrypted = named(entries, "text.txt");
  // Bit 0 of the ZIP flags marks an encrypted entry. Only this copy is changed; the record in the
  // archive stays unencrypted, so the PasswordRequired error below follows from the flag passed
  // in.
  encrypted.flags |= 1;
  // libzip reads the archive's own record: DEFLATE, which it decodes.
  ArchiveEntry other_method = named(entries, "002.jpg");
  other_method.method = 12;
  // The capture has to exist before the two reads, whose log lines are checked at the end.
  platform::logging::LogCapture capture;
  auto a = read(source, encrypted);
  auto b = read(source, other_method);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), VfsErrorKind::PasswordRequired);
  ASSERT_TRUE(b) << b.error().to_string();
  // The unaltered entry is read directly, which gives the bytes that the libzip path must match.
  EXPECT_EQ(*b, *read(source, named(entries, "002.jpg")));
  EXPECT_TRUE(capture.contains("[archive] direct read skipped for 'text.txt' (encrypted)"));
  EXPECT_TRUE(
      capture.contains("[archive] direct read skipped for '002.jpg' (unsupported method=12)"));
  // Index 2 is text.txt, the third record of python.zip.
  EXPECT_TRUE(capture.contains("for index=2"));
}

TEST(ZipInflateEntry, DecodesStoredAndDeflateData) {
  BytesRangeSource source(load_zip_fixture("pages.zip"));
  const auto entries = directory(source);
  const ArchiveEntry& text = named(entries, "text-10to1.txt");
  // This read also fills data_start, which is needed below to locate the compressed bytes in the
  // source.
  auto whole = read(source, text);
  ASSERT_TRUE(whole);
  const std::uint64_t start = *text.data_start.get();
  auto compressed = source.read_range(start, start + text.compressed_size);
  ASSERT_TRUE(compressed);
  auto inflated = inflate_entry(text, *compressed, std::nullopt);
  ASSERT_TRUE(inflated);
  EXPECT_EQ(*inflated, *whole);
  auto capped = inflate_entry(text, *compressed, 10);
  ASSERT_TRUE(capped);
  EXPECT_EQ(*capped, Bytes(whole->begin(), whole->begin() + 10));
  // Passes the DEFLATE bytes off as stored data, which must come back unchanged. The CRC is
  // recomputed over them because an uncapped read checks it against its output, and the old value
  // belongs to the inflated text.
  ArchiveEntry stored = text;
  stored.method = 0;
  stored.crc32 = crc_of(*compressed);
  auto copied = inflate_entry(stored, *compressed, std::nullopt);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, *compressed);
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
