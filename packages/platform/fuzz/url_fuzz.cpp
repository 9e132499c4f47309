// Fuzzes the URL rules. Beyond not crashing: the outcome never depends on the case of ASCII
// letters (schemes, domains, hexadecimal digits and percent escapes are all case-insensitive),
// nor on blanks and control characters around the text, which the standard strips first.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/url/url_validation.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "url_fuzz: %s for %s\n", what, input.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolvane::platform::url::validate_url;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto outcome = validate_url(input);

  std::string upper = input;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (validate_url(upper) != outcome) fail("the case of ASCII letters changed the outcome", input);
  if (validate_url(" \x01" + input + "\x1f ") != outcome) {
    fail("blanks around the text changed the outcome", input);
  }
  return 0;
}
