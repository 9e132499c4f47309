/*
 * Appends log lines to one file per day number and removes the oldest files before each new one is
 * opened. DailyLogFile::open prunes, opens the day's file and gives the descriptor to a new
 * object. From then on write compares the day of each line with day_ and lets switch_to prune and
 * open again when they differ. The folder must exist first, so choose_log_folder and
 * create_log_folder come before open. Where a published descriptor is given, it follows fd_
 * through every change. Trouble while pruning goes to error_fd as text and does not stop the
 * logging.
 */
#include "platform/logging/internal/daily_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/folders/known_folders.hpp"
#include "platform/folders/private_folders.hpp"
#include "platform/logging/internal/event_line.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::platform::logging::internal {
namespace {

constexpr std::string_view kFolderReason = "failed to create log directory";
constexpr std::string_view kFileReason = "failed to create log file";
constexpr mode_t kFileMode = 0600;

std::string system_message(int error) {
  return std::generic_category().message(error);
}

FileLogError folder_error(std::string detail) {
  return FileLogError{std::string(kFolderReason), std::move(detail)};
}

struct Candidate {
  std::filesystem::path path;
  std::int64_t created_ns;
};

// Creation time from statx, the modification time where the file system records none.
std::optional<std::int64_t> creation_time_ns(const std::filesystem::path& path) {
  struct statx info {};
  // AT_SYMLINK_NOFOLLOW reads the times of the entry itself, so a link put in its place cannot
  // lend the times of its target.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
    return std::nullopt;
  }
  // stx_mask tells which of the requested fields were really filled in; without this test a
  // missing creation time would read as zero and make the file look the oldest.
  const struct statx_timestamp& stamp =
      (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  return static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
}

int open_day_file(const std::filesystem::path& folder, std::int64_t day) {
  std::filesystem::path path = folder / log_file_name(day);
  // O_APPEND lets a restart on the same day continue the existing file, O_NOFOLLOW makes the open
  // fail when the name is a symbolic link, and O_CLOEXEC keeps the descriptor out of programs this
  // process executes.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
}

void report(int error_fd, std::string_view line) noexcept {
  write_all(error_fd, line);
}

}  // namespace

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // The rest of the text is dropped, so a line may end up cut short in the file.
      return;
    }
    // A short write leaves the tail: if 60 of 100 bytes went out, the next round sends the other
    // 40.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

LogFolder choose_log_folder(const std::optional<std::filesystem::path>& state_home,
                            const std::filesystem::path& temporary) {
  // With a state home no level needs the private check; under the temporary folder it covers two,
  // the product folder and "logs".
  if (state_home) return LogFolder{*state_home / folders::kProductFolder / "logs", 0};
  return LogFolder{temporary / folders::kProductFolder / "logs", 2};
}

std::expected<void, FileLogError> create_log_folder(const LogFolder& folder) {
  auto created = folders::create_folders(folder.path, folder.private_levels);
  if (!created) return std::unexpected(folder_error(std::move(created.error())));
  return {};
}

void prune_log_files(const std::filesystem::path& folder, int error_fd) noexcept {
  try {
    std::vector<Candidate> files;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // A failed constructor or increment sets error and ends the loop, so both cases arrive at the
    // one check below it.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
      const auto& entry = *entries;
      std::error_code status_error;
      // is_regular_file follows links and would accept a link to a plain file, hence the second
      // test.
      if (!entry.is_regular_file(status_error) || entry.is_symlink(status_error)) continue;
      std::string name = entry.path().filename().string();
      if (!text::is_valid_utf8(name) || !name.starts_with("tolvane") || !name.ends_with("log"))
        continue;
      auto created = creation_time_ns(entry.path());
      // A file whose times cannot be read, perhaps because it has just vanished, is neither
      // counted nor deleted.
      if (!created) continue;
      files.push_back({entry.path(), *created});
    }
    if (error) {
      report(error_fd, fmt::format("Error reading the log directory/files: {}\n", error.message()));
      // After an incomplete listing the oldest files are not known for certain, so nothing is
      // deleted.
      return;
    }
    if (files.size() < kMaxLogFiles) return;
    // Equal times fall back to the path, which for the dated names is also date order.
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
      return a.created_ns != b.created_ns ? a.created_ns < b.created_ns : a.path < b.path;
    });
    // Leaves room for the file about to be opened: nine files give 9 - 6 = 3 deletions, seven give
    // one. The return above keeps this subtraction from going below zero.
    std::size_t excess = files.size() - (kMaxLogFiles - 1);
    for (std::size_t i = 0; i < excess; ++i) {
      if (::unlink(files[i].path.c_str()) != 0) {
        report(error_fd, fmt::format("Failed to remove old log file {}: {}\n",
                                     files[i].path.string(), system_message(errno)));
      }
    }
  } catch (const std::exception& failure) {
    report(error_fd, fmt::format("Error reading the log directory/files: {}\n", failure.what()));
  } catch (...) {
  }
}

std::expected<std::unique_ptr<DailyLogFile>, FileLogError> DailyLogFile::open(
    std::filesystem::path folder, std::int64_t day, int error_fd, std::atomic<int>* published_fd) {
  prune_log_files(folder, error_fd);
  int fd = open_day_file(folder, day);
  if (fd < 0) return std::unexpected(FileLogError{std::string(kFileReason), system_message(errno)});
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<DailyLogFile>(
      new DailyLogFile(std::move(folder), day, fd, error_fd, published_fd));
}

// Takes ownership of fd, which the destructor closes; error_fd is only borrowed and stays open.
DailyLogFile::DailyLogFile(std::filesystem::path folder, std::int64_t day, int fd, int error_fd,
                           std::atomic<int>* published_fd)
    : folder_(std::move(folder)),
      day_(day),
      fd_(fd),
      error_fd_(error_fd),
      published_fd_(published_fd) {
  if (published_fd_) published_fd_->store(fd_);
}

DailyLogFile::~DailyLogFile() {
  // Withdrawn before the close, in the same order of steps as switch_to.
  if (published_fd_) published_fd_->store(-1);
  if (fd_ >= 0) ::close(fd_);
}

void DailyLogFile::switch_to(std::int64_t day) noexcept {
  prune_log_files(folder_, error_fd_);
  int fd = open_day_file(folder_, day);
  // Publish the new descriptor before closing the old one, so the signal handler never holds
  // a number that was closed and handed out again.
  if (published_fd_) published_fd_->store(fd);
  if (fd_ >= 0) ::close(fd_);
  // A failed open leaves -1 here, which write tests for. The day still advances, so the folder is
  // not pruned and the open not retried for every following line.
  fd_ = fd;
  day_ = day;
}

void DailyLogFile::write(std::int64_t day, std::string_view line) noexcept {
  // Any difference counts, so a clock set back across midnight returns to the earlier day's file
  // and appends to it.
  if (day != day_) switch_to(day);
  if (fd_ >= 0) write_all(fd_, line);
}

}  // namespace tolvane::platform::logging::internal
