#pragma once

// A strict RFC 8259 cursor over one text, for readers that decode straight into records and so
// can report duplicate keys, keep member order and name the line and column of every fault.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::persistence::settings::internal {

template <typename T>
using JsonResult = std::expected<T, std::string>;

// A number token as written; only its form is checked.
struct JsonNumber {
  std::string_view text;
  bool negative = false;
  // No fraction and no exponent.
  bool integral = true;
};

class JsonReader {
 public:
  // What `peek` answers at the end of the text.
  static constexpr int kEnd = -1;

  JsonReader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  // Skips whitespace (space, tab, line feed, carriage return) and answers the next byte, or
  // `kEnd`.
  [[nodiscard]] int peek();
  [[nodiscard]] std::size_t offset() const { return pos_; }

  // `message` followed by " at line L column C" for `offset`.
  [[nodiscard]] std::unexpected<std::string> error_at(std::size_t offset,
                                                      std::string_view message) const;
  [[nodiscard]] std::unexpected<std::string> error(std::string_view message) const {
    return error_at(pos_, message);
  }

  // Each expects the cursor (after `peek`) at the first byte of its token.
  [[nodiscard]] JsonResult<std::string> read_string();
  [[nodiscard]] JsonResult<JsonNumber> read_number();
  // Reads one of the literals "true", "false" or "null", which must be `word`.
  [[nodiscard]] JsonResult<void> read_literal(std::string_view word);

  // Checks and skips one value of any kind; `depth` is the nesting level it stands at.
  [[nodiscard]] JsonResult<void> skip_value(int depth);

  // Reads the value at the cursor and describes it for a type error ("null", "boolean `true`",
  // "integer `7`", "floating point `7.5`", "string \"7\"", "sequence", "map"); a value that is
  // not well-formed gives its syntax error instead. Arrays and objects are not consumed.
  [[nodiscard]] JsonResult<std::string> describe_value();

  // Walks an object whose "{" is at the cursor, calling `on_member(key, key_offset)` with the
  // cursor at each member's value; `on_member` must consume that value. Answers the offset of
  // the closing "}".
  template <typename OnMember>
  [[nodiscard]] JsonResult<std::size_t> read_object(int depth, OnMember&& on_member);

  // Walks an array whose "[" is at the cursor, calling `on_element(index)` with the cursor at
  // each element; `on_element` must consume it. Answers the offset of the closing "]".
  template <typename OnElement>
  [[nodiscard]] JsonResult<std::size_t> read_array(int depth, OnElement&& on_element);

 private:
  [[nodiscard]] JsonResult<void> enter(int depth) const;
  [[nodiscard]] JsonResult<char32_t> read_hex_escape();

  std::string_view text_;
  std::size_t pos_ = 0;
  int max_depth_;
};

template <typename OnMember>
JsonResult<std::size_t> JsonReader::read_object(int depth, OnMember&& on_member) {
  if (auto entered = enter(depth); !entered) return std::unexpected(entered.error());
  ++pos_;  // "{"
  if (peek() == '}') return pos_++;
  while (true) {
    const int c = peek();
    if (c == kEnd) return error("EOF while parsing an object");
    if (c != '"') return error("key must be a string");
    const std::size_t key_offset = pos_;
    auto key = read_string();
    if (!key) return std::unexpected(key.error());
    if (peek() != ':')
      return peek() == kEnd ? error("EOF while parsing an object") : error("expected `:`");
    ++pos_;
    if (auto member = on_member(*key, key_offset); !member) {
      return std::unexpected(member.error());
    }
    const int next = peek();
    if (next == '}') return pos_++;
    if (next == kEnd) return error("EOF while parsing an object");
    if (next != ',') return error("expected `,` or `}`");
    ++pos_;
    if (peek() == '}') return error("trailing comma");
  }
}

template <typename OnElement>
JsonResult<std::size_t> JsonReader::read_array(int depth, OnElement&& on_element) {
  if (auto entered = enter(depth); !entered) return std::unexpected(entered.error());
  ++pos_;  // "["
  if (peek() == ']') return pos_++;
  for (std::size_t index = 0;; ++index) {
    if (auto element = on_element(index); !element) return std::unexpected(element.error());
    const int next = peek();
    if (next == ']') return pos_++;
    if (next == kEnd) return error("EOF while parsing a list");
    if (next != ',') return error("expected `,` or `]`");
    ++pos_;
    if (peek() == ']') return error("trailing comma");
  }
}

}  // namespace tolvane::persistence::settings::internal
