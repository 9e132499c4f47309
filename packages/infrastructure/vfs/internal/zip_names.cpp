#include "infrastructure/vfs/internal/zip_names.hpp"

#include <iconv.h>
#include <uchardet.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::vfs::internal {
namespace {

using platform::text::kReplacementCharacter;

class Iconv {
 public:
  // Converts from `encoding` to UTF-8; empty when iconv does not know the encoding.
  static std::optional<Iconv> open(std::string_view encoding) {
    iconv_t cd = iconv_open("UTF-8", std::string(encoding).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    return Iconv(cd);
  }
  Iconv(Iconv&& other) noexcept : cd_(std::exchange(other.cd_, reinterpret_cast<iconv_t>(-1))) {}
  Iconv& operator=(Iconv&&) = delete;
  ~Iconv() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }

  // `in` as UTF-8; each byte sequence iconv refuses becomes one U+FFFD and the input moves on
  // by `unit` bytes (2 for UTF-16, where a single byte would misalign the rest).
  std::string convert_lossy(std::string_view in, std::size_t unit) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.resize(in.size() * 4 + 8);
    char* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    std::size_t used = 0;
    auto reserve = [&](std::size_t extra) {
      if (out.size() - used < extra) out.resize(out.size() * 2 + extra);
    };
    while (in_left > 0) {
      char* out_ptr = out.data() + used;
      std::size_t out_left = out.size() - used;
      const std::size_t rc = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
      used = static_cast<std::size_t>(out_ptr - out.data());
      if (rc != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) {
        reserve(in_left * 4 + 8);
        continue;
      }
      reserve(kReplacementCharacter.size());
      out.replace(used, kReplacementCharacter.size(), kReplacementCharacter);
      used += kReplacementCharacter.size();
      if (errno == EILSEQ && in_left > unit) {
        in_ptr += unit;
        in_left -= unit;
      } else {
        // EINVAL: an incomplete sequence at the end; or an error with nothing left to skip.
        in_left = 0;
      }
    }
    reserve(16);
    char* out_ptr = out.data() + used;
    std::size_t out_left = out.size() - used;
    iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
    out.resize(static_cast<std::size_t>(out_ptr - out.data()));
    return out;
  }

 private:
  explicit Iconv(iconv_t cd) : cd_(cd) {}
  iconv_t cd_;
};

std::string convert(std::string_view raw, std::string_view encoding, std::size_t unit = 1) {
  auto converter = Iconv::open(encoding);
  if (!converter) return platform::text::to_utf8_lossy(raw);
  return converter->convert_lossy(raw, unit);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16Le = "\xFF\xFE";
constexpr std::string_view kBomUtf16Be = "\xFE\xFF";

bool has_bom(std::string_view raw) {
  return starts_with(raw, kBomUtf8) || starts_with(raw, kBomUtf16Le) ||
         starts_with(raw, kBomUtf16Be);
}

// uchardet's multi-byte answers, mapped to the code pages that Windows archivers actually write
// (supersets of the standard sets, so no name decodes worse).
std::optional<std::string_view> multibyte_code_page(std::string_view detected) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMap{{
      {"GB18030", "GB18030"},
      {"BIG5", "CP950"},
      {"SHIFT_JIS", "CP932"},
      {"EUC-KR", "CP949"},
      {"UHC", "CP949"},
      {"EUC-JP", "EUC-JP"},
      {"EUC-TW", "EUC-TW"},
      {"ISO-2022-JP", "ISO-2022-JP"},
      {"ISO-2022-KR", "ISO-2022-KR"},
      {"ISO-2022-CN", "ISO-2022-CN"},
      {"HZ-GB-2312", "HZ"},
  }};
  for (const auto& [name, code_page] : kMap) {
    if (detected == name) return code_page;
  }
  return std::nullopt;
}

// The Latin single-byte sets that uchardet may name. It has no model for CP437, the code page
// of DOS and of most Western Windows archivers, and confuses the Latin sets on short texts, so
// among these the choice is made by `latin_plausibility`.
bool is_latin_single_byte(std::string_view detected) {
  static constexpr std::array<std::string_view, 19> kLatin{
      "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",        "ISO-8859-4",   "ISO-8859-9",
      "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",       "ISO-8859-15",  "ISO-8859-16",
      "WINDOWS-1250", "WINDOWS-1252", "WINDOWS-1254",      "WINDOWS-1257", "WINDOWS-1258",
      "IBM852",       "IBM865",       "MAC-CENTRALEUROPE", "MACINTOSH"};
  for (std::string_view name : kLatin) {
    if (detected == name) return true;
  }
  return false;
}

// Decodes one code point of valid UTF-8 at `pos`, advancing it.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len && pos + i < s.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  }
  pos += len;
  return cp;
}

bool is_latin_letter(char32_t c) {
  return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF);
}

bool is_ascii_lower(char32_t c) {
  return c >= 'a' && c <= 'z';
}

// Whether a non-ASCII Latin letter is upper case (the Latin-1 block and the alternating
// upper/lower pairs of Latin Extended-A).
bool is_latin_upper(char32_t c) {
  if (c >= 0xC0 && c <= 0xDE) return true;
  if (c >= 0x100 && c <= 0x17F) return (c % 2) == 0;
  return false;
}

// Punctuation that turns up in real file names in the Latin code pages.
bool is_name_punctuation(char32_t c) {
  switch (c) {
    case 0xA1:
    case 0xA9:
    case 0xAA:
    case 0xAB:
    case 0xAE:
    case 0xB0:
    case 0xB7:
    case 0xBA:
    case 0xBB:
    case 0xBF:
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2022:
    case 0x2026:
    case 0x20AC:
    case 0x2122:
      return true;
    default:
      return false;
  }
}

// How much a decoded text looks like names in a Latin-script language: accented letters score,
// letters of other scripts, box drawing, symbols and control characters cost, and so do
// capitals in the middle of a lower-case word.
int latin_plausibility(std::string_view utf8) {
  int score = 0;
  char32_t previous = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = next_code_point(utf8, pos);
    if (c >= 0x80) {
      if (c == 0xFFFD) {
        score -= 4;
      } else if (is_latin_letter(c)) {
        score += 2;
        if (is_latin_upper(c) && (is_ascii_lower(previous) ||
                                  (is_latin_letter(previous) && !is_latin_upper(previous)))) {
          score -= 2;
        }
      } else if (is_name_punctuation(c)) {
        // Neutral: plausible, but no evidence for one code page over another.
      } else if (c >= 0x370 && c <= 0x3FF) {
        score -= 1;
      } else {
        score -= 3;
      }
    }
    previous = c;
  }
  return score;
}

std::string choose_latin(std::string_view sample, std::string_view detected) {
  // Ties go to CP437, the ZIP format's own code page, then to windows-1252.
  std::array<std::string_view, 3> candidates{"CP437", "WINDOWS-1252", ""};
  if (is_latin_single_byte(detected) && detected != "WINDOWS-1252" && detected != "ISO-8859-1") {
    candidates[2] = detected;
  }
  std::string_view best = candidates[0];
  int best_score = 0;
  bool first = true;
  for (std::string_view candidate : candidates) {
    if (candidate.empty()) continue;
    auto converter = Iconv::open(candidate);
    if (!converter) continue;
    const int score = latin_plausibility(converter->convert_lossy(sample, 1));
    if (first || score > best_score) {
      best = candidate;
      best_score = score;
      first = false;
    }
  }
  return std::string(best);
}

std::string uchardet_guess(std::string_view sample) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(
      uchardet_new(), &uchardet_delete);
  if (!detector) return {};
  if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return {};
  uchardet_data_end(detector.get());
  const char* charset = uchardet_get_charset(detector.get());
  return charset ? std::string(charset) : std::string();
}

}  // namespace

std::string detect_legacy_encoding(std::span<const std::string_view> names) {
  std::string sample;
  for (std::string_view name : names) {
    if (has_bom(name)) continue;
    if (!sample.empty()) sample.push_back('\n');
    sample.append(name);
  }
  const std::string detected = uchardet_guess(sample);
  if (auto code_page = multibyte_code_page(detected)) return std::string(*code_page);
  // A non-Latin single-byte answer (Cyrillic, Greek, Hebrew, Arabic, Thai) is kept when iconv
  // knows it; UTF-8, ASCII, no answer and the Latin sets go to the Latin choice.
  if (!detected.empty() && detected != "UTF-8" && detected != "ASCII" &&
      !is_latin_single_byte(detected) && Iconv::open(detected)) {
    return detected;
  }
  return choose_latin(sample, detected);
}

std::string decode_legacy_name(std::string_view raw, std::string_view encoding) {
  if (raw.size() >= 3 && starts_with(raw, kBomUtf8)) {
    return platform::text::to_utf8_lossy(raw.substr(3));
  }
  if (raw.size() >= 2 && starts_with(raw, kBomUtf16Le))
    return convert(raw.substr(2), "UTF-16LE", 2);
  if (raw.size() >= 2 && starts_with(raw, kBomUtf16Be))
    return convert(raw.substr(2), "UTF-16BE", 2);
  return convert(raw, encoding);
}

}  // namespace tolvane::infrastructure::vfs::internal
