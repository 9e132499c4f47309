/*
 * Checks base64 in both directions: fixed vectors, round trips over many lengths, and the exact
 * error text for refused input. Decoding yields either the bytes or a message, and the messages
 * are compared in full, so rewording one breaks these tests.
 */
#include "platform/text/base64.hpp"

#include <numeric>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::platform::text {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Converting char to uint8_t wraps modulo 256, so "\xff" becomes 255 even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64, KnownVectorsBothWays) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xef", "++8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::vector<std::uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  // Steps by one up to length 8, then ever wider (10, 12, 14, 16, 19), which covers all three
  // remainders modulo 3.
  for (std::size_t n = 0; n <= all.size(); n += 1 + n / 8) {
    std::vector<std::uint8_t> part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string text = base64_encode(part);
    // Every started group of three bytes takes four characters: n = 4 gives (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    // The fallback {1} stands for a failed decode. It can equal no part, as each is empty or
    // starts with 0; an empty fallback would hide a failure at n = 0.
    EXPECT_EQ(base64_decode(text).value_or(std::vector<std::uint8_t>{1}), part) << n;
  }
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(32, 0)).size(), 44u);
}

TEST(Base64, RejectsEverythingButTheCanonicalForm) {
  // Length is judged before content. "Zh==" fails because "h" is 33, binary 100001, and its low
  // four bits belong to no byte; "Zg==" has zeros there.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"Zg=", "invalid length 3: not a multiple of 4"},
      {"Zm9vY", "invalid length 5: not a multiple of 4"},
      {"Zm9v\n", "invalid length 5: not a multiple of 4"},
      {"Zg", "invalid length 2: not a multiple of 4"},
      {"Zg==Zg==", "invalid padding at offset 2"},
      {"Z===", "invalid padding at offset 1"},
      {"====", "invalid padding at offset 0"},
      {"Zg=a", "invalid padding at offset 2"},
      {"Zh==", "invalid last character at offset 1"},
      {"Zm9=", "invalid last character at offset 2"},
      {"Zm 9", "invalid character at offset 2"},
      {"-_8=", "invalid character at offset 0"},
      {"not base64!", "invalid length 11: not a multiple of 4"},
      {"p@ssword", "invalid character at offset 1"},
  };
  for (const auto& [text, message] : bad) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), message) << text;
  }
}

TEST(Base64, ErrorsNeverQuoteTheInput) {
  // Eight characters pass the length check, so the error comes from the "!" itself.
  auto decoded = base64_decode("hunter2!");
  ASSERT_FALSE(decoded);
  EXPECT_THAT(decoded.error(), Not(HasSubstr("hunter")));
  EXPECT_THAT(decoded.error(), Not(HasSubstr("!")));
}

}  // namespace
}  // namespace tolvane::platform::text
