#include "ui/fonts/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

namespace tolvane::ui::fonts {

// The font set that fontconfig's sort returned; the charsets point into it.
struct SystemFontList::Charsets {
  FcFontSet* set = nullptr;
  std::vector<FcCharSet*> charsets;
  ~Charsets() {
    if (set != nullptr) FcFontSetDestroy(set);
  }
};

SystemFontList SystemFontList::sans_serif() {
  SystemFontList list;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (pattern == nullptr) return list;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultMatch;
  // Untrimmed: a face that adds nothing to those before it stays listed, to take the place of
  // one of them that cannot be read.
  FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (set == nullptr) return list;
  auto charsets = std::make_shared<Charsets>();
  charsets->set = set;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    int index = 0;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    FcCharSet* charset = nullptr;
    FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset);
    list.faces_.push_back({reinterpret_cast<const char*>(file), index});
    charsets->charsets.push_back(charset);
  }
  list.charsets_ = std::move(charsets);
  return list;
}

bool SystemFontList::covers(std::size_t i, char32_t code_point) const {
  if (!charsets_ || i >= charsets_->charsets.size() || charsets_->charsets[i] == nullptr) {
    return false;
  }
  return FcCharSetHasChar(charsets_->charsets[i], code_point) == FcTrue;
}

}  // namespace tolvane::ui::fonts
