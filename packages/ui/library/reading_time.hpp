#pragma once

// The reading time of one comic on one day, as the statistics page's daily breakdown shows it:
// seconds, whole minutes, or whole hours and minutes. The texts are fixed, the same in every
// language.

#include <cstdint>
#include <string>

#include "domain/entities/reading_session.hpp"

namespace tolvane::ui::library {

// "{s}s" below a minute, "{m}m" below an hour, else "{h}h {m}m"; leftover seconds are dropped,
// hours never become days. Any thread.
[[nodiscard]] std::string reading_time_text(std::uint64_t seconds);

// The text of `duration.seconds` as a plain label at the layout's place (the breakdown row's
// right-to-left group). UI thread, inside a frame.
void reading_time_label(const domain::entities::DailyComicDuration& duration);

}  // namespace tolvane::ui::library
