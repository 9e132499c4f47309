#pragma once

// The PDF engine's warm-up at start-up: on a thread of its own ("tolvane-pdf-warmup", cut to
// Linux's 15 characters), the engine library is bound and a built-in one-page probe document is
// loaded and rendered, ahead of the first PDF the user opens. Nothing waits for it; a missing
// engine has been logged by the binding, and the program runs on without PDF pages.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::infrastructure::pdf {

// Starts the warm-up thread, detached, the first time in the process; later calls do nothing.
// Returns at once and never fails towards its caller (a thread that cannot start is logged at
// debug level).
void start_pdfium_warmup();

// The warm-up thread's body: bind, load the probe from memory, render page 0 at 64 px wide over
// opaque white, log "pdfium warm-up finished in {}" at debug level.
void pdfium_warmup();

// The probe document: a 329-byte PDF 1.4 file of one blank 200 x 200 point page, every line
// ended by a line feed, its cross-reference entries 20 bytes each at the offsets written.
[[nodiscard]] std::vector<std::uint8_t> build_probe_pdf();

// A duration as a decimal number in the largest of s, ms, µs and ns in which it is at least 1,
// without trailing zeros, followed by the unit: "48.2105ms", "1.5s", "0ns".
[[nodiscard]] std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace tolvane::infrastructure::pdf
