#pragma once

// The log folder and its daily files "tolvane.YYYY-MM-DD.log" (UTC dates). At start and at each
// change of day the oldest files of the folder that begin with "tolvane" and end with "log" are
// deleted so that, with the file about to be opened, at most seven remain.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/logging/internal/non_blocking_writer.hpp"

namespace tolvane::platform::logging::internal {

inline constexpr std::size_t kMaxLogFiles = 7;

// Why file logging could not start: the reason ("failed to create log directory" or "failed to
// create log file") and the system's message.
struct FileLogError {
  std::string reason;
  std::string detail;
  [[nodiscard]] std::string text() const { return reason + ": " + detail; }
};

struct LogFolder {
  std::filesystem::path path;
  // How many of the last folders of `path` lie below a folder every user can write to (the
  // temporary folder): each of them must be a real folder of this user.
  std::size_t private_levels = 0;
};

// `<state home>/tolvane/logs`, or `<temporary folder>/tolvane/logs` when there is no state home.
[[nodiscard]] LogFolder choose_log_folder(const std::optional<std::filesystem::path>& state_home,
                                          const std::filesystem::path& temporary);

// Creates the folder and its missing parents with mode 0700.
[[nodiscard]] std::expected<void, FileLogError> create_log_folder(const LogFolder& folder);

// Deletes the oldest log files by creation time (modification time where the file system keeps
// none) until kMaxLogFiles - 1 remain. Only plain files with valid UTF-8 names are counted;
// folders, links and other names are never touched. Problems go to `error_fd` as one line each.
void prune_log_files(const std::filesystem::path& folder, int error_fd) noexcept;

class DailyLogFile final : public LineSink {
 public:
  // Prunes the folder, then opens (creating with mode 0600) the file of `day` for appending.
  // The descriptor of the open file is kept in `published_fd`, when given, for the fatal-signal
  // handler, which may write to it directly.
  [[nodiscard]] static std::expected<std::unique_ptr<DailyLogFile>, FileLogError> open(
      std::filesystem::path folder, std::int64_t day, int error_fd,
      std::atomic<int>* published_fd = nullptr);
  ~DailyLogFile() override;
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // Writer thread only. An event of another day prunes and switches to that day's file first;
  // when that file cannot be opened, lines are lost until the next change of day.
  void write(std::int64_t day, std::string_view line) noexcept override;

 private:
  DailyLogFile(std::filesystem::path folder, std::int64_t day, int fd, int error_fd,
               std::atomic<int>* published_fd);
  void switch_to(std::int64_t day) noexcept;

  std::filesystem::path folder_;
  std::int64_t day_;
  int fd_;
  int error_fd_;
  std::atomic<int>* published_fd_;
};

// Writes all of `text` to `fd`, retrying short writes and interruptions; errors are ignored.
// Signal-safe.
void write_all(int fd, std::string_view text) noexcept;

}  // namespace tolvane::platform::logging::internal
