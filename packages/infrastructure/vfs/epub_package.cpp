#include "infrastructure/vfs/epub_package.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "domain/vfs/natural_order.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/percent_coding.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

constexpr std::string_view kContainerPath = "META-INF/container.xml";

std::string_view after_last(std::string_view text, char separator) {
  const std::size_t at = text.rfind(separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

std::string_view local_name(std::string_view name) { return after_last(name, ':'); }
std::string_view file_name(std::string_view name) { return after_last(name, '/'); }
std::string_view extension(std::string_view name) { return after_last(name, '.'); }

// Lower-cased ASCII letters only. Against the ASCII extensions compared here this is the full
// Unicode lowering too: no other character lowers to a plain ASCII letter of these names.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Whether `properties`, split at white space, holds the token "cover-image".
bool has_cover_image_token(std::string_view properties) {
  std::size_t token_start = 0;
  std::size_t at = 0;
  while (true) {
    const bool at_end = at >= properties.size();
    platform::text::DecodedCharacter character{};
    if (!at_end) character = platform::text::decode_character(properties, at);
    if (at_end || platform::text::is_white_space(character.code_point)) {
      if (properties.substr(token_start, at - token_start) == "cover-image") return true;
      if (at_end) return false;
      at += character.length;
      token_start = at;
    } else {
      at += character.length;
    }
  }
}

// How much of a document the parse resolves. A chapter's text is most of its bytes and none of
// what is taken from it: resolving references in all of it cost more than twice the parse.
enum class XmlParse {
  // The text made valid UTF-8 and every character and predefined entity reference resolved.
  Resolved,
  // The bytes as they are: values are taken out with `resolved_value`.
  Raw,
};

// An attribute value of a `Raw` parse as a `Resolved` one gives it: made valid UTF-8 (as the
// whole text is, which changes no byte the parse tells structure by), then its references
// resolved by the parser itself, in a one-attribute document quoted as the value allows. A
// value that the document's end cuts off is resolved as far as it goes (the parse of a whole
// text leaves such a value half resolved).
std::string resolved_value(std::string_view raw) {
  std::string value =
      platform::text::is_valid_utf8(raw) ? std::string(raw) : platform::text::to_utf8_lossy(raw);
  if (value.find('&') == std::string::npos) return value;
  const char quote = value.find('"') == std::string::npos ? '"' : '\'';
  std::string element = fmt::format("<v v={}{}{}/>", quote, value, quote);
  pugi::xml_document document;
  static_cast<void>(document.load_buffer_inplace(element.data(), element.size(),
                                                 pugi::parse_escapes, pugi::encoding_utf8));
  return document.first_child().attribute("v").value();
}

// The document's bytes as UTF-8 text, parsed. Its elements are walked in document order; a
// document that breaks off holds the elements read before the break.
class XmlDocument {
 public:
  // An entry's bytes are parsed where they lie, without a copy.
  explicit XmlDocument(std::vector<std::uint8_t> bytes, XmlParse parse = XmlParse::Resolved)
      : text_(std::move(bytes)) {
    const std::string_view text(reinterpret_cast<const char*>(text_.data()), text_.size());
    if (parse == XmlParse::Resolved && !platform::text::is_valid_utf8(text)) {
      const std::string valid = platform::text::to_utf8_lossy(text);
      text_.assign(valid.begin(), valid.end());
    }
    // No DTD is read, so no declared entity is ever expanded.
    const unsigned options =
        parse == XmlParse::Resolved ? pugi::parse_escapes : pugi::parse_minimal;
    static_cast<void>(
        document_.load_buffer_inplace(text_.data(), text_.size(), options, pugi::encoding_utf8));
  }
  explicit XmlDocument(std::string_view text, XmlParse parse = XmlParse::Resolved)
      : XmlDocument(std::vector<std::uint8_t>(text.begin(), text.end()), parse) {}

  // Calls `visit` with every element, in document order.
  template <class Visit>
  void for_each_element(Visit visit) const {
    pugi::xml_node node = document_.first_child();
    while (node) {
      if (node.type() == pugi::node_element) visit(node);
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      while (node && !node.next_sibling()) node = node.parent();
      if (node) node = node.next_sibling();
    }
  }

 private:
  std::vector<std::uint8_t> text_;  // parsed in place: must outlive document_
  pugi::xml_document document_;
};

}  // namespace

EpubEntries::EpubEntries(std::vector<ArchiveEntry> entries) : names_(std::move(entries)) {
  const std::vector<ArchiveEntry>& all = names_.entries();
  for (std::size_t at = 0; at < all.size(); ++at) {
    by_file_name_.try_emplace(file_name(all[at].name), at);
  }
}

const ArchiveEntry* EpubEntries::named_or_with_file_name(std::string_view name) const {
  if (const ArchiveEntry* exact = named(name)) return exact;
  const auto found = by_file_name_.find(name);
  return found == by_file_name_.end() ? nullptr : &names_.entries()[found->second];
}

namespace {

// `read_named_entry` on the calling thread.
std::optional<std::vector<std::uint8_t>> read_named_entry_now(const domain::vfs::RangeSource& source,
                                                              const EpubEntries& entries,
                                                              std::string_view name,
                                                              std::size_t limit) {
  const ArchiveEntry* entry = entries.named(name);
  if (entry == nullptr) return std::nullopt;
  auto bytes = read_entry_direct(source, *entry, limit, std::nullopt);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_text_now(const domain::vfs::RangeSource& source,
                                         const EpubEntries& entries, std::string_view name,
                                         std::size_t limit) {
  auto bytes = read_named_entry_now(source, entries, name, limit);
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// The visible images, in natural order; two members of one name are one page, as a page is
// opened by its name.
std::vector<std::string> visible_images(const EpubEntries& entries) {
  std::vector<std::string> visible;
  std::unordered_set<std::string_view> seen;
  for (const ArchiveEntry& entry : entries.all()) {
    if (is_visible_image_entry(entry.name) && seen.insert(entry.name).second) {
      visible.push_back(entry.name);
    }
  }
  std::stable_sort(visible.begin(), visible.end(), domain::vfs::natural_less);
  return visible;
}

}  // namespace

platform::runtime::Task<std::optional<std::vector<std::uint8_t>>> read_named_entry(
    std::shared_ptr<const domain::vfs::RangeSource> source, const EpubEntries& entries,
    std::string name, std::size_t limit) {
  auto read = [source = std::move(source), &entries, name = std::move(name), limit] {
    return read_named_entry_now(*source, entries, name, limit);
  };
  auto blocking = platform::runtime::spawn_blocking(std::move(read));
  auto bytes = co_await std::move(blocking);
  if (!bytes) co_return std::nullopt;
  co_return std::move(*bytes);
}

std::optional<std::string> find_rootfile(std::string_view container) {
  std::optional<std::string> found;
  XmlDocument(container).for_each_element([&](const pugi::xml_node& element) {
    if (found || local_name(element.name()) != "rootfile") return;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      if (local_name(attribute.name()) == "full-path") {
        found = normalize_path(attribute.value());
        return;
      }
    }
  });
  return found;
}

PackageDocument parse_package_document(std::string_view text, std::string_view path) {
  PackageDocument package;
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    package.base_dir = std::string(path.substr(0, slash));
  }
  std::optional<std::string> cover_image_href;
  std::optional<std::string> cover_id;
  XmlDocument(text).for_each_element([&](const pugi::xml_node& element) {
    std::map<std::string_view, std::string_view> attributes;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      attributes.insert_or_assign(local_name(attribute.name()), attribute.value());
    }
    const auto attribute = [&](std::string_view key) -> std::optional<std::string_view> {
      const auto found = attributes.find(key);
      if (found == attributes.end()) return std::nullopt;
      return found->second;
    };
    const std::string_view name = local_name(element.name());
    if (name == "item") {
      const auto id = attribute("id");
      const auto href = attribute("href");
      if (!id || !href) return;
      package.manifest.insert_or_assign(std::string(*id), std::string(*href));
      if (const auto properties = attribute("properties");
          properties && has_cover_image_token(*properties)) {
        cover_image_href = std::string(*href);
      }
    } else if (name == "meta") {
      if (attribute("name") != "cover") return;
      const auto content = attribute("content");
      cover_id = content ? std::optional<std::string>(*content) : std::nullopt;
    } else if (name == "itemref") {
      if (const auto idref = attribute("idref")) package.spine.emplace_back(*idref);
    }
  });
  if (cover_image_href) {
    package.cover_href = std::move(cover_image_href);
  } else if (cover_id) {
    if (const auto found = package.manifest.find(*cover_id); found != package.manifest.end()) {
      package.cover_href = found->second;
    }
  }
  return package;
}

std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string joined;
  for (const std::string_view segment : kept) {
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

std::string resolve_href(const EpubEntries& entries, std::string_view base_dir,
                         std::string_view href) {
  const std::string decoded = platform::text::percent_decode_lossy(href);
  const std::string_view relative =
      std::string_view(decoded).substr(std::min(decoded.find_first_not_of('/'), decoded.size()));
  std::string under_base =
      normalize_path(base_dir.empty() ? std::string(relative)
                                      : std::string(base_dir) + "/" + std::string(relative));
  if (entries.named(under_base) != nullptr) return under_base;
  std::string from_root = normalize_path(relative);
  if (entries.named(from_root) != nullptr) return from_root;
  return under_base;
}

namespace {

// `extract_image_refs` of a document parsed `Raw`.
std::vector<std::string> image_refs_in(const XmlDocument& document, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::optional<std::string_view> folder =
      slash == std::string_view::npos ? std::nullopt
                                      : std::optional<std::string_view>(path.substr(0, slash + 1));
  std::vector<std::string> references;
  document.for_each_element([&](const pugi::xml_node& element) {
    const std::string_view name = element.name();
    if (name != "img" && name != "image") return;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      const std::string_view key = attribute.name();
      if (key != "src" && key != "href" && key != "xlink:href") continue;
      const std::string resolved = resolved_value(attribute.value());
      std::string_view value = resolved;
      if (value.starts_with("data:") || value.starts_with("http://") ||
          value.starts_with("https://")) {
        continue;
      }
      value = value.substr(0, value.find('#'));
      if (value.empty()) continue;
      if (folder && !value.starts_with('/') && value.find(":/") == std::string_view::npos) {
        references.push_back(normalize_path(std::string(*folder) + std::string(value)));
      } else {
        references.push_back(normalize_path(value));
      }
    }
  });
  return references;
}

}  // namespace

std::vector<std::string> extract_image_refs(std::string_view text, std::string_view path) {
  return image_refs_in(XmlDocument(text, XmlParse::Raw), path);
}

bool is_html_document(std::string_view name) {
  const std::string lowered = ascii_lower(extension(name));
  return lowered == "htm" || lowered == "html" || lowered == "xhtml";
}

bool is_image_entry(std::string_view name) {
  if (name == "mimetype") return false;
  static constexpr std::string_view kImageExtensions[] = {"jpg", "jpeg", "png", "gif",
                                                          "bmp", "tif",  "tiff", "webp", "bin"};
  const std::string lowered = ascii_lower(extension(name));
  if (std::ranges::find(kImageExtensions, lowered) != std::end(kImageExtensions)) return true;
  return name.find(".image/") != std::string_view::npos;
}

bool is_visible_image_entry(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment.starts_with('.') || segment == "__MACOSX") return false;
    start = end + 1;
  }
  return is_image_entry(name);
}

namespace {

// `build_page_list` on the calling thread, its reads one after another.
std::vector<std::string> collect_page_list(const domain::vfs::RangeSource& source,
                                           const EpubEntries& entries) {
  std::vector<std::string> visible = visible_images(entries);

  std::optional<std::string> package_path;
  const auto container = std::ranges::find_if(entries.all(), [](const ArchiveEntry& entry) {
    return iequals_ascii(entry.name, kContainerPath);
  });
  if (container != entries.all().end()) {
    if (auto text = read_text_now(source, entries, container->name, kEpubPackageReadLimit)) {
      package_path = find_rootfile(*text);
    }
  }
  if (!package_path) {
    const auto opf = std::ranges::find_if(entries.all(), [](const ArchiveEntry& entry) {
      return entry.name.size() >= 4 &&
             iequals_ascii(std::string_view(entry.name).substr(entry.name.size() - 4), ".opf");
    });
    if (opf != entries.all().end()) package_path = opf->name;
  }
  std::optional<PackageDocument> package;
  if (package_path) {
    if (auto text = read_text_now(source, entries, *package_path, kEpubPackageReadLimit)) {
      package = parse_package_document(*text, *package_path);
    }
  }
  if (!package) return visible;

  std::vector<std::string> spine_images;
  for (const std::string& idref : package->spine) {
    const auto item = package->manifest.find(idref);
    if (item == package->manifest.end()) continue;
    std::string path = resolve_href(entries, package->base_dir, item->second);
    if (entries.named(path) == nullptr) continue;
    if (is_image_entry(path)) {
      spine_images.push_back(std::move(path));
    } else if (is_html_document(path)) {
      auto bytes = read_named_entry_now(source, entries, path, kEpubContentReadLimit);
      if (!bytes) continue;
      for (const std::string& reference :
           image_refs_in(XmlDocument(std::move(*bytes), XmlParse::Raw), path)) {
        if (const ArchiveEntry* entry = entries.named_or_with_file_name(reference)) {
          spine_images.push_back(entry->name);
        }
      }
    }
  }

  std::vector<std::string> pages;
  std::unordered_set<std::string> seen;
  for (std::string& image : spine_images) {
    if (seen.insert(image).second) pages.push_back(std::move(image));
  }
  if (package->cover_href) {
    std::string cover = resolve_href(entries, package->base_dir, *package->cover_href);
    if (entries.named(cover) != nullptr && seen.insert(cover).second) {
      pages.insert(pages.begin(), std::move(cover));
    }
  }
  for (std::string& image : visible) {
    if (seen.insert(image).second) pages.push_back(std::move(image));
  }
  return pages;
}

}  // namespace

platform::runtime::Task<std::vector<std::string>> build_page_list(
    std::shared_ptr<const domain::vfs::RangeSource> source, const EpubEntries& entries) {
  // One blocking job reads and parses the documents: a book of many chapters costs no pool hop
  // per chapter, and parsing never holds a runtime worker.
  auto collect = [source = std::move(source), &entries] {
    return collect_page_list(*source, entries);
  };
  auto blocking = platform::runtime::spawn_blocking(std::move(collect));
  auto pages = co_await std::move(blocking);
  // Only a runtime shutting down refuses the job; the archive's own images are pages still.
  if (!pages) co_return visible_images(entries);
  co_return std::move(*pages);
}

}  // namespace tolvane::infrastructure::vfs
