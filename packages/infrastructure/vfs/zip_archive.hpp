#pragma once

// The ZIP archive reader: it reads an archive's central directory into `ArchiveEntry` records,
// answers listing and metadata questions from them, and reads single entries straight from the
// archive's bytes through a `RangeSource`, so that a page costs one or two range requests, also
// on a network share. It reads stored and DEFLATE entries that are not encrypted itself, and
// hands the others to libzip (see `read_entry_direct`).
//
// Every operation blocks (range reads, decompression) and belongs on the blocking pool. The
// entry list may be read by any number of threads at once; the only thing that changes after
// parsing is each entry's set-once `data_start`.
//
// Untrusted sizes: the entry count is bounded by what the directory's length can hold, buffers
// start at most 64 MiB large (and no larger than the data can inflate to) and grow as data
// arrives, inflation stops at the declared size (more output is an error), DEFLATE entries
// declaring more than 1 GiB are not inflated, and every offset sum saturates instead of
// wrapping.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/vfs_error.hpp"
#include "domain/vfs/vfs_metadata.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/vfs/archive_entry.hpp"
#include "infrastructure/vfs/archive_password_context.hpp"
#include "infrastructure/vfs/general_reader_handles.hpp"
#include "infrastructure/vfs/zip_name_index.hpp"

namespace tolvane::infrastructure::vfs {

// Makes a member URI from the container's text and an inner path.
using MemberUriMaker =
    std::function<domain::vfs::VfsUri(std::string_view container, std::string_view inner_path)>;

// Reads the archive's central directory: the EOCD in the last 65,557 bytes, ZIP64 through its
// locator and record when a field holds the ZIP64 marker and a locator precedes the EOCD
// (without one the EOCD's values stand), then the directory in one request. The EOCD whose
// comment reaches exactly to the end of the file is taken; when none does, the last one whose
// directory lies before it and parses whole, with a warning that names `archive_name` (shown in
// the log) and the bytes after it. A ZIP64 extra block gives the fields that hold the marker
// when the record has one. Entries come in directory order. Fails with `Zip` for a malformed
// archive and `Io` when the source fails.
[[nodiscard]] std::expected<std::vector<ArchiveEntry>, domain::vfs::VfsError>
read_central_directory(const domain::vfs::RangeSource& source, std::string_view archive_name);

// Size and folder flag of the entry or implied folder at `path` (either separator); `NotFound`
// "Entry not found in archive: {}" otherwise. `modified` is always absent.
[[nodiscard]] std::expected<domain::vfs::VfsMetadata, domain::vfs::VfsError> archive_entry_metadata(
    const ZipNameIndex& names, std::string_view path);

// The direct children of `folder` ("" or "/" for the top level), files and sub-folders alike,
// in the order of their first appearance; sub-folders once, without a trailing '/'. Entries
// with a path component that begins with '.' or is "__MACOSX" are left out. Member URIs carry the
// entries' paths ('\' read as '/').
[[nodiscard]] std::vector<domain::vfs::VfsUri> list_archive_dir(
    const ZipNameIndex& names, const domain::vfs::VfsUri& container, std::string_view folder,
    const MemberUriMaker& make_uri);

// The entry's uncompressed bytes, whole or (with `cap`) at most `cap` bytes from the start.
// Reads local header and data in one request when it can (two when the local name or extra
// field is longer than the central one), later reads of the entry the data alone; with a cap,
// DEFLATE data is fetched with a budget of four compressed bytes per wanted byte. Whole reads
// are CRC-checked. Encrypted entries and other methods go to the general ZIP reader (libzip),
// which fails with libzip's own text where it cannot read; an encrypted entry is tried with each
// of the resolver's candidate passwords in turn and fails with `PasswordRequired` holding the
// archive key when none opens it; the archive's latest confirmed password is tried before the
// resolver is asked. The resolver is told the password only after a read checked to its end
// (CRC or AES authentication code): a capped read with a password not yet in `confirmed` reads
// the entry whole, checks it, then cuts it to the cap. `handles`, when given, keeps libzip's
// opened archive between such reads; it must belong to this `source`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError> read_entry_direct(
    const domain::vfs::RangeSource& source, const ArchiveEntry& entry,
    std::optional<std::uint64_t> cap, const std::optional<ArchivePasswordContext>& password,
    GeneralReaderHandles* handles = nullptr);

// `data`, the entry's compressed bytes, decoded (DEFLATE) or copied (stored), to the end or to
// at most `cap` bytes; CRC-checked when there is no cap. Only methods 0 and 8 are accepted.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError> inflate_entry(
    const ArchiveEntry& entry, std::span<const std::uint8_t> data,
    std::optional<std::uint64_t> cap);

}  // namespace tolvane::infrastructure::vfs
