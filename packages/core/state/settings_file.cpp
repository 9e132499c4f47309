/*
 * Finds and loads the settings file, and falls back to the defaults when there is none or it does
 * not load. In the second case load_settings has keep_copy set the file aside before it returns,
 * so a later save cannot destroy the only copy. keep_copy compares the file with the latest copy
 * and writes a new one, named by the time, only if they differ. Callers get usable settings either
 * way; the failure goes to the log.
 */
#include "core/state/settings_file.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/state/app_state.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::core::state {
namespace {

using persistence::settings::Settings;
using platform::logging::log_warn;
namespace fs = std::filesystem;

// "20240501T080910.123456Z": sorts in time order, and holds no character a file name cannot.
std::string utc_file_stamp() {
  // The seconds and the microseconds both come from this one reading; two readings could fall on
  // either side of a full second and give a wrong stamp.
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros = (now.time_since_epoch() % std::chrono::seconds(1)).count();
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%S", &utc);
  // Padding to six digits keeps the stamps equally long: 42 becomes "000042". newest_copy relies
  // on this when it compares names as text.
  return fmt::format("{}.{:06}Z", std::string_view(text.data(), length), micros);
}

// Whether the two files hold the same bytes; false when either cannot be read.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const auto size_a = fs::file_size(a, error);
  if (error) return false;
  const auto size_b = fs::file_size(b, error);
  if (error || size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  std::array<char, 64 * 1024> chunk_a{};
  std::array<char, 64 * 1024> chunk_b{};
  while (in_a && in_b) {
    in_a.read(chunk_a.data(), chunk_a.size());
    in_b.read(chunk_b.data(), chunk_b.size());
    // gcount is checked inside the loop because the last read usually falls short and ends it.
    // With 100,000 bytes the reads give 65,536 and then 34,464, and both are compared.
    if (in_a.gcount() != in_b.gcount()) return false;
    if (!std::equal(chunk_a.begin(), chunk_a.begin() + in_a.gcount(), chunk_b.begin())) {
      return false;
    }
  }
  // Leaving the loop by a failed open or a read error does not set eof, so such files do not count
  // as equal. Two empty files do.
  return in_a.eof() && in_b.eof();
}

// The kept copy with the latest time in its name, if any.
std::optional<fs::path> newest_copy(const fs::path& folder) {
  std::optional<fs::path> newest;
  std::error_code error;
  // A folder that cannot be opened sets `error` and yields no entries, so the answer is that there
  // is no copy.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kBadSettingsCopyPrefix)) continue;
    // After the shared prefix comes the fixed-width time, so the greater name is the later copy.
    if (!newest || name > newest->filename().string()) newest = entry.path();
  }
  return newest;
}

// Keeps a copy of the settings file that did not load. What happened, for the warning.
std::string keep_copy(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return "it is not a regular file, so no copy is kept";
  const fs::path folder = file.parent_path();
  // Starting again and again with the same bad file adds no further copies. Only the newest copy
  // is compared, so going back to older bad contents makes a new one.
  if (auto newest = newest_copy(folder); newest && same_bytes(file, *newest)) {
    return fmt::format("a copy is kept as {}", newest->string());
  }
  const fs::path copy = folder / fmt::format("{}{}", kBadSettingsCopyPrefix, utc_file_stamp());
  // With copy_options::none an existing target is an error, so an earlier copy is not overwritten.
  if (!fs::copy_file(file, copy, fs::copy_options::none, error)) {
    return fmt::format("it could not be copied to {}: {}", copy.string(), error.message());
  }
  return fmt::format("a copy is kept as {}", copy.string());
}

}  // namespace

fs::path settings_path() {
  // When the app data folder cannot be found, the path is built from the working folder.
  const fs::path folder = platform::folders::roaming_app_data().value_or(".");
  return folder / platform::folders::kProductFolder / "settings.json";
}

Settings load_settings() {
  const fs::path file = settings_path();
  std::error_code error;
  // Only a definite absence, as on a first start, gives the defaults without a warning. If the
  // check itself fails, loading is still tried so that the cause gets logged.
  if (!fs::exists(file, error) && !error) return Settings::defaults();
  auto loaded = Settings::load(file.native());
  if (loaded) return std::move(*loaded);
  // keep_copy is evaluated as an argument, so the copy is made before log_warn is entered,
  // whatever the log does with the message.
  log_warn(kAppStateTarget, "{} did not load, the default settings are used until it is saved "
           "over ({}); {}", file.string(), loaded.error(), keep_copy(file));
  return Settings::defaults();
}

}  // namespace tolvane::core::state
