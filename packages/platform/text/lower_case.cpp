#include "platform/text/lower_case.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tolvane::platform::text {

std::string lower_case(std::string_view text) {
  // Most names are ASCII, whose lower case needs no tables.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string lowered(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

}  // namespace tolvane::platform::text
