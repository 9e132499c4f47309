/*
 * Fills and searches the table of interface texts. `add` finds or makes the locale, then its slot
 * in that locale's hash table, and `store` copies the bytes into blocks that stay put, so the
 * views held in slots survive growth. Lookups pick the locale and then use the same probing as
 * `add`. The program's own table is filled from the generated rows at its first use.
 */
#include "ui/texts/translation_table.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "ui/texts/internal/translation_rows.hpp"

namespace tolvane::ui::texts {
namespace {

// Large enough for the program's whole table in two blocks.
constexpr std::size_t kBlockSize = 16 * 1024;
constexpr std::size_t kFirstSlotCount = 16;

}  // namespace

std::string_view TranslationTable::store(std::string_view bytes) {
  const std::size_t needed = bytes.size() + 1;
  // What is left of the old block is given up. A text longer than a block gets one of exactly its
  // own size, with the final '\0' counted in.
  if (needed > block_left_) {
    const std::size_t size = std::max(kBlockSize, needed);
    blocks_.push_back(std::make_unique<char[]>(size));
    block_next_ = blocks_.back().get();
    block_left_ = size;
  }
  char* copy = block_next_;
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  block_next_ += needed;
  block_left_ -= needed;
  return {copy, bytes.size()};
}

void TranslationTable::add(std::string_view locale, std::string_view key, std::string_view text) {
  auto position = std::lower_bound(locale_names_.begin(), locale_names_.end(), locale);
  // Taken as an index because the insertion below may invalidate the iterator. The same index
  // serves both vectors, which must stay in step.
  const auto index = static_cast<std::size_t>(position - locale_names_.begin());
  if (position == locale_names_.end() || *position != locale) {
    locale_names_.insert(position, store(locale));
    locales_.insert(locales_.begin() + static_cast<std::ptrdiff_t>(index), Locale{});
  }
  Locale& texts = locales_[index];
  // Grows before the table would be more than half full: 16 slots hold 8 keys, and the ninth makes
  // it 32. The empty slots this leaves are what ends a probe for a missing key.
  if ((texts.size + 1) * 2 > texts.slots.size()) {
    std::vector<Slot> old = std::exchange(
        texts.slots, std::vector<Slot>(std::max(kFirstSlotCount, texts.slots.size() * 2)));
    const std::size_t mask = texts.slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.key.data() != nullptr) {
        // Slots move with their stored hash and views; no text is hashed or copied again.
        texts.slots[probe(texts.slots.data(), mask, slot.hash, slot.key)] = slot;
      }
    }
  }
  const std::size_t hash = std::hash<std::string_view>{}(key);
  Slot& slot = texts.slots[probe(texts.slots.data(), texts.slots.size() - 1, hash, key)];
  // Tests the pointer, not the length: `store` returns a real address even for an empty key, so
  // such a key still marks its slot as taken.
  if (slot.key.data() == nullptr) {
    slot = Slot{hash, store(key), store(text)};
    ++texts.size;
  } else {
    // The old copy stays in its block: tables are filled once, replacements are rare.
    slot.text = store(text);
  }
}

std::optional<TranslationTable::LocaleTexts> TranslationTable::locale(
    std::string_view locale) const noexcept {
  // A handful of locales: a scan beats any search.
  for (std::size_t index = 0; index < locale_names_.size(); ++index) {
    if (locale_names_[index] == locale) {
      const std::vector<Slot>& slots = locales_[index].slots;
      // The size is a power of two and never 0 here, since `add` gives a new locale its slots at
      // once; size minus 1 is thus a valid mask.
      return LocaleTexts(slots.data(), slots.size() - 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> TranslationTable::lookup(std::string_view locale,
                                                         std::string_view key) const noexcept {
  const std::optional<LocaleTexts> texts = this->locale(locale);
  if (!texts) return std::nullopt;
  return texts->lookup(key);
}

TranslationTable build_translation_table() {
  TranslationTable table;
  for (const internal::TranslationRow& row : internal::translation_rows()) {
    table.add(row.locale, row.key, row.text);
  }
  return table;
}

const TranslationTable& translation_table() {
  // Never destroyed: threads still running at exit may look texts up.
  static const TranslationTable* const table = new TranslationTable(build_translation_table());
  return *table;
}

}  // namespace tolvane::ui::texts
