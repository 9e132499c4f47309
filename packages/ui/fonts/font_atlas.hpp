#pragma once

// The fonts of every window: one ImGui font atlas that all GUI contexts share, baked with FreeType
// at each text size the interface uses.
//
// ImGui bakes glyphs ahead of drawing, so the atlas holds a base set (Latin, Greek, Cyrillic,
// punctuation, kana, common simplified Chinese, U+25BE and every code point of the translation
// table); characters met later in drawn text are collected by `note_text` and baked by one
// rebuild between frames. The first build bakes only what the window's first frame can draw
// (Basic Latin, Latin-1, general punctuation, U+FFFD, U+25BE and the translation table), so the
// window shows without waiting for thousands of glyphs; the rebuild right after it bakes the rest
// of the base set. The first face is the embedded LXGW WenKai Screen, or fontconfig's
// default sans face when the system font is chosen; characters the first face lacks come from
// fontconfig's fallback faces. Every face is opened with FreeType before ImGui sees it: one that
// cannot be read is skipped with one warning naming its file.
//
// Debian's ImGui has 16-bit characters: code points above U+FFFF show the fallback glyph.
//
// UI thread only. `install` and `note_text` may run inside a frame; the atlas changes only in
// `rebuild_if_needed`, which the window runner calls between frames.

#include <imgui.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ui::fonts {

// Code points ImGui can hold (16-bit ImWchar).
inline constexpr std::size_t kCodePointLimit = 0x10000;
using CodePointSet = std::bitset<kCodePointLimit>;

// The base set baked before any text but the interface's own is drawn.
[[nodiscard]] const CodePointSet& base_code_points();
// The part of it that the first build bakes.
[[nodiscard]] const CodePointSet& first_frame_code_points();

class FontAtlas {
 public:
  // `pixels_per_point`: the display's content scale; glyphs are baked at size × scale.
  explicit FontAtlas(float pixels_per_point = 1.0F);
  ~FontAtlas();
  FontAtlas(const FontAtlas&) = delete;
  FontAtlas& operator=(const FontAtlas&) = delete;

  // The atlas to create GUI contexts with; `attach` then lets the free functions below find this
  // object from such a context.
  [[nodiscard]] ImFontAtlas* atlas() noexcept { return &atlas_; }
  void attach(ImGuiContext* context);
  [[nodiscard]] static FontAtlas* of(ImGuiContext* context);

  // Called (inside or outside a frame) when a rebuild has become due, so that the runner wakes.
  void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

  // Chooses the first face: the embedded font, or with `use_system_font` fontconfig's default
  // sans face. Takes effect at the next rebuild; asking for the installed choice again does
  // nothing.
  void install(bool use_system_font);
  // Notes the characters of UTF-8 `text` that are not baked yet; the next rebuild bakes them.
  // Cheap for text whose characters are all known.
  void note_text(std::string_view text);

  // Between frames only: rebuilds the atlas when `install` or `note_text` asked for it; whether
  // it did (every window's font texture must then be made again).
  [[nodiscard]] bool rebuild_if_needed();

  // The font baked at `size_points` (a size of the text styles); the body size for any other.
  // None before the first rebuild.
  [[nodiscard]] ImFont* font(float size_points) const;
  // The name of the face a baked character comes from; empty when none has it.
  [[nodiscard]] std::string_view face_of(char32_t code_point) const;
  [[nodiscard]] std::uint64_t builds() const noexcept { return builds_; }
  [[nodiscard]] bool installed_system_font() const noexcept { return use_system_font_; }

 private:
  struct Face;
  struct FreeTypeLibrary;

  void build();
  void clear_atlas();
  // A face of fontconfig's, opened once per file; none (warned once) when it cannot be read.
  [[nodiscard]] const Face* system_face(const std::string& file, int index);
  void request_rebuild();

  float pixels_per_point_;
  ImFontAtlas atlas_;
  std::unique_ptr<FreeTypeLibrary> freetype_;
  std::function<void()> on_change_;
  bool requested_ = false;
  bool use_system_font_ = false;
  bool dirty_ = false;
  // Whether the base set beyond the first frame's is still to be baked.
  bool base_deferred_ = false;
  std::uint64_t builds_ = 0;
  // Baked or asked for: the base set, the noted characters and those waiting for the rebuild.
  CodePointSet wanted_;
  CodePointSet known_;
  std::vector<char32_t> pending_;
  std::unique_ptr<Face> embedded_;
  std::map<std::pair<std::string, int>, std::unique_ptr<Face>> system_faces_;
  // Per baked font size, by font size in points.
  std::map<float, ImFont*> fonts_;
  // The faces of the last build, first face first, and the index into it of each character's
  // face (kNoFace when none has it).
  std::vector<const Face*> build_faces_;
  std::vector<std::uint8_t> face_by_code_point_;
  // ImGui keeps pointers to the ranges until the next build.
  std::vector<std::vector<ImWchar>> ranges_;
};

// `FontAtlas::install` of the atlas `context` was created with; nothing for a context the window
// runner did not make.
void install_fonts(ImGuiContext* context, bool use_system_font);
// `FontAtlas::note_text` for the current context's atlas: called by every widget that draws
// text that is not in the translation table (names, paths, typed text).
void note_text(std::string_view text);
// The current context's font for a text size; the current font when there is none.
[[nodiscard]] ImFont* text_font(float size_points);
// How often the current context's atlas was built: text measured with its fonts holds until
// this changes. 0 for a context the window runner did not make.
[[nodiscard]] std::uint64_t font_builds();

}  // namespace tolvane::ui::fonts
