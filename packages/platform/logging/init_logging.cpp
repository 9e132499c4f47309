/*
 * Assembles the logging set-up from options and environment, then installs it as one subscriber.
 * Filter, console and clock are filled in first, because opening the day's file needs the clock.
 * The file writer is shared between the subscriber, which receives it for logging, and the
 * returned LogGuard, which shuts it down. If the file part fails, the console part is still
 * installed.
 */
#include "platform/logging/init_logging.hpp"

#include <signal.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/folders/known_folders.hpp"
#include "platform/logging/internal/daily_log_file.hpp"
#include "platform/logging/internal/dispatch.hpp"
#include "platform/logging/internal/event_line.hpp"
#include "platform/logging/internal/level_filter.hpp"
#include "platform/logging/internal/non_blocking_writer.hpp"
#include "platform/logging/internal/panic_hook.hpp"
#include "platform/logging/panic.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::platform::logging {
namespace {

constexpr std::string_view kFilterVariable = "TOLVANE_LOG";
constexpr std::string_view kBacktraceVariable = "TOLVANE_BACKTRACE";
constexpr std::string_view kNoColorVariable = "NO_COLOR";
constexpr std::string_view kDefaultFilter = "info";

std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A value that is unset, not valid UTF-8 or not parseable falls back to the default filter without
// an error.
internal::LevelFilter choose_filter(const std::optional<std::string>& value) {
  if (value && text::is_valid_utf8(*value)) {
    if (auto filter = internal::LevelFilter::parse(*value)) return *filter;
  }
  // Dereferenced unchecked, so `kDefaultFilter` must remain a string that the parser accepts.
  return *internal::LevelFilter::parse(kDefaultFilter);
}

// An empty NO_COLOR leaves colours on, and so does one that is not valid UTF-8.
internal::Colour choose_colour(const std::optional<std::string>& no_color) {
  bool off = no_color && !no_color->empty() && text::is_valid_utf8(*no_color);
  return off ? internal::Colour::Off : internal::Colour::On;
}

internal::LogFolder default_log_location() {
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return internal::choose_log_folder(folders::state_home(), temporary);
}

// Runs folder, file and writer in that order and stops at the first failure, so the caller gets
// one error to report whichever step it was.
std::expected<std::shared_ptr<internal::NonBlockingWriter>, internal::FileLogError>
start_file_writer(const internal::LogFolder& folder, std::int64_t today, int error_fd) {
  auto created = internal::create_log_folder(folder);
  if (!created) return std::unexpected(created.error());
  auto file =
      internal::DailyLogFile::open(folder.path, today, error_fd, &internal::panic_file_fd());
  if (!file) return std::unexpected(file.error());
  // Constructing the writer can throw std::system_error; it is turned into the same error type as
  // the steps above, so file logging is given up rather than start-up.
  try {
    return std::make_shared<internal::NonBlockingWriter>(std::move(*file));
  } catch (const std::system_error& failure) {
    return std::unexpected(
        internal::FileLogError{"failed to start the log writer", failure.what()});
  }
}

}  // namespace

std::filesystem::path default_log_folder() {
  return default_log_location().path;
}

LogGuard::LogGuard(std::shared_ptr<internal::NonBlockingWriter> writer)
    : writer_(std::move(writer)) {}

LogGuard::~LogGuard() {
  // A moved-from guard holds a null pointer and has nothing to shut down.
  if (writer_) writer_->shutdown();
}

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    // The old writer is shut down explicitly, since dropping this pointer alone would not end it
    // while a subscriber still shares it.
    if (writer_) writer_->shutdown();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

std::optional<LogGuard> init_logging(const LoggingOptions& options) {
  internal::install_panic_hook();
  // A console on a pipe whose reader has gone (`tolvane | head`) must cost the lines written to
  // it, not the process: write(2) then fails with EPIPE instead of raising SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  // An empty function in the options selects the real environment; the clock below is chosen the
  // same way.
  auto environment = options.environment ? options.environment : process_environment;
  auto subscriber = std::make_shared<internal::Subscriber>();
  subscriber->filter = choose_filter(environment(kFilterVariable));
  internal::Colour colour = choose_colour(environment(kNoColorVariable));
  subscriber->console = std::make_shared<internal::Console>(options.console_fd, colour);
  subscriber->clock =
      options.clock ? options.clock : [] { return std::chrono::system_clock::now(); };

  internal::LogFolder folder =
      options.log_folder ? internal::LogFolder{*options.log_folder, 0} : default_log_location();
  // The day comes from the subscriber's own clock, so a replaced clock also decides which day's
  // file is opened.
  auto writer = start_file_writer(folder, internal::utc_day(subscriber->clock()), options.error_fd);
  if (writer) {
    subscriber->file = *writer;
  } else {
    // Written straight to the descriptor, as the new subscriber is not installed yet.
    internal::write_all(options.error_fd, fmt::format("Tolvane: file logging disabled, {} ({})\n",
                                                      folder.path.string(), writer.error().text()));
  }

  // The filter is read here because the next call moves the subscriber away. The panic outputs get
  // their own copy of the decision whether errors for `kPanicTarget` are enabled.
  internal::set_panic_outputs(options.console_fd, colour, options.error_fd,
                              subscriber->filter.enabled(Level::Error, kPanicTarget),
                              environment(kBacktraceVariable).has_value());
  internal::install_subscriber(std::move(subscriber));
  // No guard means no file writer to shut down; the console subscriber installed above stays in
  // use.
  if (!writer) return std::nullopt;
  return LogGuard(std::move(*writer));
}

}  // namespace tolvane::platform::logging
