#pragma once

// Test support: the multipart rules applied to a whole body held in memory, step by step as they
// are written down, to compare the streaming parser with. Not for the program: it would hold an
// upload whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/wifi_upload_protocol.hpp"

namespace tolvane::core::testing {

struct UploadPart {
  std::string data;
  std::optional<std::string> name;
  std::optional<std::string> filename;
};

// The kept parts of `body` (those named "file" or having a filename).
inline std::vector<UploadPart> whole_body_parts(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<UploadPart> parts;
  std::size_t position = 0;
  while (position < body.size() && body.size() - position >= delimiter.size()) {
    const std::size_t found = body.find(delimiter, position);
    if (found == std::string_view::npos) break;
    if (found == 0) {
      position = delimiter.size();
      if (body.substr(position, 2) == "\r\n") position += 2;
      if (body.substr(position, 2) == "--") break;
      continue;
    }
    const std::string_view part = body.substr(position, found - position);
    const std::size_t blank = part.find("\r\n\r\n");
    if (part.size() >= 4 && blank != std::string_view::npos) {
      const std::string_view headers = part.substr(0, blank);
      std::string_view content = part.substr(blank + 4);
      if (content.ends_with("\r\n")) content.remove_suffix(2);
      UploadPart kept{std::string(content),
                      services::parse_content_disposition(headers, "name"),
                      services::parse_content_disposition(headers, "filename")};
      if (kept.name == "file" || kept.filename) parts.push_back(std::move(kept));
    }
    position = found + delimiter.size();
    while (position < body.size() && (body[position] == '\r' || body[position] == '\n')) {
      ++position;
    }
  }
  return parts;
}

// The uploaded file: the first kept part named "file" that has a filename.
inline std::optional<UploadPart> whole_body_file(std::string_view body, std::string_view boundary) {
  for (UploadPart& part : whole_body_parts(body, boundary)) {
    if (part.name == "file" && part.filename) return std::move(part);
  }
  return std::nullopt;
}

}  // namespace tolvane::core::testing
