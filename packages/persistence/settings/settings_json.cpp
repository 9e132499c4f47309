/*
 * Converts the settings records to and from JSON, driven by one table per record. A table row ties
 * a key to a reader and a writer for one member; the overloads of `read_value` and `write_value`
 * handle the member types, and the record overloads walk the tables, calling themselves for nested
 * sections. Parsing therefore starts with one `read_value` on `Settings`, formatting with one
 * `write_value`. Results are passed up as an error text or nothing, and the first error ends the
 * work.
 */
#include "persistence/settings/settings_json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "persistence/settings/internal/json_reader.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::persistence::settings {
namespace {

using internal::JsonReader;
using internal::JsonResult;

// ---- enumerations ----

template <typename E>
struct EnumInfo;

// In this and the following specialisations a name's position must equal its enumerator's number:
// reading casts the position to the enumeration, and writing uses the number as an index. Swapping
// two names would compile and silently change what existing files mean.
template <>
struct EnumInfo<ReadingMode> {
  static constexpr std::string_view kName = "ReadingMode";
  static constexpr std::array<std::string_view, 2> kVariants{"Single", "Double"};
};
template <>
struct EnumInfo<PageDirection> {
  static constexpr std::string_view kName = "PageDirection";
  static constexpr std::array<std::string_view, 2> kVariants{"LeftToRight", "RightToLeft"};
};
template <>
struct EnumInfo<ScrollAxis> {
  static constexpr std::string_view kName = "ScrollAxis";
  static constexpr std::array<std::string_view, 2> kVariants{"Horizontal", "Vertical"};
};
template <>
struct EnumInfo<PageAnimation> {
  static constexpr std::string_view kName = "PageAnimation";
  static constexpr std::array<std::string_view, 3> kVariants{"None", "Slide", "Curl"};
};
template <>
struct EnumInfo<UpscaleStrategy> {
  static constexpr std::string_view kName = "UpscaleStrategy";
  // The same rule on positions applies to this list, which is kept with the enumeration itself.
  static constexpr auto kVariants = domain::entities::kUpscaleStrategyVariantNames;
};

// "`A` or `B`", or "one of `A`, `B`, `C`".
template <typename E>
std::string expected_variants() {
  const auto& names = EnumInfo<E>::kVariants;
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return out;
}

// The match is exact, so "single" does not name `Single`.
template <typename E>
std::optional<E> variant_named(std::string_view name) {
  const auto& names = EnumInfo<E>::kVariants;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// ---- reading values ----

// A value of the wrong JSON kind: consumed for its description, reported where it starts.
JsonResult<void> type_error(JsonReader& in, std::string_view expected) {
  // Taken first because describing a scalar moves the cursor past it. Callers must have called
  // `peek`, or this could be the offset of whitespace.
  const std::size_t start = in.offset();
  auto found = in.describe_value();
  // A malformed value such as "trux" gives its syntax error instead of a type error.
  if (!found) return std::unexpected(found.error());
  return in.error_at(start, fmt::format("invalid type: {}, expected {}", *found, expected));
}

JsonResult<void> read_value(JsonReader& in, int, bool& out) {
  const int c = in.peek();
  if (c != 't' && c != 'f') return type_error(in, "a boolean");
  // The first byte chooses the word and `read_literal` checks the rest, so `out` may already be
  // changed when the read fails.
  out = c == 't';
  return in.read_literal(out ? "true" : "false");
}

JsonResult<void> read_value(JsonReader& in, int, std::string& out) {
  if (in.peek() != '"') return type_error(in, "a string");
  auto text = in.read_string();
  if (!text) return std::unexpected(text.error());
  out = std::move(*text);
  return {};
}

JsonResult<void> read_value(JsonReader& in, int, std::uint32_t& out) {
  const int c = in.peek();
  // A minus is let through so that -1 is reported as out of range, not as a wrong type.
  if (c != '-' && (c < '0' || c > '9')) return type_error(in, "u32");
  const std::size_t start = in.offset();
  auto number = in.read_number();
  if (!number) return std::unexpected(number.error());
  // The form decides, not the value: 512.0 and 5e2 are refused like 0.5.
  if (!number->integral) {
    return in.error_at(
        start, fmt::format("invalid type: floating point `{}`, expected u32", number->text));
  }
  auto out_of_range = [&] {
    return in.error_at(start,
                       fmt::format("invalid value: integer `{}`, expected u32", number->text));
  };
  // The sign alone decides, so -0 is refused too.
  if (number->negative) return out_of_range();
  std::uint64_t value = 0;
  // Only digits are left at this point. Checking after each one keeps `value` within 32 bits
  // before the next step, so the multiplication cannot overflow 64 bits. For 4294967296 the first
  // nine digits give 429496729 and the tenth gives 4294967296, one above the limit.
  for (const char digit : number->text) {
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    if (value > UINT32_MAX) return out_of_range();
  }
  out = static_cast<std::uint32_t>(value);
  return {};
}

template <typename E>
requires std::is_enum_v<E> JsonResult<void> read_value(JsonReader& in, int depth, E& out) {
  // Shared by both written forms. The offset is passed in because the cursor is already past the
  // name when it is looked up.
  auto variant_at = [&](std::size_t offset, std::string_view name) -> JsonResult<void> {
    const auto found = variant_named<E>(name);
    if (!found) {
      return in.error_at(
          offset, fmt::format("unknown variant `{}`, expected {}", name, expected_variants<E>()));
    }
    out = *found;
    return {};
  };
  const int c = in.peek();
  if (c == '"') {
    const std::size_t start = in.offset();
    auto name = in.read_string();
    if (!name) return std::unexpected(name.error());
    return variant_at(start, *name);
  }
  if (c != '{') return type_error(in, fmt::format("enum {}", EnumInfo<E>::kName));

  // The externally tagged form of a unit variant: {"Curl": null}.
  const std::size_t open = in.offset();
  std::size_t members = 0;
  auto close = in.read_object(
      depth, [&](const std::string& key, std::size_t key_offset) -> JsonResult<void> {
        // Counted before the name is looked up: {"Curl": null, "Slide": null} fails at "Slide" for
        // being a second key, although the name is valid.
        if (++members > 1) return in.error_at(key_offset, "expected a map with a single key");
        if (auto named = variant_at(key_offset, key); !named) return named;
        // `read_object` stops right after the colon, so this `peek` also skips the whitespace that
        // `read_literal` and `type_error` must not start on.
        if (in.peek() != 'n') return type_error(in, "unit variant");
        return in.read_literal("null");
      });
  if (!close) return std::unexpected(close.error());
  // An empty object never reaches the callback; without this test `out` would keep its old value
  // and pass as read.
  if (members == 0) return in.error_at(open, "expected a map with a single key");
  return {};
}

// ---- records ----

enum class Presence : std::uint8_t { Required, Defaulted };

// One table row. The two functions have the same signature whatever the member's type, which lets
// members of different types share one array.
template <typename T>
struct Field {
  std::string_view key;
  Presence presence;
  // `depth` is the nesting level at which the member's value stands.
  JsonResult<void> (*read)(JsonReader& in, int depth, T& record);
  // `indent` is the indentation of the line the value starts on; `path` is the dotted name used in
  // error texts.
  JsonResult<void> (*write)(std::string& out, int indent, std::string_view path, const T& record);
};

// Specialised for each record below. Having `kFields` is what selects the record overloads of
// `read_value` and `write_value`.
template <typename T>
struct RecordInfo;

// Used only inside `decltype`, to get the owning record from a member pointer:
// `&UiSettings::theme` gives `UiSettings`. It is never called and so needs no body.
template <typename C, typename M>
C record_of(M C::*);

// Declared ahead because `read_member` must see this overload for nested sections, while its body
// needs the tables, which are themselves built from `read_member`.
template <typename T>
JsonResult<void> read_value(JsonReader& in, int depth, T& out) requires requires {
  RecordInfo<T>::kFields;
};

// Turns a member pointer fixed at compile time into an ordinary function whose address fits in a
// `Field`. The member's type then picks the `read_value` overload.
template <auto Member>
JsonResult<void> read_member(JsonReader& in, int depth, decltype(record_of(Member))& record) {
  return read_value(in, depth, record.*Member);
}

// ---- writing values ----

// Characters written as a backslash and a letter, and those letters, position by position.
constexpr std::string_view kShortEscaped = "\"\\\b\f\n\r\t";
constexpr std::string_view kShortEscapeLetters = "\"\\bfnrt";

void write_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (const auto at = kShortEscaped.find(c); at != std::string_view::npos) {
      out += '\\';
      out += kShortEscapeLetters[at];
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // For control characters without a letter of their own, such as 0x1F, written as four hex
      // digits. The cast in the test matters: where char is signed, bytes from 0x80 up are
      // negative and would be taken for control characters.
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;  // the slash and every non-ASCII character stay as they are
    }
  }
  out += '"';
}

JsonResult<void> write_value(std::string& out, int, std::string_view, bool value) {
  out += value ? "true" : "false";
  return {};
}

JsonResult<void> write_value(std::string& out, int, std::string_view path,
                             const std::string& value) {
  // A file holding such bytes could not be loaded again.
  if (!platform::text::is_valid_utf8(value)) {
    return std::unexpected(fmt::format("`{}` is not valid UTF-8", path));
  }
  write_escaped(out, value);
  return {};
}

JsonResult<void> write_value(std::string& out, int, std::string_view, std::uint32_t value) {
  out += fmt::format("{}", value);
  return {};
}

template <typename E>
requires std::is_enum_v<E> JsonResult<void> write_value(std::string& out, int,
                                                        std::string_view path, E value) {
  const auto index = static_cast<std::size_t>(value);
  const auto& names = EnumInfo<E>::kVariants;
  // An enumeration object can hold a number outside its enumerators, which must be caught before
  // it is used as an index.
  if (index >= names.size()) {
    return std::unexpected(
        fmt::format("`{}` holds {}, which is no variant of {}", path, index, EnumInfo<E>::kName));
  }
  write_escaped(out, names[index]);
  return {};
}

// Declared ahead for `write_member`, for the same reason as its reading counterpart.
template <typename T>
JsonResult<void> write_value(std::string& out, int indent, std::string_view path,
                             const T& record) requires requires {
  RecordInfo<T>::kFields;
};

template <auto Member>
JsonResult<void> write_member(std::string& out, int indent, std::string_view path,
                              const decltype(record_of(Member))& record) {
  return write_value(out, indent, path, record.*Member);
}

// ---- the tables: keys in file order, the one place that names them ----

template <auto Member>
constexpr auto field(std::string_view key, Presence presence) {
  // The row type follows from the member's owner, so a table that mixed members of two records
  // would not compile: its array would have no single element type.
  return Field<decltype(record_of(Member))>{key, presence, &read_member<Member>,
                                            &write_member<Member>};
}

constexpr auto kRequired = Presence::Required;
// For keys a file may lack. A new key marked `kRequired` instead would stop every file saved
// without it from loading.
constexpr auto kDefaulted = Presence::Defaulted;

template <>
struct RecordInfo<ReaderSettings> {
  using R = ReaderSettings;
  static constexpr std::string_view kName = "ReaderSettings";
  // The order counts twice: keys are written in it, and in the array form element i belongs to row
  // i. Defaulted rows stand last so that a shorter array can omit them; here 11 to 16 elements are
  // accepted.
  static constexpr std::array kFields{
      field<&R::reading_mode>("reading_mode", kRequired),
      field<&R::page_direction>("page_direction", kRequired),
      field<&R::scroll_axis>("scroll_axis", kRequired),
      field<&R::add_blank_first_page>("add_blank_first_page", kRequired),
      field<&R::auto_page_fill>("auto_page_fill", kRequired),
      field<&R::page_animation>("page_animation", kRequired),
      field<&R::custom_background>("custom_background", kRequired),
      field<&R::background_color>("background_color", kRequired),
      field<&R::background_affects_comic>("background_affects_comic", kRequired),
      field<&R::background_texture>("background_texture", kRequired),
      field<&R::trim_white_borders>("trim_white_borders", kRequired),
      field<&R::split_wide_images>("split_wide_images", kDefaulted),
      field<&R::auto_hide_title_bar>("auto_hide_title_bar", kDefaulted),
      field<&R::upscale_enabled>("upscale_enabled", kDefaulted),
      field<&R::upscale_strategy>("upscale_strategy", kDefaulted),
      field<&R::upscale_tile_size>("upscale_tile_size", kDefaulted),
  };
};

template <>
struct RecordInfo<UiSettings> {
  using R = UiSettings;
  static constexpr std::string_view kName = "UiSettings";
  // In the array form this section takes two to four elements.
  static constexpr std::array kFields{
      field<&R::theme>("theme", kRequired),
      field<&R::language>("language", kRequired),
      field<&R::use_system_font>("use_system_font", kDefaulted),
      field<&R::single_window>("single_window", kDefaulted),
  };
};

template <>
struct RecordInfo<PathSettings> {
  using R = PathSettings;
  static constexpr std::string_view kName = "PathSettings";
  // All required: a value-initialised `PathSettings` holds empty texts, not the folders that
  // `PathSettings::defaults` works out, so a missing key has no useful fallback.
  static constexpr std::array kFields{
      field<&R::database>("database", kRequired),
      field<&R::thumbnails>("thumbnails", kRequired),
      field<&R::logs>("logs", kRequired),
  };
};

template <>
struct RecordInfo<Settings> {
  using R = Settings;
  static constexpr std::string_view kName = "Settings";
  // These members are records themselves, so their rows lead back into the record overloads, one
  // level deeper.
  static constexpr std::array kFields{
      field<&R::reader>("reader", kRequired),
      field<&R::ui>("ui", kRequired),
      field<&R::paths>("paths", kRequired),
  };
};

// ---- records, both ways ----

// Fields that are absent keep the value they hold on entry: callers pass a value-initialised
// record, which holds the defaults.
template <typename T>
JsonResult<void> read_value(JsonReader& in, int depth, T& out) requires requires {
  RecordInfo<T>::kFields;
}
{
  constexpr auto& fields = RecordInfo<T>::kFields;
  constexpr std::size_t kCount = fields.size();
  const int c = in.peek();

  if (c == '{') {
    // Marks the rows already met, for the duplicate check during the walk and the search for
    // missing keys after it.
    std::array<bool, kCount> seen{};
    auto close = in.read_object(
        depth, [&](const std::string& key, std::size_t key_offset) -> JsonResult<void> {
          for (std::size_t i = 0; i < kCount; ++i) {
            if (fields[i].key != key) continue;
            if (seen[i]) return in.error_at(key_offset, fmt::format("duplicate field `{}`", key));
            seen[i] = true;
            return fields[i].read(in, depth + 1, out);
          }
          // Unknown keys are ignored, so files with additional keys still load, but their values
          // must be well-formed and within the depth limit.
          return in.skip_value(depth + 1);
        });
    if (!close) return std::unexpected(close.error());
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        // Reported at the closing brace, and only for the first missing key in table order.
        return in.error_at(*close, fmt::format("missing field `{}`", fields[i].key));
      }
    }
    return {};
  }

  if (c == '[') {
    std::size_t count = 0;
    auto close = in.read_array(depth, [&](std::size_t index) -> JsonResult<void> {
      ++count;
      if (index < kCount) return fields[index].read(in, depth + 1, out);
      return in.skip_value(depth + 1);
    });
    if (!close) return std::unexpected(close.error());
    // For `ReaderSettings`, 12 elements leave rows 12 to 15, all defaulted, and pass. With 10, row
    // 10 (`trim_white_borders`) is required, so the result is "invalid length 10". With 17, the
    // count alone fails.
    bool complete = count <= kCount;
    for (std::size_t i = count; i < kCount; ++i) {
      complete = complete && fields[i].presence == Presence::Defaulted;
    }
    if (!complete) {
      return in.error_at(
          *close, fmt::format("invalid length {}, expected struct {} with {} elements", count,
                              RecordInfo<T>::kName, kCount));
    }
    return {};
  }

  return type_error(in, fmt::format("struct {}", RecordInfo<T>::kName));
}

template <typename T>
JsonResult<void> write_value(std::string& out, int indent, std::string_view path,
                             const T& record) requires requires {
  RecordInfo<T>::kFields;
}
{
  // `indent` belongs to the line holding the opening brace: members go two further in, and the
  // closing brace returns to it. The section names thus stand at 2 and the keys inside them at 4.
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  out += "{\n";
  bool first = true;
  for (const auto& f : RecordInfo<T>::kFields) {
    // Written before each member except the first, so no comma trails; the reader would refuse
    // one.
    if (!first) out += ",\n";
    first = false;
    out += inner;
    write_escaped(out, f.key);
    out += ": ";
    // Builds the name shown in errors: "reader" and "background_color" give
    // "reader.background_color". At the top level the path is empty and the key stands alone.
    const std::string child = path.empty() ? std::string(f.key) : fmt::format("{}.{}", path, f.key);
    if (auto written = f.write(out, indent + 2, child, record); !written) return written;
  }
  out += '\n';
  out.append(static_cast<std::size_t>(indent), ' ');
  out += '}';
  return {};
}

}  // namespace

std::expected<Settings, std::string> parse_settings_json(std::string_view text) {
  JsonReader in(text, kMaxJsonDepth);
  // Members whose defaulted keys are absent from the text keep the initial values they get here.
  Settings settings;
  if (auto read = read_value(in, 1, settings); !read) return std::unexpected(read.error());
  // Only whitespace may follow the value. Without this test, a file with leftover text after the
  // closing brace would load as if it were whole.
  if (in.peek() != JsonReader::kEnd) return in.error("trailing characters");
  return settings;
}

std::expected<std::string, std::string> format_settings_json(const Settings& settings) {
  std::string out;
  // On failure the partly written text is dropped with `out`, so the caller gets the complete text
  // or an error.
  if (auto written = write_value(out, 0, "", settings); !written) {
    return std::unexpected(written.error());
  }
  return out;
}

}  // namespace tolvane::persistence::settings
