#include "ui/fonts/font_atlas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include <algorithm>
#include <array>

#include "platform/files/whole_file.hpp"
#include "platform/logging/log.hpp"
#include "platform/text/utf8.hpp"
#include "ui/fonts/embedded_font.hpp"
#include "ui/fonts/system_fonts.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/text_code_points.hpp"

namespace tolvane::ui::fonts {
namespace {

using platform::logging::log_debug;
using platform::logging::log_warn;

constexpr std::string_view kLogTarget = "tolvane_ui::fonts";
constexpr std::uint8_t kNoFace = 0xFF;
// Fallback faces past this many add too little to be worth their atlas space.
constexpr std::size_t kMaxFaces = kNoFace - 1;
// The small down-pointing triangle of dropdowns.
constexpr char32_t kDropdownArrow = 0x25BE;

constexpr std::array<std::pair<char32_t, char32_t>, 9> kBaseRanges{{
    {0x0020, 0x024F},  // Basic Latin, Latin-1, Latin Extended-A and -B
    {0x0370, 0x03FF},  // Greek
    {0x0400, 0x052F},  // Cyrillic
    {0x2000, 0x206F},  // General Punctuation
    {0x3000, 0x303F},  // CJK Symbols and Punctuation
    {0x3040, 0x30FF},  // Hiragana and Katakana
    {0x31F0, 0x31FF},  // Katakana Phonetic Extensions
    {0xFF00, 0xFFEF},  // Half-width and Full-width Forms
    {0xFFFD, 0xFFFD},  // the replacement character, ImGui's fallback glyph
}};

// The distinct sizes of the text styles, body first: the first font is ImGui's default.
constexpr std::array<float, 3> kBakedSizes{style::TextSizes::kBody, style::TextSizes::kSmall,
                                           style::TextSizes::kHeading};
static_assert(style::TextSizes::kButton == style::TextSizes::kBody &&
              style::TextSizes::kMonospace == style::TextSizes::kSmall);

// ImGui's zero-terminated list of inclusive ranges for a sorted set of code points.
std::vector<ImWchar> ranges_of(const std::vector<char32_t>& code_points) {
  std::vector<ImWchar> ranges;
  for (std::size_t i = 0; i < code_points.size();) {
    std::size_t j = i;
    while (j + 1 < code_points.size() && code_points[j + 1] == code_points[j] + 1) ++j;
    ranges.push_back(static_cast<ImWchar>(code_points[i]));
    ranges.push_back(static_cast<ImWchar>(code_points[j]));
    i = j + 1;
  }
  ranges.push_back(0);
  return ranges;
}

}  // namespace

const CodePointSet& base_code_points() {
  static const CodePointSet set = [] {
    CodePointSet points;
    for (const auto& [first, last] : kBaseRanges) {
      for (char32_t c = first; c <= last; ++c) points.set(c);
    }
    ImFontAtlas scratch;
    for (const ImWchar* range = scratch.GetGlyphRangesChineseSimplifiedCommon(); range[0] != 0;
         range += 2) {
      for (char32_t c = range[0]; c <= range[1]; ++c) points.set(c);
    }
    points.set(kDropdownArrow);
    for (char32_t c : texts::ui_text_code_points()) {
      if (c < kCodePointLimit) points.set(c);
    }
    return points;
  }();
  return set;
}

const CodePointSet& first_frame_code_points() {
  static const CodePointSet set = [] {
    CodePointSet points;
    for (char32_t c = 0x0020; c <= 0x00FF; ++c) points.set(c);
    for (char32_t c = 0x2000; c <= 0x206F; ++c) points.set(c);
    points.set(0xFFFD);
    points.set(kDropdownArrow);
    for (char32_t c : texts::ui_text_code_points()) {
      if (c < kCodePointLimit) points.set(c);
    }
    return points;
  }();
  return set;
}

struct FontAtlas::FreeTypeLibrary {
  FT_Library library = nullptr;
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// A face's bytes (borrowed from the program image or read from its file) and FreeType's view of
// them, which answers which characters it has.
struct FontAtlas::Face {
  std::string name;
  std::vector<unsigned char> owned;
  std::span<const unsigned char> bytes;
  int index = 0;
  FT_Face face = nullptr;
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
  }
  [[nodiscard]] bool covers(char32_t code_point) const {
    return FT_Get_Char_Index(face, code_point) != 0;
  }
};

namespace {

// Opens `face` with FreeType and loads a glyph, which a truncated file fails; the error text.
std::optional<std::string> open_face(FT_Library library, FT_Face& out,
                                     std::span<const unsigned char> bytes, int index) {
  if (library == nullptr) return "FreeType did not start";
  FT_Face face = nullptr;
  FT_Error error = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()),
                                      index, &face);
  if (error != 0) return fmt::format("FreeType error {}", error);
  error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  if (error == 0) {
    FT_Set_Pixel_Sizes(face, 0, 16);
    error = FT_Load_Glyph(face, FT_Get_Char_Index(face, 'A'), FT_LOAD_DEFAULT);
  }
  if (error != 0) {
    FT_Done_Face(face);
    return fmt::format("FreeType error {}", error);
  }
  out = face;
  return std::nullopt;
}

}  // namespace

FontAtlas::FontAtlas(float pixels_per_point)
    : pixels_per_point_(pixels_per_point > 0 ? pixels_per_point : 1.0F),
      freetype_(std::make_unique<FreeTypeLibrary>()),
      face_by_code_point_(kCodePointLimit, kNoFace) {
  atlas_.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
}

FontAtlas::~FontAtlas() {
  // ImGui's fonts point into the faces' bytes: they go first.
  clear_atlas();
}

// ImGui 1.86 copies a font's data when the atlas does not own it, 26 MB per face and size for the
// embedded font; registered as owned it is read in place, and the ownership is taken back here,
// before ImGui would free memory it never allocated.
void FontAtlas::clear_atlas() {
  for (ImFontConfig& config : atlas_.ConfigData) config.FontDataOwnedByAtlas = false;
  atlas_.Clear();
}

void FontAtlas::attach(ImGuiContext* context) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  ImGui::GetIO().UserData = this;
  ImGui::SetCurrentContext(previous);
}

FontAtlas* FontAtlas::of(ImGuiContext* context) {
  if (context == nullptr) return nullptr;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  const ImGuiIO& io = ImGui::GetIO();
  auto* fonts = io.Fonts != nullptr && io.UserData != nullptr ? static_cast<FontAtlas*>(io.UserData)
                                                              : nullptr;
  ImGui::SetCurrentContext(previous);
  // Only a context made over this object's atlas carries it.
  return fonts != nullptr && fonts->atlas() == io.Fonts ? fonts : nullptr;
}

void FontAtlas::request_rebuild() {
  if (on_change_) on_change_();
}

void FontAtlas::install(bool use_system_font) {
  if (requested_ && use_system_font == use_system_font_) return;
  if (!requested_) {
    // The base set is noted already: a name drawn in the first frame asks for none of it.
    wanted_ = first_frame_code_points();
    known_ = base_code_points();
    base_deferred_ = true;
  }
  requested_ = true;
  use_system_font_ = use_system_font;
  dirty_ = true;
  request_rebuild();
}

void FontAtlas::note_text(std::string_view text) {
  if (!requested_) return;
  const bool had_pending = !pending_.empty();
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // ASCII is always baked
      ++pos;
      continue;
    }
    const platform::text::DecodedCharacter decoded = platform::text::decode_character(text, pos);
    pos += decoded.length;
    if (decoded.code_point >= kCodePointLimit || known_.test(decoded.code_point)) continue;
    known_.set(decoded.code_point);
    pending_.push_back(decoded.code_point);
  }
  if (!had_pending && !pending_.empty()) request_rebuild();
}

bool FontAtlas::rebuild_if_needed() {
  if (!requested_ || (!dirty_ && pending_.empty())) return false;
  for (char32_t c : pending_) wanted_.set(c);
  const std::size_t added = pending_.size();
  pending_.clear();
  build();
  dirty_ = false;
  ++builds_;
  log_debug(kLogTarget, "font atlas built: {}x{}, {} faces, {} characters added", atlas_.TexWidth,
            atlas_.TexHeight, build_faces_.size(), added);
  if (base_deferred_) {
    // The first frame can be drawn now; the next rebuild, right after it, bakes the rest.
    base_deferred_ = false;
    wanted_ |= base_code_points();
    dirty_ = true;
    request_rebuild();
  }
  return true;
}

const FontAtlas::Face* FontAtlas::system_face(const std::string& file, int index) {
  const auto key = std::make_pair(file, index);
  if (auto found = system_faces_.find(key); found != system_faces_.end()) {
    return found->second.get();
  }
  auto face = std::make_unique<Face>();
  face->index = index;
  std::optional<std::string> failure;
  // Read whole, not mapped: a font replaced by a package upgrade must not end the program.
  if (auto bytes = platform::files::read_whole_file(file)) {
    face->owned = std::move(*bytes);
    face->bytes = face->owned;
    failure = open_face(freetype_->library, face->face, face->bytes, index);
  } else {
    failure = std::move(bytes.error());
  }
  if (failure) {
    log_warn(kLogTarget, "font file {} skipped: {}", file, *failure);
    face.reset();
  } else {
    face->name = face->face->family_name != nullptr ? face->face->family_name : file;
  }
  return system_faces_.emplace(key, std::move(face)).first->second.get();
}

void FontAtlas::build() {
  build_faces_.clear();
  std::fill(face_by_code_point_.begin(), face_by_code_point_.end(), kNoFace);

  const SystemFontList system = SystemFontList::sans_serif();
  std::size_t first_system = 0;
  if (use_system_font_) {
    // The default sans face, or the next one fontconfig offers when it cannot be read.
    for (; first_system < system.faces().size(); ++first_system) {
      const SystemFace& candidate = system.faces()[first_system];
      if (const Face* face = system_face(candidate.file, candidate.index)) {
        build_faces_.push_back(face);
        ++first_system;
        break;
      }
    }
  } else {
    if (!embedded_) {
      embedded_ = std::make_unique<Face>();
      embedded_->name = kEmbeddedFontName;
      embedded_->bytes = embedded_font();
      if (auto failure = open_face(freetype_->library, embedded_->face, embedded_->bytes, 0)) {
        // The build checks the file it embeds; only a broken FreeType gets here.
        log_warn(kLogTarget, "the embedded font cannot be read: {}", *failure);
        embedded_.reset();
      }
    }
    if (embedded_) build_faces_.push_back(embedded_.get());
  }

  std::vector<char32_t> missing;
  for (char32_t c = 0; c < kCodePointLimit; ++c) {
    if (!wanted_.test(c)) continue;
    if (!build_faces_.empty() && build_faces_.front()->covers(c)) {
      face_by_code_point_[c] = 0;
    } else {
      missing.push_back(c);
    }
  }
  // Fontconfig's fallback order: each missing character from the first face that has it.
  for (std::size_t i = use_system_font_ ? first_system : 0;
       i < system.faces().size() && !missing.empty() && build_faces_.size() < kMaxFaces; ++i) {
    const auto offers = [&](char32_t c) { return system.covers(i, c); };
    if (std::none_of(missing.begin(), missing.end(), offers)) continue;
    const Face* face = system_face(system.faces()[i].file, system.faces()[i].index);
    if (face == nullptr ||
        std::find(build_faces_.begin(), build_faces_.end(), face) != build_faces_.end()) {
      continue;
    }
    const auto slot = static_cast<std::uint8_t>(build_faces_.size());
    bool used = false;
    std::erase_if(missing, [&](char32_t c) {
      if (!face->covers(c)) return false;
      face_by_code_point_[c] = slot;
      used = true;
      return true;
    });
    if (used) build_faces_.push_back(face);
  }

  std::vector<std::vector<char32_t>> points_by_face(std::max<std::size_t>(build_faces_.size(), 1));
  for (char32_t c = 0; c < kCodePointLimit; ++c) {
    if (face_by_code_point_[c] != kNoFace) points_by_face[face_by_code_point_[c]].push_back(c);
  }
  ranges_.clear();
  for (const auto& points : points_by_face) ranges_.push_back(ranges_of(points));

  clear_atlas();
  fonts_.clear();
  for (float size : kBakedSizes) {
    ImFont* font = nullptr;
    for (std::size_t i = 0; i < build_faces_.size(); ++i) {
      const Face& face = *build_faces_[i];
      ImFontConfig config;
      config.FontDataOwnedByAtlas = true;  // see clear_atlas
      config.FontNo = face.index;
      config.MergeMode = i > 0;
      std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpt", face.name.c_str(), size);
      ImFont* added = atlas_.AddFontFromMemoryTTF(
          const_cast<unsigned char*>(face.bytes.data()), static_cast<int>(face.bytes.size()),
          size * pixels_per_point_, &config, ranges_[i].data());
      if (i == 0) font = added;
    }
    if (font == nullptr) {
      // No face could be read at all: ImGui's own bitmap font, Latin only.
      ImFontConfig config;
      config.SizePixels = size * pixels_per_point_;
      font = atlas_.AddFontDefault(&config);
    }
    fonts_.emplace(size, font);
  }
  if (!atlas_.Build()) log_warn(kLogTarget, "the font atlas could not be built");
}

ImFont* FontAtlas::font(float size_points) const {
  if (auto found = fonts_.find(size_points); found != fonts_.end()) return found->second;
  auto body = fonts_.find(style::TextSizes::kBody);
  return body != fonts_.end() ? body->second : nullptr;
}

std::string_view FontAtlas::face_of(char32_t code_point) const {
  if (code_point >= kCodePointLimit || face_by_code_point_[code_point] == kNoFace) return {};
  return build_faces_[face_by_code_point_[code_point]]->name;
}

void install_fonts(ImGuiContext* context, bool use_system_font) {
  if (FontAtlas* fonts = FontAtlas::of(context)) fonts->install(use_system_font);
}

void note_text(std::string_view text) {
  if (FontAtlas* fonts = FontAtlas::of(ImGui::GetCurrentContext())) fonts->note_text(text);
}

ImFont* text_font(float size_points) {
  FontAtlas* fonts = FontAtlas::of(ImGui::GetCurrentContext());
  ImFont* font = fonts != nullptr ? fonts->font(size_points) : nullptr;
  return font != nullptr ? font : ImGui::GetFont();
}

std::uint64_t font_builds() {
  const FontAtlas* fonts = FontAtlas::of(ImGui::GetCurrentContext());
  return fonts != nullptr ? fonts->builds() : 0;
}

}  // namespace tolvane::ui::fonts
