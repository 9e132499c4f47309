#pragma once

// The general ZIP reader: libzip, opened over a `RandomAccessReader` (4 MiB read-ahead) on a
// clone of the archive's source, for the entries that the direct reader does not decode:
// encrypted ones (ZipCrypto, WinZip AES) and methods other than stored and DEFLATE.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/vfs_error.hpp"
#include "infrastructure/vfs/archive_entry.hpp"
#include "infrastructure/vfs/archive_password_context.hpp"
#include "infrastructure/vfs/general_reader_handles.hpp"

namespace tolvane::infrastructure::vfs::internal {

// The entry at `entry.index`, whole or (with `cap`) at most `cap` bytes from the start.
//
// Unencrypted: read without a password; libzip's errors pass through with its own text (`Zip`
// when the archive or the entry cannot be opened, `Io` when the data cannot be read). Whole
// reads are CRC-checked.
//
// Encrypted: the entry's local header is checked first, as the direct reader checks it; a damaged
// one fails with the direct reader's error before the resolver is asked, since no password could
// get past it. Then each of the resolver's candidates for the archive key is tried in order; a
// candidate that libzip refuses, or whose read fails, gives way to the next. A whole read
// counts only once checked to its end: the CRC, and for AES the authentication code. Only then
// is the resolver told the password (`remember_password`; for the confirmed password through the
// context's `defer_remember` when it has one) and the password confirmed in the context's
// `ConfirmedPasswords`. The latest confirmed password is tried first, and the resolver asked for
// candidates only when there is none or it fails. A capped read trusts only a confirmed
// password; with any other it reads the entry whole, checks it, and returns the head. When no
// candidate works: `PasswordRequired` with the archive key ("" without a context).
//
// `handles`: libzip's opened archive is taken from it and given back after a successful read;
// without it every read opens the archive anew.
//
// Blocks on the source and on the resolver; any thread of the blocking pool.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, domain::vfs::VfsError>
read_with_general_reader(const domain::vfs::RangeSource& source, const ArchiveEntry& entry,
                         std::optional<std::uint64_t> cap,
                         const std::optional<ArchivePasswordContext>& password,
                         GeneralReaderHandles* handles);

}  // namespace tolvane::infrastructure::vfs::internal
