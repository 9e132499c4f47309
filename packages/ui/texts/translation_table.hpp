#pragma once

// `TranslationTable`: the texts of the user interface by locale and key, all UTF-8. Locale
// names ("en", "zh-CN") and keys ("window.maximize") are compared byte for byte, so case
// matters. The program's table is `translation_table()`, built once from the rows of
// ui_texts.tsv that the build turned into code; nothing is read at run time.
//
// A table is filled with `add` and then only read: reads are const and need no lock, from any
// number of threads, once no thread adds any more. Texts found are views into the table's own
// storage, valid as long as the table and followed by a '\0', so `data()` is also a C string.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::ui::texts {

class TranslationTable {
  struct Slot;

 public:
  // One locale's texts, for a caller that looks up many keys in one locale. Valid as long as the
  // table, which must not be added to meanwhile. Inline, as `ui_text` runs hundreds of times a
  // frame.
  class LocaleTexts {
   public:
    // The text of `key`, or nothing. Allocates nothing.
    [[nodiscard]] std::optional<std::string_view> lookup(std::string_view key) const noexcept {
      const Slot& slot = slots_[probe(slots_, mask_, std::hash<std::string_view>{}(key), key)];
      if (slot.key.data() == nullptr) return std::nullopt;
      return slot.text;
    }

   private:
    friend class TranslationTable;
    LocaleTexts(const Slot* slots, std::size_t mask) noexcept : slots_(slots), mask_(mask) {}

    const Slot* slots_;
    std::size_t mask_;
  };

  TranslationTable() = default;
  TranslationTable(TranslationTable&&) noexcept = default;
  TranslationTable& operator=(TranslationTable&&) noexcept = default;

  // Adds a row, copying its three texts; a pair of locale and key already added gets the new
  // text.
  void add(std::string_view locale, std::string_view key, std::string_view text);

  // The locale names, sorted ascending by their bytes ("en" before "zh-CN").
  [[nodiscard]] std::span<const std::string_view> available_locales() const noexcept {
    return locale_names_;
  }

  // The texts of exactly `locale`, or nothing when the table has no such locale.
  [[nodiscard]] std::optional<LocaleTexts> locale(std::string_view locale) const noexcept;

  // The text of `key` in exactly `locale`, or nothing when the locale or the key is missing.
  // Allocates nothing.
  [[nodiscard]] std::optional<std::string_view> lookup(std::string_view locale,
                                                       std::string_view key) const noexcept;

 private:
  // One locale's texts are an open-addressing hash table with linear probing, its size a power
  // of two, at most half full. A slot whose key has no data is empty.
  struct Slot {
    std::size_t hash = 0;
    std::string_view key;
    std::string_view text;
  };
  struct Locale {
    std::vector<Slot> slots;
    std::size_t size = 0;
  };

  // The slot holding `key`, or the empty slot where it belongs.
  [[nodiscard]] static std::size_t probe(const Slot* slots, std::size_t mask, std::size_t hash,
                                         std::string_view key) noexcept {
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.key.data() == nullptr || (slot.hash == hash && slot.key == key)) return i;
    }
  }
  [[nodiscard]] std::string_view store(std::string_view bytes);

  // In the order of `locale_names_`.
  std::vector<std::string_view> locale_names_;
  std::vector<Locale> locales_;
  // Copies of every added text, in blocks that never move.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;
  std::size_t block_left_ = 0;
};

// A table with every row of the program: all rows of "en", then all of "zh-CN", each locale in
// ascending byte order of its keys. The rows are fixed at build time, so this cannot fail.
[[nodiscard]] TranslationTable build_translation_table();

// The program's one table, built by `build_translation_table` at the first call from any thread
// (a thread that asks while another builds it waits), never changed afterwards and never
// destroyed.
[[nodiscard]] const TranslationTable& translation_table();

}  // namespace tolvane::ui::texts
