// Fuzzes the settings reader. Beyond not crashing, every document it accepts must survive the
// writer: formatting succeeds, the text reads back to the same value and formats to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "persistence/settings/settings_json.hpp"
#include "platform/text/utf8.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "settings_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane::persistence::settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Loading refuses such files before parsing.
  if (!tolvane::platform::text::is_valid_utf8(text)) return 0;

  const auto parsed = parse_settings_json(text);
  if (!parsed) {
    if (parsed.error().find(" at line ") == std::string::npos) fail("error without a position");
    return 0;
  }
  const auto written = format_settings_json(*parsed);
  if (!written) fail("an accepted document does not format");
  const auto reread = parse_settings_json(*written);
  if (!reread) fail("the formatted text does not parse");
  if (!(*reread == *parsed)) fail("the formatted text reads back to another value");
  const auto rewritten = format_settings_json(*reread);
  if (!rewritten || *rewritten != *written) fail("formatting is not stable");
  return 0;
}
