#pragma once

// Fetching from the update feed over libcurl: the release list into memory, a package into the
// package store. TLS always checks the peer's certificate and host name; plain HTTP is taken
// only from a loopback host; redirects are not followed. Every call blocks for the whole
// transfer and may run on any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::desktop::update {

struct TransferOptions {
  // The certificate authorities to trust instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::seconds connect_timeout{15};
  // The whole release-list request.
  std::chrono::seconds feed_timeout{30};
  // A package transfer that moves less than 1 KiB a second for this long is given up.
  std::chrono::seconds stall_timeout{30};
};

// The longest release list read.
inline constexpr std::uint64_t kMaxReleaseListBytes = 8u << 20;

// Why `url` is no address to fetch updates from (not parsed, not https, plain http to a host
// other than a loopback one); none when it is one.
[[nodiscard]] std::optional<std::string> feed_url_problem(std::string_view url);

// The body of a 200 answer to GET `url`, at most `kMaxReleaseListBytes`. Fails with curl's
// text, "HTTP {status} from {url}" or the size limit's text.
[[nodiscard]] std::expected<std::string, std::string> fetch_text(const std::string& url,
                                                                  const TransferOptions& options);

// What a package must be.
struct ExpectedPackage {
  std::string file_name;
  std::uint64_t size = 0;
  // Lower-case hex.
  std::string sha256;
};

// Downloads `url` into `folder` under a hidden temporary name, hashing as it goes; only when the
// body is exactly `expected.size` bytes (a longer one is cut off at that size and fails) and
// its SHA-256 matches does it take `expected.file_name`, replacing an older file of that name.
// On any failure nothing is left in `folder`.
[[nodiscard]] std::expected<void, std::string> download_package(
    const std::string& url, const std::filesystem::path& folder, const ExpectedPackage& expected,
    const TransferOptions& options);

// SHA-256 of `bytes`, lower-case hex.
[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::desktop::update
