#pragma once

// How a change of the reader settings is told apart and written back. Pure; any thread.

#include "persistence/settings/settings.hpp"

namespace tolvane::ui::reader {

using persistence::settings::ReaderSettings;

// Whether the page layout must be asked for again: the leading blank, trimming or page fill.
[[nodiscard]] bool layout_changed(const ReaderSettings& old, const ReaderSettings& now);
// Whether pages must be made again: upscaling on or off, its strategy or tile size.
[[nodiscard]] bool upscale_changed(const ReaderSettings& old, const ReaderSettings& now);

// Copies into `shared` only the keys in which `now` differs from `old`, so that what another
// reader or the settings page changed in `shared` meanwhile stays.
void apply_changed_keys(ReaderSettings& shared, const ReaderSettings& old,
                        const ReaderSettings& now);

}  // namespace tolvane::ui::reader
