#pragma once

// The operating system's fonts through fontconfig: its faces for the default sans-serif family in
// fontconfig's fallback order, and which characters each one covers.
//
// Reads fontconfig's current configuration (FONTCONFIG_FILE and the user's settings) at the
// time of the call. Blocks on fontconfig's cache files; the UI thread calls it only when the
// font atlas is rebuilt.

#include <memory>
#include <string>
#include <vector>

namespace tolvane::ui::fonts {

struct SystemFace {
  std::string file;
  // The face within a collection file.
  int index = 0;
};

class SystemFontList {
 public:
  // The faces fontconfig offers for "sans-serif", best first (the first is the default sans
  // face); empty when fontconfig knows no font.
  [[nodiscard]] static SystemFontList sans_serif();

  [[nodiscard]] const std::vector<SystemFace>& faces() const noexcept { return faces_; }
  // Whether fontconfig says face `i` has a glyph for `code_point`.
  [[nodiscard]] bool covers(std::size_t i, char32_t code_point) const;

 private:
  struct Charsets;
  std::vector<SystemFace> faces_;
  std::shared_ptr<const Charsets> charsets_;
};

}  // namespace tolvane::ui::fonts
