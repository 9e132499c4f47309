/*
 * Turns the Markdown notices text into plain values in one forward pass over its lines, and keeps
 * the parsed form of the built-in text. The parser has two states: outside a fence a line is
 * classed by its prefix, inside one it is licence text whatever it looks like. The built-in bytes
 * are viewed as text and parsed behind a function-local static, whose initialiser also raises the
 * atomic parse count.
 */
#include "ui/library/notices/notices_document.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "platform/text/white_space.hpp"

namespace tolvane::ui::library::notices {
namespace {

using platform::text::trim_white_space;

constexpr std::string_view kFence = "~~~~";
constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kTitle = "# ";
constexpr std::string_view kLicenceHeading = "## ";
constexpr std::string_view kLicenceEntry = "### ";
// The header row and the separator row come before the packages.
constexpr int kTableHeadRows = 2;

std::atomic<std::uint64_t> parses{0};

// `line` without its trailing white space.
std::string_view trim_end(std::string_view line) {
  // The trim cuts both ends, so only the place where its result stops is used and the indentation
  // is kept: for "  a  " the result starts at 2 with size 1, and the first 3 characters are
  // returned.
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) return {};
  return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

// A data row's package and licence, when it has both.
std::optional<NoticesPackage> table_row(std::string_view row) {
  std::string_view cells = trim_white_space(row);
  while (!cells.empty() && cells.front() == '|') cells.remove_prefix(1);
  while (!cells.empty() && cells.back() == '|') cells.remove_suffix(1);
  const std::size_t bar = cells.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view package = trim_white_space(cells.substr(0, bar));
  std::string_view licence = cells.substr(bar + 1);
  // Without a third cell `find` gives npos and the whole rest is kept; "| a | MIT | x |" gives "a"
  // and "MIT".
  licence = trim_white_space(licence.substr(0, licence.find('|')));
  if (package.empty() || licence.empty()) return std::nullopt;
  return NoticesPackage{std::string(package), std::string(licence)};
}

}  // namespace

NoticesDocument parse_notices_document(std::string_view text) {
  NoticesDocument document;
  bool in_block = false;
  bool table_seen = false;
  int table_rows = 0;
  // The licence whose heading was read but whose block has not closed yet; one still open at the
  // end of the text is dropped.
  std::optional<NoticesLicence> open;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_end(line);
    const std::string_view trimmed = trim_white_space(line);
    // Tested before any prefix, so that licence lines starting with "#", "|" or "<!--" stay text.
    if (in_block) {
      if (trimmed == kFence) {
        in_block = false;
        // The exchange empties `open`, so a second block under the same heading adds no licence.
        if (open) document.licence_texts.push_back(*std::exchange(open, std::nullopt));
      } else if (open) {
        open->text.append(line).push_back('\n');
      }
      continue;
    }
    if (trimmed.starts_with(kCommentStart)) continue;
    if (trimmed == kFence) {
      in_block = true;
    } else if (line.starts_with(kTitle)) {
      // The prefix includes the space, so "## x" does not match here and the heading levels cannot
      // be confused.
      document.title = trim_white_space(line.substr(kTitle.size()));
    } else if (line.starts_with(kLicenceHeading)) {
      document.licence_heading = trim_white_space(line.substr(kLicenceHeading.size()));
    } else if (line.starts_with(kLicenceEntry)) {
      open = NoticesLicence{std::string(trim_white_space(line.substr(kLicenceEntry.size()))), {}};
    } else if (line.starts_with('|')) {
      table_seen = true;
      if (++table_rows <= kTableHeadRows) continue;
      if (std::optional<NoticesPackage> row = table_row(line)) {
        document.packages.push_back(std::move(*row));
      }
    } else if (!table_seen && !line.empty() && document.intro.empty()) {
      // Only the first plain line before the table is taken; later ones are skipped.
      document.intro = trimmed;
    }
  }
  return document;
}

std::string_view NOTICES_DOCUMENT() {
  const std::span<const unsigned char> bytes = notices_document_bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const NoticesDocument& notices_document() {
  static const NoticesDocument document = [] {
    parses.fetch_add(1);
    return parse_notices_document(NOTICES_DOCUMENT());
  }();
  return document;
}

std::uint64_t notices_document_parses() noexcept { return parses.load(); }

}  // namespace tolvane::ui::library::notices
