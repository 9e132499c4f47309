#pragma once

// `VfsUri`: the location of every file, folder, archive and archive member the program reads.
// A scheme selects the provider; the path's meaning belongs to that provider. The text form is
// the scheme, ":" and the path. An archive member's path is the container's URI text, "!/" and
// the inner path, and every split takes the last "!/", so containers nest:
// zip:zip:local:/a.zip!/inner.cbz!/001.jpg is page 001.jpg of inner.cbz stored in a.zip.
//
// No percent-coding, case folding, separator normalisation or "."/".." removal is ever applied:
// two spellings of one file are two URIs.
//
// Text encoding, one rule for the whole program: every text in a `VfsUri` is valid UTF-8.
// Bytes from outside the program become text at the boundary where they enter. A local path
// keeps its bytes: those that are not UTF-8 are escaped (`platform::text::path_text`), so that a
// local file whose name is not valid UTF-8 is listed, stored and opened under a text that names
// it again, and the local provider gives the system the bytes back; such a name reaches the
// screen with U+FFFD in place of its bytes (`display_name`). Everywhere else each ill-formed
// sequence is replaced by U+FFFD (`platform::text::to_utf8_lossy`): `parse` here, archive entry
// names in the ZIP reader, names in server listings in the network providers. Everything built
// from URIs (database rows, settings JSON, log lines, UI texts) inherits valid UTF-8 from this
// rule.
//
// Credentials: remote paths may carry "user:password@" after "//". Logs and error texts show
// URIs only in the `redacted` form; the plain text form is for matching and for the providers.
// For that reason `VfsUri` has no fmt formatter: a log line has to pick one form explicitly.
//
// All functions are pure and thread-safe; none touches the file system or the network.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/vfs/vfs_error.hpp"

namespace tolvane::domain::vfs {

// A URI's scheme and path borrowed from other text: a lookup key that copies nothing.
struct VfsUriView {
  std::string_view scheme;
  std::string_view path;

  friend bool operator==(const VfsUriView&, const VfsUriView&) = default;
};

struct VfsUri {
  std::string scheme;
  std::string path;

  // Splits at the first ':'. None when there is no ':' or when the scheme or the path is empty;
  // nothing else is checked. Ill-formed UTF-8 is replaced (see the encoding rule above).
  [[nodiscard]] static std::optional<VfsUri> parse(std::string_view text);
  // The URI `parse` makes of `text`, borrowed from it; none where `parse` gives none and where
  // it would replace ill-formed UTF-8.
  [[nodiscard]] static std::optional<VfsUriView> parse_borrowed(std::string_view text);

  // Scheme "local" with the path's native bytes as text (`path_text`), unchanged otherwise.
  [[nodiscard]] static VfsUri local(const std::filesystem::path& path);
  // Scheme "local" with `text` as the path: a valid UTF-8 text is taken as a path's text form
  // already (as stored), other bytes as the system's and escaped (`path_text`).
  [[nodiscard]] static VfsUri local_from_str(std::string_view text);

  // The text form: scheme, ":", path. Holds credentials; see `redacted`.
  [[nodiscard]] std::string to_string() const;
  // The text form with the credentials of its first "://" authority removed.
  [[nodiscard]] std::string redacted() const;

  // The last path component: for a "zip" member the inner path split at '/' only, for anything
  // else the whole path split at '/' and '\'; trailing separators ignored; none when empty.
  // Borrowed from this URI.
  [[nodiscard]] std::optional<std::string_view> file_name() const;
  // The text after the last '.' of the file name, ASCII letters lower-cased; none without a file
  // name or a '.'; empty for a name ending in '.'.
  [[nodiscard]] std::optional<std::string> extension() const;
  // The file name's extension is jpg, jpeg, png, gif, bmp, tif, tiff or webp (any case).
  [[nodiscard]] bool is_image() const;
  // The extension opens a container kind: zip, cbz, pdf, epub or mobi.
  [[nodiscard]] bool is_container() const;
  // The default title of a comic: the file name without its extension for a container, the whole
  // file name otherwise, "unknown" without a file name; escaped bytes shown as U+FFFD.
  [[nodiscard]] std::string display_name() const;

  // Container roots: the scheme, and the container file's text form followed by "!/". The
  // schemes are the container kinds of `container_kind.hpp`; the named four are its rows.
  [[nodiscard]] static VfsUri container_root(std::string_view scheme, const VfsUri& container);
  [[nodiscard]] static VfsUri zip_root(const VfsUri& container);
  [[nodiscard]] static VfsUri epub_root(const VfsUri& container);
  [[nodiscard]] static VfsUri mobi_root(const VfsUri& container);
  [[nodiscard]] static VfsUri pdf_root(const VfsUri& container);

  // Member URIs: the container's text, "!/" and the inner path without its leading '/'s.
  [[nodiscard]] static VfsUri container_entry(std::string_view scheme, std::string_view container,
                                              std::string_view inner_path);
  [[nodiscard]] static VfsUri zip_entry(std::string_view container, std::string_view inner_path);
  [[nodiscard]] static VfsUri epub_entry(std::string_view container, std::string_view inner_path);
  [[nodiscard]] static VfsUri mobi_entry(std::string_view container, std::string_view inner_path);
  [[nodiscard]] static VfsUri pdf_entry(std::string_view container, std::string_view inner_path);

  // For a URI of exactly that scheme whose path holds "!/": (container text, inner path), split
  // at the last "!/", both borrowed from this URI; the inner path is empty for a root.
  using Split = std::pair<std::string_view, std::string_view>;
  [[nodiscard]] std::optional<Split> split_container(std::string_view scheme) const;
  [[nodiscard]] std::optional<Split> split_zip() const;
  [[nodiscard]] std::optional<Split> split_epub() const;
  [[nodiscard]] std::optional<Split> split_mobi() const;
  [[nodiscard]] std::optional<Split> split_pdf() const;

  [[nodiscard]] VfsUriView view() const noexcept { return {scheme, path}; }

  friend bool operator==(const VfsUri&, const VfsUri&) = default;
};

// `text` with the credentials removed: after the first "://", the authority (up to the next '/'
// or the end) loses everything up to and including its last '@'. A text without "://" comes
// back unchanged.
[[nodiscard]] std::string redact_uri_credentials(std::string_view text);

// A container file (by `is_container`) becomes the root of the kind its extension opens ("zip"
// for zip and cbz). Any other URI comes back unchanged.
[[nodiscard]] VfsUri container_root_uri(const VfsUri& uri);
[[nodiscard]] inline bool is_container_uri(const VfsUri& uri) {
  return uri.is_container();
}
[[nodiscard]] inline bool is_image_uri(const VfsUri& uri) {
  return uri.is_image();
}

// A "zip" member URI split into the archive file's URI and the unchanged inner path.
struct ZipUriParts {
  VfsUri source;
  std::string inner_path;
};
// Fails with InvalidUri "Invalid ZIP URI: {}" (the URI redacted) when the URI is no "zip" member,
// and "Invalid source URI: {}" (the container text redacted) when the container does not parse.
[[nodiscard]] std::expected<ZipUriParts, VfsError> parse_zip_uri(const VfsUri& uri);

}  // namespace tolvane::domain::vfs

template <>
struct std::hash<tolvane::domain::vfs::VfsUriView> {
  std::size_t operator()(const tolvane::domain::vfs::VfsUriView& uri) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(uri.scheme);
    const std::size_t b = std::hash<std::string_view>{}(uri.path);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

template <>
struct std::hash<tolvane::domain::vfs::VfsUri> {
  std::size_t operator()(const tolvane::domain::vfs::VfsUri& uri) const noexcept {
    return std::hash<tolvane::domain::vfs::VfsUriView>{}(uri.view());
  }
};

namespace tolvane::domain::vfs {

// Hashing and equality that take a `VfsUri` and a `VfsUriView` alike, for maps keyed by URIs and
// looked up by borrowed ones.
struct VfsUriHash {
  using is_transparent = void;
  std::size_t operator()(const VfsUri& uri) const noexcept { return (*this)(uri.view()); }
  std::size_t operator()(const VfsUriView& uri) const noexcept {
    return std::hash<VfsUriView>{}(uri);
  }
};
struct VfsUriEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return view_of(a) == view_of(b);
  }

 private:
  static VfsUriView view_of(const VfsUri& uri) noexcept { return uri.view(); }
  static VfsUriView view_of(const VfsUriView& uri) noexcept { return uri; }
};

}  // namespace tolvane::domain::vfs
