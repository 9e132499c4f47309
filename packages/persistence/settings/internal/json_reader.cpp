/*
 * Moves one cursor forward through a JSON text and turns its tokens into values, or into error
 * texts with line and column. Callers use `peek` to skip whitespace and see the next byte, then
 * call the reader that fits it; the token readers do not skip leading whitespace themselves.
 * Objects and arrays are walked through callbacks, which is how `skip_value` recurses. All of this
 * shares `pos_`, and `error` reports the place where it stands, so some failure paths move it
 * first and others use `error_at` with an offset saved earlier.
 */
#include "persistence/settings/internal/json_reader.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace tolvane::persistence::settings::internal {
namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// The one-letter escapes and what they stand for, position by position.
constexpr std::string_view kEscapeLetters = "\"\\/bfnrt";
constexpr std::string_view kEscapedCharacters = "\"\\/\b\f\n\r\t";

constexpr bool is_high_surrogate(char32_t cp) {
  return cp >= 0xD800 && cp <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t cp) {
  return cp >= 0xDC00 && cp <= 0xDFFF;
}

}  // namespace

// Consumes whitespace but not the byte it answers, so a second call gives the same answer. The
// cast keeps a byte such as 0xFF at 255; as a signed char it would be -1 and pass for `kEnd`.
int JsonReader::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return kEnd;
}

std::unexpected<std::string> JsonReader::error_at(std::size_t offset,
                                                  std::string_view message) const {
  // Position is worked out by scanning from the start, a cost paid only on failure. Columns count
  // characters, not bytes: the closing quote of `"éé"` is at offset 5 but column 4.
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text_[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // continuation bytes belong to the character before
      ++column;
    }
  }
  return std::unexpected(fmt::format("{} at line {} column {}", message, line, column));
}

JsonResult<void> JsonReader::enter(int depth) const {
  // With a limit of 2, containers at depths 1 and 2 pass and one at 3 is refused. Only objects and
  // arrays come through here, before their contents are read, so this bounds the recursion.
  if (depth > max_depth_) return error("recursion limit exceeded");
  return {};
}

JsonResult<char32_t> JsonReader::read_hex_escape() {
  // `pos_` is at most the text's size, so the subtraction cannot wrap around. Moving to the end
  // makes the error point there.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error("EOF while parsing a string");
  }
  char32_t value = 0;
  // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE, 0xE9. On a bad
  // digit `pos_` still stands on it, so the error points at that digit.
  for (int i = 0; i < 4; ++i, ++pos_) {
    const char c = text_[pos_];
    value <<= 4;
    if (is_digit(c)) {
      value |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return error("invalid escape");
    }
  }
  return value;
}

JsonResult<std::string> JsonReader::read_string() {
  ++pos_;  // opening quotation mark
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte == '"') {
      ++pos_;
      return out;
    }
    // Control bytes are accepted only as escapes, so a raw line break inside a string is an error.
    if (byte < 0x20) {
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (byte != '\\') {
      // Copy the run of plain bytes in one go.
      const std::size_t start = pos_;
      // The first byte is already known to be plain, so the run is not empty and the outer loop
      // advances. Bytes of non-ASCII characters are copied unchecked; the text must have been
      // tested as UTF-8 before.
      while (pos_ < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++pos_;
      }
      out.append(text_.substr(start, pos_ - start));
      continue;
    }
    // Kept because the cursor has moved on by the time the escape proves wrong; those errors point
    // at the backslash.
    const std::size_t escape_offset = pos_;
    ++pos_;
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const char kind = text_[pos_++];
    if (kind != 'u') {
      const auto letter = kEscapeLetters.find(kind);
      if (letter == std::string_view::npos) return error_at(escape_offset, "invalid escape");
      out += kEscapedCharacters[letter];
      continue;
    }
    auto cp = read_hex_escape();
    if (!cp) return std::unexpected(cp.error());
    // A trailing half is valid only straight after a leading one, where the code below consumes
    // it.
    if (is_low_surrogate(*cp)) {
      return error_at(escape_offset, "lone trailing surrogate in hex escape");
    }
    if (is_high_surrogate(*cp)) {
      if (text_.substr(pos_, 2) != "\\u") {
        return error_at(escape_offset, "lone leading surrogate in hex escape");
      }
      // Each half carries ten bits of the code point: D83D followed by DE00 gives 0x10000 + (0x3D
      // << 10) + 0x200 = 0x1F600.
      pos_ += 2;
      auto low = read_hex_escape();
      if (!low) return std::unexpected(low.error());
      if (!is_low_surrogate(*low)) {
        return error_at(escape_offset, "lone leading surrogate in hex escape");
      }
      *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    platform::text::append_utf8(out, *cp);
  }
}

// Takes the minus, whole part, fraction and exponent in turn and stops at the first byte that
// cannot continue the number. "12x" therefore gives 12, and the caller meets the "x" where it
// looks for a comma or a closing bracket.
JsonResult<JsonNumber> JsonReader::read_number() {
  const std::size_t start = pos_;
  JsonNumber number;
  // Past the end this gives `kEnd`, which is not a digit, so the loops below stop there without
  // bounds checks of their own.
  auto at = [&](std::size_t i) -> int {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : kEnd;
  };
  auto invalid = [&] { return error("invalid number"); };
  if (at(pos_) == '-') {
    number.negative = true;
    ++pos_;
  }
  // A leading zero must be the entire whole part: "0.5" passes, "05" is refused.
  if (at(pos_) == '0') {
    ++pos_;
    if (is_digit(at(pos_))) return invalid();
  } else if (is_digit(at(pos_))) {
    while (is_digit(at(pos_))) ++pos_;
  } else {
    return invalid();
  }
  if (at(pos_) == '.') {
    number.integral = false;
    ++pos_;
    if (!is_digit(at(pos_))) return invalid();
    while (is_digit(at(pos_))) ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    number.integral = false;
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (!is_digit(at(pos_))) return invalid();
    while (is_digit(at(pos_))) ++pos_;
  }
  // A view into the reader's text, usable only as long as that text lives.
  number.text = text_.substr(start, pos_ - start);
  return number;
}

JsonResult<void> JsonReader::read_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    // Point at the first byte that differs, as a reader of the file would look for it.
    std::size_t i = 0;
    while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
    // "tru" at the end of the text counts as an early end; "trux" is reported at its fourth byte.
    if (pos_ + i >= text_.size()) {
      pos_ = text_.size();
      return error("EOF while parsing a value");
    }
    return error_at(pos_ + i, "expected ident");
  }
  pos_ += word.size();
  return {};
}

JsonResult<void> JsonReader::skip_value(int depth) {
  switch (peek()) {
    case '{':
      // Members stand one level deeper, and `read_object` checks the level on entry, so a long run
      // of opening brackets ends in an error at the limit.
      if (auto end = read_object(
              depth, [&](const std::string&, std::size_t) { return skip_value(depth + 1); });
          !end) {
        return std::unexpected(end.error());
      }
      return {};
    case '[':
      if (auto end = read_array(depth, [&](std::size_t) { return skip_value(depth + 1); }); !end) {
        return std::unexpected(end.error());
      }
      return {};
    case '"':
      if (auto s = read_string(); !s) return std::unexpected(s.error());
      return {};
    case 't':
      return read_literal("true");
    case 'f':
      return read_literal("false");
    case 'n':
      return read_literal("null");
    case kEnd:
      return error("EOF while parsing a value");
    default:
      if (const int c = peek(); c == '-' || is_digit(c)) {
        if (auto n = read_number(); !n) return std::unexpected(n.error());
        return {};
      }
      return error("expected value");
  }
}

JsonResult<std::string> JsonReader::describe_value() {
  switch (peek()) {
    // The opening byte is enough to name the kind. The contents stay unread, so a syntax error
    // inside them is not reported here.
    case '{':
      return std::string("map");
    case '[':
      return std::string("sequence");
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return fmt::format("string \"{}\"", *s);
    }
    case 't':
      if (auto r = read_literal("true"); !r) return std::unexpected(r.error());
      return std::string("boolean `true`");
    case 'f':
      if (auto r = read_literal("false"); !r) return std::unexpected(r.error());
      return std::string("boolean `false`");
    case 'n':
      if (auto r = read_literal("null"); !r) return std::unexpected(r.error());
      return std::string("null");
    case kEnd:
      return error("EOF while parsing a value");
    default:
      if (const int c = peek(); c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return std::unexpected(n.error());
        return fmt::format("{} `{}`", n->integral ? "integer" : "floating point", n->text);
      }
      return error("expected value");
  }
}

}  // namespace tolvane::persistence::settings::internal
