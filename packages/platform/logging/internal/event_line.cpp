/*
 * Turns an event into one line of text and a day number into a log file name. The emit path first
 * passes the message through append_escaped, then gives the result to event_line, which puts
 * timestamp, level label and target before it. The same escaped text serves the plain and the
 * coloured line. write_timestamp and log_file_name both take their date from write_date, so lines
 * and file names share one date format. The digit writers fill buffers of the caller and add no
 * terminating zero.
 */
#include "platform/logging/internal/event_line.hpp"

namespace tolvane::platform::logging::internal {
namespace {

// Fills the field from its right end, so short values get leading zeros: 7 in two columns becomes
// "07". The value must not be negative, and digits beyond count are dropped.
void write_digits(std::int64_t value, std::size_t count, char* out) noexcept {
  for (std::size_t i = count; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

constexpr char kHexDigits[] = "0123456789abcdef";

// The high four bits come first: byte 0x1b becomes the four characters \x1b.
void append_hex_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
  // instead of being read past.
  auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
  // Reads the first byte unchecked; the caller must pass a text that is not empty.
  unsigned char lead = byte(0);
  if (lead >= 0xc2 && lead <= 0xdf) return continuation(1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xe0 && byte(1) < 0xa0) return 0;  // overlong
    if (lead == 0xed && byte(1) > 0x9f) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xf0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xf4 && byte(1) > 0x8f) return 0;  // above U+10FFFF
    return 4;
  }
  // Stray continuation bytes, the leads 0xc0, 0xc1 and those above 0xf4 end here. So does ASCII,
  // which append_escaped handles before calling.
  return 0;
}

}  // namespace

std::int64_t utc_day(std::chrono::system_clock::time_point time) noexcept {
  // floor rounds towards the past, so one second before the epoch is day -1; a plain cast would
  // truncate it to day 0.
  return std::chrono::floor<std::chrono::days>(time).time_since_epoch().count();
}

void write_date(std::int64_t day, char* out) noexcept {
  std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  write_digits(static_cast<int>(date.year()), 4, out);
  out[4] = '-';
  write_digits(static_cast<unsigned>(date.month()), 2, out + 5);
  out[7] = '-';
  write_digits(static_cast<unsigned>(date.day()), 2, out + 8);
}

void write_timestamp(std::chrono::system_clock::time_point time, char* out) noexcept {
  using namespace std::chrono;
  auto day = floor<days>(time);
  // Since day was rounded down, this is never negative and stays below one day; anything finer
  // than a microsecond is cut off.
  auto micros = duration_cast<microseconds>(time - day).count();
  write_date(day.time_since_epoch().count(), out);
  out[10] = 'T';
  // For example 45,296,123,456 microseconds give 45,296 seconds: 12 hours, 34 minutes and 56
  // seconds, with 123456 left as the fraction.
  std::int64_t seconds = micros / 1'000'000;
  write_digits(seconds / 3600, 2, out + 11);
  out[13] = ':';
  write_digits(seconds / 60 % 60, 2, out + 14);
  out[16] = ':';
  write_digits(seconds % 60, 2, out + 17);
  out[19] = '.';
  write_digits(micros % 1'000'000, 6, out + 20);
  out[26] = 'Z';
}

std::string log_file_name(std::int64_t day) {
  std::string name = "tolvane.";
  char date[kDateSize];
  write_date(day, date);
  // The buffer has no terminating zero, so its length must be passed.
  name.append(date, kDateSize);
  name += ".log";
  return name;
}

std::string_view level_label(Level level) noexcept {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  // Five blanks keep the column width for a value that has no label.
  return "     ";
}

std::string_view level_colour(Level level) noexcept {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
    case Level::Off:
      break;
  }
  return "";
}

void append_escaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain runs are copied whole; most messages are nothing but one.
    std::size_t run = i;
    while (run < text.size()) {
      auto c = static_cast<unsigned char>(text[run]);
      // Stops at control characters, DEL and every byte of a multi-byte sequence; the cast keeps
      // bytes from 0x80 up from comparing as negative where char is signed.
      if (c < 0x20 || c >= 0x7f) break;
      ++run;
    }
    out.append(text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;

    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          append_hex_escape(out, c);
          break;
      }
      ++i;
      continue;
    }
    std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) {
      append_hex_escape(out, c);
      // Only one byte is consumed, so decoding picks up again at the very next one: e2 82 41
      // becomes \xe2\x82A and the letter survives.
      ++i;
    } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // U+0080..U+009F: the C1 controls, which some terminals obey.
      auto code = static_cast<unsigned char>(text[i + 1]);
      out += "\\u{";
      out += kHexDigits[code >> 4];
      out += kHexDigits[code & 0xf];
      out += '}';
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

std::string event_line(std::chrono::system_clock::time_point time, Level level,
                       std::string_view target, std::string_view message, Colour colour) {
  char stamp[kTimestampSize];
  write_timestamp(time, stamp);
  std::string line;
  // Only a size hint: a plain line needs ten characters besides these three parts, a coloured one
  // more, and the string grows if it must.
  line.reserve(kTimestampSize + target.size() + message.size() + 32);
  if (colour == Colour::On) {
    line += kDim;
    line.append(stamp, kTimestampSize);
    line += kReset;
    line += ' ';
    line += level_colour(level);
    line += level_label(level);
    // Each coloured part is reset at once, so the message itself prints in the terminal's normal
    // style.
    line += kReset;
    line += ' ';
    line += kDim;
    line += target;
    line += ':';
    line += kReset;
    line += ' ';
  } else {
    line.append(stamp, kTimestampSize);
    line += ' ';
    line += level_label(level);
    line += ' ';
    line += target;
    line += ": ";
  }
  line += message;
  line += '\n';
  return line;
}

}  // namespace tolvane::platform::logging::internal
