#pragma once

// Where the settings live: `<RoamingAppData>/tolvane/settings.json`, else
// "./tolvane/settings.json" under the working folder; the same file is read and written.

#include <filesystem>
#include <string_view>

#include "persistence/settings/settings.hpp"

namespace tolvane::core::state {

// The beginning of the name of a kept copy of a settings file that did not load, followed by the
// UTC time it was kept at ("settings.json.bad-20240501T080910.123456Z").
inline constexpr std::string_view kBadSettingsCopyPrefix = "settings.json.bad-";

// The settings file. Reads the environment; any thread.
[[nodiscard]] std::filesystem::path settings_path();

// The settings from the settings file, or the defaults of all three sections. A missing file is
// silent. A file that exists but does not load gives one warning naming the failure; it stays as
// it is until the next save replaces it, and a byte-for-byte copy is kept beside it first
// (kBadSettingsCopyPrefix), unless the newest copy there already holds the same bytes, so the
// user's settings are never lost to the defaults. Never fails. Blocks on the file.
[[nodiscard]] persistence::settings::Settings load_settings();

}  // namespace tolvane::core::state
