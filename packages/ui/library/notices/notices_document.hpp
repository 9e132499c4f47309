#pragma once

// `NoticesDocument`: the open-source notices built into the program, as read from their Markdown
// text. The text (scripts/generate_oss_notices) is, in order: a comment line naming the generator,
// a "# " title, one introduction line, a table of packages and their licences ("Package",
// "License"), a "## " heading, then per distinct licence text a "### " heading listing the
// packages that carry it and the text in a block fenced by lines of exactly "~~~~".
//
// Plain values; the parse is pure and any thread may call it. The built-in document is parsed
// once per process, at its first use from any thread, and never changed afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ui::library::notices {

struct NoticesPackage {
  std::string package;
  std::string licence;
  friend bool operator==(const NoticesPackage&, const NoticesPackage&) = default;
};

struct NoticesLicence {
  std::string heading;
  // Each line of the block, its trailing white space removed, followed by a line feed.
  std::string text;
  friend bool operator==(const NoticesLicence&, const NoticesLicence&) = default;
};

struct NoticesDocument {
  std::string title;
  std::string intro;
  std::string licence_heading;
  std::vector<NoticesPackage> packages;
  std::vector<NoticesLicence> licence_texts;
  friend bool operator==(const NoticesDocument&, const NoticesDocument&) = default;
};

// Reads `text` line by line and never fails: what it does not recognise it skips. Lines end at
// line feeds, a carriage return before one dropped. The first two table rows (header and
// separator) are skipped, and a row without two non-empty cells gives no package. A "### "
// heading not followed by a closed fenced block, and a block without a heading, give no licence.
[[nodiscard]] NoticesDocument parse_notices_document(std::string_view text);

// The built-in document's text.
[[nodiscard]] std::string_view NOTICES_DOCUMENT();
// Its bytes, as the build placed them in the program image.
[[nodiscard]] std::span<const unsigned char> notices_document_bytes() noexcept;

// The built-in document, parsed at the first call (a thread that asks meanwhile waits for that
// one parse). Valid for the rest of the process.
[[nodiscard]] const NoticesDocument& notices_document();
// How often the built-in document was parsed: 0 before the first use, 1 after.
[[nodiscard]] std::uint64_t notices_document_parses() noexcept;

}  // namespace tolvane::ui::library::notices
