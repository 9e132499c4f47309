#pragma once

// The file form of a credential: the secret text alone, in a file of mode 0600 inside a folder of
// mode 0700. Blocking; any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform::credentials::internal {

// Largest secret file read back; anything larger is not one of ours.
inline constexpr std::size_t kMaxSecretFileSize = 64 * 1024;

// The secret, or nothing when the file does not exist.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_secret_file(
    const std::filesystem::path& file);

// Replaces `file` atomically with a file of mode 0600 (a reader sees the old secret or the new
// one, never a part). Creates the folder (mode 0700) when missing.
[[nodiscard]] std::expected<void, std::string> write_secret_file(const std::filesystem::path& file,
                                                                 std::string_view secret);

}  // namespace tolvane::platform::credentials::internal
