#include "infrastructure/vfs/internal/general_zip_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/vfs/archive_password_resolver.hpp"
#include "domain/vfs/byte_range.hpp"
#include "domain/vfs/random_access_reader.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/vfs/internal/winzip_aes.hpp"
#include "infrastructure/vfs/internal/zip_crc32.hpp"
#include "infrastructure/vfs/internal/zip_entry_errors.hpp"
#include "infrastructure/vfs/internal/zip_records.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::vfs::internal {
namespace {

using namespace platform::logging;
using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::RandomAccessReader;
using domain::vfs::RangeSource;
using domain::vfs::saturating_add;
using domain::vfs::SeekFrom;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorCause;
using Bytes = std::vector<std::uint8_t>;

// The reader's lines belong to the ZIP reader's module.
constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::zip_archive";

// libzip is asked for at most this many bytes per call.
constexpr std::size_t kReadStep = 1u << 20;
// Entries of AE-2 shorter than this keep libzip from comparing their CRC field.
constexpr std::uint64_t kLibzipAe2CrcThreshold = 20;

// What libzip's source callback reads through. Owned by the archive and outliving libzip's
// handle on it.
struct StreamState {
  explicit StreamState(RandomAccessReader r) : reader(std::move(r)) { zip_error_init(&error); }
  ~StreamState() { zip_error_fini(&error); }
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  RandomAccessReader reader;
  zip_error_t error;
  // The source's own failure behind libzip's last read error: reported in place of libzip's
  // "Read error", so the caller sees what went wrong.
  std::optional<IoError> source_failure;
};

// The commands of a seekable, read-only libzip source. Exceptions must not cross into C.
zip_int64_t stream_callback(void* userdata, void* data, zip_uint64_t len,
                            zip_source_cmd_t cmd) noexcept {
  auto& state = *static_cast<StreamState*>(userdata);
  try {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        state.reader.rewind();
        return 0;
      case ZIP_SOURCE_READ: {
        auto n = state.reader.read(
            std::span(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(len)));
        if (!n) {
          state.source_failure = std::move(n.error());
          zip_error_set(&state.error, ZIP_ER_READ, EIO);
          return -1;
        }
        return static_cast<zip_int64_t>(*n);
      }
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = state.reader.length();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state.error, data, len);
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t offset = zip_source_seek_compute_offset(
            state.reader.position(), state.reader.length(), data, len, &state.error);
        if (offset < 0) return -1;
        state.reader.seek(SeekFrom::start(static_cast<std::uint64_t>(offset)));
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(state.reader.position());
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&state.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (const std::bad_alloc&) {
    zip_error_set(&state.error, ZIP_ER_MEMORY, 0);
    return -1;
  }
}

// What libzip's error code says about the data. Data that fails its check after decryption most
// likely met a wrong password that passed the one-byte early check; without a password it is
// damaged.
VfsErrorCause cause_of(int code, bool decrypting) {
  switch (code) {
    case ZIP_ER_WRONGPASSWD:
      return VfsErrorCause::WrongPassword;
    case ZIP_ER_CRC:
      return decrypting ? VfsErrorCause::WrongPassword : VfsErrorCause::DamagedData;
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_INCONS:
      return VfsErrorCause::DamagedData;
    default:
      return VfsErrorCause::Unspecified;
  }
}

std::string error_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

struct FileClose {
  void operator()(zip_file_t* file) const noexcept {
    // Read-only: closing reports only the errors that the reads already returned.
    (void)zip_fclose(file);
  }
};

using OpenedEntry = std::unique_ptr<zip_file_t, FileClose>;

}  // namespace

// An archive opened by libzip over the stream.
class GeneralZipArchive {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<GeneralZipArchive>, VfsError> open(
      const RangeSource& source) {
    auto reader = RandomAccessReader::create(source);
    if (!reader) return std::unexpected(VfsError::io(std::move(reader.error())));
    auto state = std::make_unique<StreamState>(std::move(*reader));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* stream = zip_source_function_create(stream_callback, state.get(), &error);
    if (stream == nullptr) {
      auto failure = VfsError::zip(error_text(&error));
      zip_error_fini(&error);
      return std::unexpected(std::move(failure));
    }
    zip_t* archive = zip_open_from_source(stream, ZIP_RDONLY, &error);
    if (archive == nullptr) {
      zip_source_free(stream);
      auto failure = state->source_failure ? VfsError::io(std::move(*state->source_failure))
                                           : VfsError::zip(error_text(&error));
      zip_error_fini(&error);
      return std::unexpected(std::move(failure));
    }
    zip_error_fini(&error);
    return std::unique_ptr<GeneralZipArchive>(new GeneralZipArchive(archive, std::move(state)));
  }

  GeneralZipArchive(const GeneralZipArchive&) = delete;
  GeneralZipArchive& operator=(const GeneralZipArchive&) = delete;
  // Read-only: nothing is written back.
  ~GeneralZipArchive() { zip_discard(archive_); }

  // The entry at its central directory position; `password` absent opens it without one.
  [[nodiscard]] std::expected<OpenedEntry, VfsError> open_entry(
      std::uint64_t index, const std::optional<std::string>& password) {
    state_->source_failure.reset();
    zip_file_t* file = password ? zip_fopen_index_encrypted(archive_, index, 0, password->c_str())
                                : zip_fopen_index(archive_, index, 0);
    if (file == nullptr) {
      if (state_->source_failure) return std::unexpected(VfsError::io(*state_->source_failure));
      return std::unexpected(VfsError::zip(zip_strerror(archive_))
                                 .with_cause(cause_of(zip_error_code_zip(zip_get_error(archive_)),
                                                      password.has_value())));
    }
    return OpenedEntry(file);
  }

  // The encryption method that libzip reads from the entry's record (`ZIP_EM_NONE` when it
  // cannot tell).
  [[nodiscard]] std::uint16_t encryption_method(std::uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0 ||
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0) {
      return ZIP_EM_NONE;
    }
    return st.encryption_method;
  }

  // Reads from an opened entry; with `failure` set when libzip failed, the bytes so far kept.
  struct Read {
    Bytes bytes;
    std::optional<VfsError> failure;
    // libzip's error code behind `failure`.
    int code = ZIP_ER_OK;
  };

  // Up to `limit` bytes of the entry, from its start; `decrypting` when opened with a password.
  [[nodiscard]] Read read(OpenedEntry& opened, std::uint64_t limit, std::uint64_t declared,
                          bool decrypting) {
    state_->source_failure.reset();
    Read result;
    result.bytes.reserve(
        static_cast<std::size_t>(std::min({limit, declared, kMaxInitialReservation})));
    while (result.bytes.size() < limit) {
      const std::size_t before = result.bytes.size();
      const auto step =
          static_cast<std::size_t>(std::min<std::uint64_t>(limit - before, kReadStep));
      result.bytes.resize(before + step);
      const zip_int64_t n = zip_fread(opened.get(), result.bytes.data() + before, step);
      if (n < 0) {
        result.bytes.resize(before);
        zip_error_t* error = zip_file_get_error(opened.get());
        result.code = zip_error_code_zip(error);
        result.failure = state_->source_failure
                             ? VfsError::io(*state_->source_failure)
                             : VfsError::io(IoError::make(IoErrorKind::InvalidData,
                                                          zip_file_strerror(opened.get())))
                                   .with_cause(cause_of(result.code, decrypting));
        return result;
      }
      result.bytes.resize(before + static_cast<std::size_t>(n));
      if (n == 0) break;
    }
    return result;
  }

  // The stream libzip reads; for checks of the raw data while no read is under way.
  [[nodiscard]] RandomAccessReader& stream() noexcept { return state_->reader; }

 private:
  GeneralZipArchive(zip_t* archive, std::unique_ptr<StreamState> state)
      : state_(std::move(state)), archive_(archive) {}

  // Declared first: libzip's handle on it is released first.
  std::unique_ptr<StreamState> state_;
  zip_t* archive_;
};

namespace {

// What the reader knows of a WinZip AES entry from its local header.
struct AesEntry {
  WinzipAesExtra extra;
  std::uint64_t data_start = 0;
};

// The entry's bytes, to the end or at most `cap` bytes, as libzip decodes and decrypts them. A
// whole read stops one byte past the declared size, which then proves the directory wrong.
std::expected<Bytes, VfsError> read_entry_with_general_reader(GeneralZipArchive& archive,
                                                              OpenedEntry& opened,
                                                              const ArchiveEntry& entry,
                                                              const std::optional<AesEntry>& aes,
                                                              std::optional<std::uint64_t> cap) {
  const std::uint64_t declared = entry.uncompressed_size;
  const bool capped = cap && *cap <= declared;
  if (!capped && declared > kMaxInflatedSize) {
    return std::unexpected(entry_too_large(entry, declared));
  }
  const std::uint64_t limit = capped ? *cap : saturating_add(declared, 1);
  auto read = archive.read(opened, limit, declared, (entry.flags & kFlagEncrypted) != 0);
  if (read.failure) {
    // libzip 1.7.3 compares the CRC field of AE-2 entries, which the format leaves 0, once the
    // data is through: every whole read of one fails so at its very end. The authentication
    // code, checked by the caller, is what vouches for such an entry.
    const bool unused_crc = aes && !aes->extra.crc_used() && declared >= kLibzipAe2CrcThreshold &&
                            read.code == ZIP_ER_CRC && read.bytes.size() == declared;
    if (!unused_crc) return std::unexpected(std::move(*read.failure));
  }
  if (read.bytes.size() > declared) return std::unexpected(inflates_past_declared(entry, declared));
  return std::move(read.bytes);
}

// Fills `out` from the stream's position on; a stream that ends first is a truncated header.
std::expected<void, VfsError> read_header_bytes(RandomAccessReader& stream,
                                                std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto n = stream.read(out.subspan(filled));
    if (!n) return std::unexpected(VfsError::io(std::move(n.error())));
    if (*n == 0) {
      return std::unexpected(
          VfsError::zip("local file header truncated").with_cause(VfsErrorCause::DamagedData));
    }
    filled += *n;
  }
  return {};
}

// An encrypted entry's local header: its extra field and where its data starts.
struct LocalHeader {
  Bytes extra;
  std::uint64_t data_start = 0;
};

// The local header, checked as the direct reader checks it (libzip takes its lengths without
// looking at its signature).
std::expected<LocalHeader, VfsError> read_local_header(RandomAccessReader& stream,
                                                       const ArchiveEntry& entry) {
  std::array<std::uint8_t, LocalFileHeader::kFixedSize> fixed{};
  stream.seek(SeekFrom::start(entry.local_header_offset));
  if (auto r = read_header_bytes(stream, fixed); !r) return std::unexpected(std::move(r.error()));
  if (load_le32(fixed.data()) != LocalFileHeader::kSignature) {
    return std::unexpected(VfsError::zip("invalid local file header signature")
                               .with_cause(VfsErrorCause::DamagedData));
  }
  const auto header = LocalFileHeader::parse(fixed);
  LocalHeader local{Bytes(header.extra_len),
                    saturating_add(entry.local_header_offset, LocalFileHeader::kFixedSize +
                                                                  std::uint64_t{header.name_len} +
                                                                  header.extra_len)};
  stream.seek(SeekFrom::current(header.name_len));
  if (auto r = read_header_bytes(stream, local.extra); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return local;
}

// The AES extra block of the local header (libzip keeps the block to itself).
std::expected<AesEntry, VfsError> aes_entry(const LocalHeader& local) {
  const Bytes& extra = local.extra;
  for (std::size_t pos = 0; extra.size() - pos >= kExtraBlockHeaderSize;) {
    const std::uint16_t id = load_le16(&extra[pos]);
    const std::size_t size = load_le16(&extra[pos + 2]);
    const std::size_t data = pos + kExtraBlockHeaderSize;
    if (size > extra.size() - data) break;
    if (id == WinzipAesExtra::kId) {
      auto parsed = WinzipAesExtra::parse(std::span(extra).subspan(data, size));
      if (!parsed) break;
      return AesEntry{*parsed, local.data_start};
    }
    pos = data + size;
  }
  return std::unexpected(
      VfsError::zip("invalid WinZip AES extra field").with_cause(VfsErrorCause::DamagedData));
}

// The checks that make a whole read of an encrypted entry proof of its password: the CRC
// where the entry keeps one, and for AES the authentication code.
std::expected<void, VfsError> check_decrypted(GeneralZipArchive& archive, const ArchiveEntry& entry,
                                              const std::optional<AesEntry>& aes,
                                              const Bytes& bytes, const std::string& password) {
  if ((!aes || aes->extra.crc_used()) && zip_crc32(bytes) != entry.crc32) {
    return std::unexpected(crc_mismatch(entry));
  }
  if (!aes) return {};
  auto matches = winzip_aes_code_matches(archive.stream(), aes->data_start, entry.compressed_size,
                                         aes->extra.strength, password);
  if (!matches) return std::unexpected(VfsError::io(std::move(matches.error())));
  if (!*matches) {
    return std::unexpected(
        VfsError::io(IoError::make(IoErrorKind::InvalidData,
                                   fmt::format("authentication code mismatch for {}", entry.name)))
            .with_cause(VfsErrorCause::DamagedData));
  }
  return {};
}

std::expected<Bytes, VfsError> read_plain(GeneralZipArchive& archive, const ArchiveEntry& entry,
                                          std::optional<std::uint64_t> cap) {
  auto opened = archive.open_entry(entry.index, std::nullopt);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto bytes = read_entry_with_general_reader(archive, *opened, entry, std::nullopt, cap);
  if (!bytes || cap) return bytes;
  if (zip_crc32(*bytes) != entry.crc32) return std::unexpected(crc_mismatch(entry));
  return bytes;
}

// A candidate's read: the bytes, and whether they were checked to the end.
struct CandidateRead {
  Bytes bytes;
  bool checked = false;
};

// Why a candidate did not read the entry, and whether libzip had accepted it (its password
// verifier or check byte passed) before the read or a check failed.
struct CandidateFailure {
  VfsError error;
  bool accepted = false;
};

// One candidate: the entry's bytes when the password opens it and the read holds; the reason
// otherwise (the next candidate is tried).
std::expected<CandidateRead, CandidateFailure> read_with_candidate(
    GeneralZipArchive& archive, const ArchiveEntry& entry, const std::optional<AesEntry>& aes,
    std::optional<std::uint64_t> cap, const std::string& password,
    const ConfirmedPasswords* confirmed) {
  auto opened = archive.open_entry(entry.index, password);
  if (!opened) return std::unexpected(CandidateFailure{std::move(opened.error())});
  if (cap && confirmed && confirmed->contains(password)) {
    auto head = read_entry_with_general_reader(archive, *opened, entry, aes, cap);
    if (!head) return std::unexpected(CandidateFailure{std::move(head.error()), true});
    return CandidateRead{std::move(*head), false};
  }
  auto bytes = read_entry_with_general_reader(archive, *opened, entry, aes, std::nullopt);
  if (!bytes) return std::unexpected(CandidateFailure{std::move(bytes.error()), true});
  // The checks read the raw data through the stream, which libzip must no longer be using.
  opened->reset();
  if (auto valid = check_decrypted(archive, entry, aes, *bytes, password); !valid) {
    return std::unexpected(CandidateFailure{std::move(valid.error()), true});
  }
  if (cap && bytes->size() > *cap) bytes->resize(static_cast<std::size_t>(*cap));
  return CandidateRead{std::move(*bytes), true};
}

// A failure of data decrypted under an accepted password, as damage: libzip's integrity failure
// says wrong password, which it is not here. A failure of the source itself stays what it is.
VfsError as_damaged(VfsError error) {
  if (error.cause() != VfsErrorCause::WrongPassword) return error;
  return std::move(error).with_cause(VfsErrorCause::DamagedData);
}

// When the resolver hears of a password that opened an entry.
enum class Remembering {
  // Before the read returns: a password newly found for the archive, so that a caller checking
  // it (an unlock) sees its use recorded.
  BeforeReturning,
  // Through the context's `defer_remember`, where it has one: the archive's confirmed password
  // opening one more page.
  Deferred,
};

void remember(const ArchivePasswordContext& context, const std::string& password,
              Remembering remembering) {
  if (!context.resolver) return;
  std::function<void()> tell = [resolver = context.resolver, key = context.archive_key, password] {
    resolver->remember_password(key, password);
  };
  if (remembering == Remembering::Deferred && context.defer_remember) {
    context.defer_remember(std::move(tell));
  } else {
    tell();
  }
}

std::expected<Bytes, VfsError> read_encrypted(
    GeneralZipArchive& archive, const ArchiveEntry& entry, std::optional<std::uint64_t> cap,
    const std::optional<ArchivePasswordContext>& context) {
  // No password opens what libzip cannot decrypt (such as PKWARE's strong encryption). Asking
  // would not help, and libzip 1.7.3 leaks the entry's data source on that path.
  const std::uint16_t method = archive.encryption_method(entry.index);
  if (zip_encryption_method_supported(method, 0) == 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_ENCRNOTSUPP);
    auto failure = VfsError::zip(error_text(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  // Checked before any candidate: no password mends a damaged header, and its own error tells
  // the user more than a request for the password would.
  auto local = read_local_header(archive.stream(), entry);
  if (!local) return std::unexpected(std::move(local.error()));
  std::optional<AesEntry> aes;
  if (method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256) {
    auto found = aes_entry(*local);
    if (!found) return std::unexpected(std::move(found.error()));
    aes = *found;
  }
  const std::string archive_key = context ? context->archive_key : std::string();
  // An AES entry that a candidate's password verifier accepted and whose data then failed its
  // authentication code or CRC is damaged: the 16-bit verifier lets only one wrong password in
  // 65536 through, and asking for another password would never end. (ZipCrypto's one check
  // byte lets one in 256 through, so there such a failure still means a wrong password.)
  std::optional<VfsError> damaged;
  // The entry's bytes under `candidate`, none when it does not open it.
  auto try_candidate = [&](const std::string& candidate,
                           Remembering remembering) -> std::optional<Bytes> {
    // libzip takes the password as a C string; one holding a NUL would be cut short there, and
    // the part that opened the entry would not be the text remembered.
    if (candidate.find('\0') != std::string::npos) return std::nullopt;
    auto read = read_with_candidate(archive, entry, aes, cap, candidate, context->confirmed.get());
    if (!read) {
      if (aes && read.error().accepted && !damaged) damaged = as_damaged(read.error().error);
      return std::nullopt;
    }
    // An entry without data decrypts under any password, which proves nothing.
    if (read->checked && entry.compressed_size > 0) {
      remember(*context, candidate, remembering);
      if (context->confirmed) context->confirmed->confirm(candidate);
    }
    return std::move(read->bytes);
  };
  // The password that last proved itself on this archive nearly always opens its other entries.
  const std::optional<std::string> latest =
      context && context->confirmed ? context->confirmed->latest() : std::nullopt;
  if (latest) {
    if (auto bytes = try_candidate(*latest, Remembering::Deferred)) return std::move(*bytes);
  }
  std::vector<std::string> candidates;
  if (context && context->resolver)
    candidates = context->resolver->candidate_passwords(archive_key);
  for (const std::string& candidate : candidates) {
    if (latest && candidate == *latest) continue;
    if (auto bytes = try_candidate(candidate, Remembering::BeforeReturning)) {
      return std::move(*bytes);
    }
  }
  if (damaged) {
    log_debug(kLogTarget, "[archive] encrypted entry '{}' in '{}' is damaged: {}", entry.name,
              domain::vfs::redact_uri_credentials(archive_key), damaged->to_string());
    return std::unexpected(std::move(*damaged));
  }
  log_debug(kLogTarget, "[archive] encrypted entry '{}' in '{}' could not be decrypted", entry.name,
            domain::vfs::redact_uri_credentials(archive_key));
  return std::unexpected(VfsError::password_required(archive_key));
}

}  // namespace

std::expected<Bytes, VfsError> read_with_general_reader(
    const RangeSource& source, const ArchiveEntry& entry, std::optional<std::uint64_t> cap,
    const std::optional<ArchivePasswordContext>& password, GeneralReaderHandles* handles) {
  log_debug(kLogTarget, "[archive] falling back to libzip for index={}", entry.index);
  std::unique_ptr<GeneralZipArchive> archive = handles ? handles->take() : nullptr;
  if (!archive) {
    auto opened = GeneralZipArchive::open(source);
    if (!opened) return std::unexpected(std::move(opened.error()));
    archive = std::move(*opened);
  }
  auto bytes = (entry.flags & kFlagEncrypted) ? read_encrypted(*archive, entry, cap, password)
                                              : read_plain(*archive, entry, cap);
  // After a failure the handle may sit on a source that failed; the next read opens afresh.
  if (bytes && handles) handles->give_back(std::move(archive));
  return bytes;
}

}  // namespace tolvane::infrastructure::vfs::internal

namespace tolvane::infrastructure::vfs {

using internal::GeneralZipArchive;

GeneralReaderHandles::GeneralReaderHandles() = default;
GeneralReaderHandles::~GeneralReaderHandles() = default;

std::unique_ptr<GeneralZipArchive> GeneralReaderHandles::take() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  std::unique_ptr<GeneralZipArchive> handle = std::move(idle_.back());
  idle_.pop_back();
  return handle;
}

void GeneralReaderHandles::give_back(std::unique_ptr<GeneralZipArchive> handle) {
  std::unique_lock lock(mutex_);
  if (idle_.size() < kMaxIdle) {
    idle_.push_back(std::move(handle));
    return;
  }
  lock.unlock();
  // Closed outside the lock.
  handle.reset();
}

}  // namespace tolvane::infrastructure::vfs
