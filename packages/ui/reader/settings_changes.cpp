/*
 * Compares two states of the reader settings field by field. Two tests pick out the changes that
 * cost a new layout or new page images, and the third function carries changed fields into a
 * settings object that others write too.
 */
#include "ui/reader/settings_changes.hpp"

namespace tolvane::ui::reader {

bool layout_changed(const ReaderSettings& old, const ReaderSettings& now) {
  return old.add_blank_first_page != now.add_blank_first_page ||
         old.trim_white_borders != now.trim_white_borders ||
         old.auto_page_fill != now.auto_page_fill;
}

bool upscale_changed(const ReaderSettings& old, const ReaderSettings& now) {
  return old.upscale_enabled != now.upscale_enabled ||
         old.upscale_strategy != now.upscale_strategy ||
         old.upscale_tile_size != now.upscale_tile_size;
}

void apply_changed_keys(ReaderSettings& shared, const ReaderSettings& old,
                        const ReaderSettings& now) {
  // `auto` lets one lambda take member pointers of differing types. If `shared` and `now` both
  // moved away from `old` in a key, `now` wins; if only `shared` did, its value stays.
  const auto take = [&](auto field) {
    if (old.*field != now.*field) shared.*field = now.*field;
  };
  // Every key of the section: a key missing here would never be saved from a reader.
  take(&ReaderSettings::reading_mode);
  take(&ReaderSettings::page_direction);
  take(&ReaderSettings::scroll_axis);
  take(&ReaderSettings::add_blank_first_page);
  take(&ReaderSettings::auto_page_fill);
  take(&ReaderSettings::page_animation);
  take(&ReaderSettings::custom_background);
  take(&ReaderSettings::background_color);
  take(&ReaderSettings::background_affects_comic);
  take(&ReaderSettings::background_texture);
  take(&ReaderSettings::trim_white_borders);
  take(&ReaderSettings::split_wide_images);
  take(&ReaderSettings::auto_hide_title_bar);
  take(&ReaderSettings::upscale_enabled);
  take(&ReaderSettings::upscale_strategy);
  take(&ReaderSettings::upscale_tile_size);
}

}  // namespace tolvane::ui::reader
