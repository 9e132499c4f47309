#include "platform/url/url_validation.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uidna.h>

#include "platform/text/percent_coding.hpp"

namespace tolvane::platform::url {

namespace {

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower;
}

bool is_forbidden_host_code_point(char c) {
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// The standard's IPv6 parser over the text between the brackets.
bool is_ipv6_address(std::string_view input) {
  std::array<std::uint32_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t i = 0;
  const auto at = [&](std::size_t pos) -> int {
    return pos < input.size() ? static_cast<unsigned char>(input[pos]) : -1;
  };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return false;
    i += 2;
    compress = ++piece;
  }
  while (at(i) != -1) {
    if (piece == 8) return false;
    if (at(i) == ':') {
      if (compress != -1) return false;
      ++i;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    while (length < 4 && at(i) != -1 && is_ascii_hex(static_cast<char>(at(i)))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(i))));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return false;
      i -= static_cast<std::size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(i) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return false;
          }
        }
        if (at(i) == -1 || !is_ascii_digit(static_cast<char>(at(i)))) return false;
        while (at(i) != -1 && is_ascii_digit(static_cast<char>(at(i)))) {
          const int number = at(i) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++i;
        }
        address[static_cast<std::size_t>(piece)] =
            address[static_cast<std::size_t>(piece)] * 0x100 +
            static_cast<std::uint32_t>(ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (at(i) == -1) return false;
    } else if (at(i) != -1) {
      return false;
    }
    address[static_cast<std::size_t>(piece)] = value;
    ++piece;
  }
  return compress != -1 || piece == 8;
}

// One part of an IPv4 address: decimal, octal after a leading "0", hexadecimal after "0x";
// none when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Anything this large fails later as out of range; stop before it wraps.
    value = std::min<std::uint64_t>(
        value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
        std::uint64_t{1} << 40);
  }
  return value;
}

// The dot-separated labels of `host`, empty ones included (at least one).
std::vector<std::string_view> split_at_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(
        host.substr(start, dot == std::string_view::npos ? host.size() - start : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether the last label (a trailing empty one left out) is a number, which makes the host an
// IPv4 address.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_at_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), is_ascii_hex);
  }
  return false;
}

bool is_ipv4_address(std::string_view host) {
  std::vector<std::string_view> parts = split_at_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return false;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  return numbers.back() < (std::uint64_t{1} << (8 * (5 - numbers.size())));
}

// UTS 46 to ASCII as the standard asks for it: nontransitional, bidi and joiner rules checked,
// no hyphen checks, no STD3 rules, no DNS lengths. ASCII names without "xn--" labels only lose
// their case, as the standard's own shortcut does; others go through ICU's UTS 46.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string lower = ascii_lowercase(domain);
  const bool has_ace_label = lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
  if (ascii && !has_ace_label) return lower;

  static UIDNA* const uts46 = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Never closed: shared by every call for the life of the process.
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  if (uts46 == nullptr) return std::nullopt;
  // The errors the standard's options leave out.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string output(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(uts46, domain.data(), static_cast<int32_t>(domain.size()),
                               output.data(), static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
  return std::nullopt;
}

std::expected<void, UrlError> check_host(std::string_view host, bool special) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || !is_ipv6_address(host.substr(1, host.size() - 2))) {
      return std::unexpected(UrlError::InvalidIpv6Address);
    }
    return {};
  }
  if (!special) {
    if (std::any_of(host.begin(), host.end(), is_forbidden_host_code_point)) {
      return std::unexpected(UrlError::InvalidDomainCharacter);
    }
    return {};
  }
  if (host.empty()) return std::unexpected(UrlError::EmptyHost);
  auto ascii = domain_to_ascii(text::percent_decode_lossy(host));
  if (!ascii) return std::unexpected(UrlError::IdnaError);
  if (ascii->empty()) return std::unexpected(UrlError::EmptyHost);
  if (std::any_of(ascii->begin(), ascii->end(), is_forbidden_domain_code_point)) {
    return std::unexpected(UrlError::InvalidDomainCharacter);
  }
  if (ends_in_a_number(*ascii) && !is_ipv4_address(*ascii)) {
    return std::unexpected(UrlError::InvalidIpv4Address);
  }
  return {};
}

}  // namespace

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::IdnaError:
      return "invalid international domain name";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
  }
  return "invalid URL";
}

std::expected<void, UrlError> validate_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  std::copy_if(raw.begin(), raw.end(), std::back_inserter(input),
               [](char c) { return c != '\t' && c != '\n' && c != '\r'; });

  std::size_t colon = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) {
    return std::unexpected(UrlError::RelativeUrlWithoutBase);
  }
  while (colon < input.size() &&
         (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') {
    return std::unexpected(UrlError::RelativeUrlWithoutBase);
  }
  const std::string scheme = ascii_lowercase(std::string_view(input).substr(0, colon));
  const bool special = std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), scheme) !=
                       std::end(kSpecialSchemes);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    // No authority: an opaque or plain path, which never fails.
    return {};
  }

  const std::size_t authority_end = std::min(
      rest.size(), static_cast<std::size_t>(
                       std::find_if(rest.begin(), rest.end(),
                                    [&](char c) { return is_slash(c) || c == '?' || c == '#'; }) -
                       rest.begin()));
  std::string_view authority = rest.substr(0, authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected(UrlError::EmptyHost);
  }
  // The host ends at the first ":" outside brackets.
  std::size_t host_end = authority.size();
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, host_end);
  if (host_end < authority.size() && host.empty()) return std::unexpected(UrlError::EmptyHost);
  if (scheme != "file") {
    if (auto checked = check_host(host, special); !checked) return checked;
  }
  if (host_end < authority.size()) {
    const std::string_view port = authority.substr(host_end + 1);
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) {
      return std::unexpected(UrlError::InvalidPort);
    }
    const std::size_t significant = port.find_first_not_of('0');
    if (significant != std::string_view::npos &&
        (port.size() - significant > 5 ||
         std::atoi(std::string(port.substr(significant)).c_str()) > 65535)) {
      return std::unexpected(UrlError::InvalidPort);
    }
  }
  return {};
}

}  // namespace tolvane::platform::url
