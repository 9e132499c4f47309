/*
 * Builds, splits and inspects URIs purely as text. Roots and members are made by putting a
 * container's whole text form in front of the member separator, and `split_container` undoes the
 * outermost such step, so nesting needs no structure beyond the string. The name queries build on
 * each other: `extension` starts from `file_name`, `is_container` from `extension`, and
 * `display_name` from both the name and the container test. Functions that return views borrow
 * from the URI or text they were given, so that must outlive the result.
 */
#include "domain/vfs/vfs_uri.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "domain/vfs/container_kind.hpp"
#include "platform/text/path_text.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::domain::vfs {
namespace {

using platform::text::to_utf8_lossy;

// Building and splitting share this constant; the two must agree for a member URI to come apart
// again.
constexpr std::string_view kMemberSeparator = "!/";

// Lower case and without the dot, because `is_image` lower-cases the extension before it searches
// here.
constexpr std::array<std::string_view, 8> kImageExtensions = {"jpg", "jpeg", "png",  "gif",
                                                              "bmp", "tif",  "tiff", "webp"};

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through intact and the
// result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The scheme and the path of `text`, as they are.
std::optional<VfsUriView> split_scheme(std::string_view text) {
  // The first ':' ends the scheme and later ones stay in the path: "zip:local:/a.zip!/1.jpg" gives
  // "zip" and "local:/a.zip!/1.jpg".
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const VfsUriView parts{text.substr(0, colon), text.substr(colon + 1)};
  if (parts.scheme.empty() || parts.path.empty()) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<VfsUri> VfsUri::parse(std::string_view text) {
  const std::optional<VfsUriView> parts = split_scheme(text);
  if (!parts) return std::nullopt;
  return VfsUri{to_utf8_lossy(parts->scheme), to_utf8_lossy(parts->path)};
}

std::optional<VfsUriView> VfsUri::parse_borrowed(std::string_view text) {
  // A borrowed view has nowhere to put replacement characters, so ill-formed text is turned away.
  // Cutting valid text at an ASCII ':' leaves both halves valid.
  if (!platform::text::is_valid_utf8(text)) return std::nullopt;
  return split_scheme(text);
}

VfsUri VfsUri::local(const std::filesystem::path& path) {
  return VfsUri{"local", platform::text::path_text(path)};
}

VfsUri VfsUri::local_from_str(std::string_view text) {
  // Text that is already valid must not go through the escaping again, or a stored path could come
  // back under another spelling.
  if (platform::text::is_valid_utf8(text)) return VfsUri{"local", std::string(text)};
  return VfsUri{"local", platform::text::path_text(text)};
}

std::string VfsUri::to_string() const {
  std::string text;
  text.reserve(scheme.size() + 1 + path.size());
  text.append(scheme).append(":").append(path);
  return text;
}

std::string VfsUri::redacted() const {
  return redact_uri_credentials(to_string());
}

std::optional<std::string_view> VfsUri::file_name() const {
  std::string_view text = path;
  std::string_view separators = "/\\";
  if (scheme == "zip") {
    // The views in `split` point into `path`, so `text` stays valid after `split` goes out of
    // scope. For "local:/a.zip!/ch1/01.jpg" the text becomes "ch1/01.jpg" and the name "01.jpg"; a
    // zip root leaves an empty text and so no name.
    if (const auto split = split_zip()) {
      text = split->second;
      separators = "/";
    }
  }
  // Trailing separators go first, so that "/comics/a/" gives "a"; a path of separators alone ends
  // up empty.
  while (!text.empty() && separators.find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  const std::size_t last = text.find_last_of(separators);
  if (last != std::string_view::npos) text.remove_prefix(last + 1);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> VfsUri::extension() const {
  const auto name = file_name();
  if (!name) return std::nullopt;
  // Only the last '.' counts: "a.tar.gz" gives "gz", and ".jpg" gives "jpg".
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return ascii_lower(name->substr(dot + 1));
}

bool VfsUri::is_image() const {
  std::string_view name = file_name().value_or(std::string_view{});
  // A zip member's name may still hold '\', which `file_name` does not split at there;
  // "ch1\01.JPG" is judged here as "01.JPG".
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  return contains(kImageExtensions, ascii_lower(name.substr(dot + 1)));
}

bool VfsUri::is_container() const {
  const auto ext = extension();
  return ext && container_kind_of_extension(*ext) != nullptr;
}

std::string VfsUri::display_name() const {
  const auto name = file_name();
  if (!name) return "unknown";
  // A container has an extension, so the '.' is sure to be found; "Vol.1.cbz" becomes "Vol.1".
  if (is_container()) return platform::text::shown_path_text(name->substr(0, name->rfind('.')));
  return platform::text::shown_path_text(*name);
}

// For scheme "zip" and the container local:/a.zip, the new path is "local:/a.zip!/". The
// container's own scheme stays in that text, which lets `parse_zip_uri` recover the source later.
VfsUri VfsUri::container_root(std::string_view scheme, const VfsUri& container) {
  std::string path = container.to_string();
  path.append(kMemberSeparator);
  return VfsUri{std::string(scheme), std::move(path)};
}
VfsUri VfsUri::zip_root(const VfsUri& container) {
  return container_root("zip", container);
}
VfsUri VfsUri::epub_root(const VfsUri& container) {
  return container_root("epub", container);
}
VfsUri VfsUri::mobi_root(const VfsUri& container) {
  return container_root("mobi", container);
}
VfsUri VfsUri::pdf_root(const VfsUri& container) {
  return container_root("pdf", container);
}

// `container` is taken as text and not checked. With "local:/a.zip" and "/p/1.jpg" the path
// becomes "local:/a.zip!/p/1.jpg"; an empty inner path gives the same path as the container's
// root.
VfsUri VfsUri::container_entry(std::string_view scheme, std::string_view container,
                               std::string_view inner_path) {
  while (inner_path.starts_with('/')) inner_path.remove_prefix(1);
  std::string path;
  path.reserve(container.size() + kMemberSeparator.size() + inner_path.size());
  path.append(container).append(kMemberSeparator).append(inner_path);
  return VfsUri{std::string(scheme), std::move(path)};
}
VfsUri VfsUri::zip_entry(std::string_view container, std::string_view inner_path) {
  return container_entry("zip", container, inner_path);
}
VfsUri VfsUri::epub_entry(std::string_view container, std::string_view inner_path) {
  return container_entry("epub", container, inner_path);
}
VfsUri VfsUri::mobi_entry(std::string_view container, std::string_view inner_path) {
  return container_entry("mobi", container, inner_path);
}
VfsUri VfsUri::pdf_entry(std::string_view container, std::string_view inner_path) {
  return container_entry("pdf", container, inner_path);
}

std::optional<VfsUri::Split> VfsUri::split_container(std::string_view container_scheme) const {
  if (scheme != container_scheme) return std::nullopt;
  const std::string_view text = path;
  // Searching from the end peels off one level: "zip:local:/a.zip!/inner.cbz!/001.jpg" splits into
  // "zip:local:/a.zip!/inner.cbz" and "001.jpg", and the first part can be parsed and split again.
  const std::size_t at = text.rfind(kMemberSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return Split{text.substr(0, at), text.substr(at + kMemberSeparator.size())};
}
std::optional<VfsUri::Split> VfsUri::split_zip() const {
  return split_container("zip");
}
std::optional<VfsUri::Split> VfsUri::split_epub() const {
  return split_container("epub");
}
std::optional<VfsUri::Split> VfsUri::split_mobi() const {
  return split_container("mobi");
}
std::optional<VfsUri::Split> VfsUri::split_pdf() const {
  return split_container("pdf");
}

std::string redact_uri_credentials(std::string_view text) {
  constexpr std::string_view kAuthorityStart = "://";
  const std::size_t start = text.find(kAuthorityStart);
  if (start == std::string_view::npos) return std::string(text);
  const std::size_t authority = start + kAuthorityStart.size();
  // The search for '@' is confined to the authority, so an '@' in a later folder or file name is
  // kept.
  std::size_t authority_end = text.find('/', authority);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  const std::string_view host_part = text.substr(authority, authority_end - authority);
  const std::size_t at = host_part.rfind('@');
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, authority));
  out.append(at == std::string_view::npos ? host_part : host_part.substr(at + 1));
  out.append(text.substr(authority_end));
  return out;
}

// The kind supplies the scheme, so a cbz gets a "zip" root. A container inside an archive works
// too: zip:local:/a.zip!/inner.cbz becomes zip:zip:local:/a.zip!/inner.cbz!/.
VfsUri container_root_uri(const VfsUri& uri) {
  const std::optional<std::string> ext = uri.extension();
  const ContainerKind* kind = ext ? container_kind_of_extension(*ext) : nullptr;
  if (kind == nullptr) return uri;
  return VfsUri::container_root(kind->scheme, uri);
}

std::expected<ZipUriParts, VfsError> parse_zip_uri(const VfsUri& uri) {
  const auto split = uri.split_zip();
  if (!split) {
    return std::unexpected(VfsError::invalid_uri("Invalid ZIP URI: " + uri.redacted()));
  }
  // The container text must be a full URI itself: "local:/a.zip" parses, while an empty text or
  // one without ':' fails here.
  auto source = VfsUri::parse(split->first);
  if (!source) {
    return std::unexpected(
        VfsError::invalid_uri("Invalid source URI: " + redact_uri_credentials(split->first)));
  }
  // The split only borrows from `uri`, so the inner path is copied to let the result outlive it.
  return ZipUriParts{std::move(*source), std::string(split->second)};
}

}  // namespace tolvane::domain::vfs
