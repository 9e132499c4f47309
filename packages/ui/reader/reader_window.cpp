/*
 * Turns a reader's comic into a window title and a window description. The description starts from
 * the fixed settings, gains its title, and is paired with an id derived from the comic's id.
 */
#include "ui/reader/reader_window.hpp"

#include <fmt/format.h>

#include "ui/reader/reader_view.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::reader {

// Makes a new string on each call, which the title bar avoids while a row exists.
std::string reader_window_title(const ReaderView& view) {
  if (view.comic) return view.comic->name;
  return std::string(texts::ui_text("reader.unknown_comic").view());
}

shell::WindowSettings reader_window_settings() {
  shell::WindowSettings settings;
  settings.inner_size = kReaderWindowSize;
  settings.min_inner_size = kReaderWindowMinSize;
  settings.decorated = false;
  return settings;
}

shell::ReaderWindow reader_viewport_builder(const ReaderView& view) {
  shell::WindowSettings settings = reader_window_settings();
  settings.title = view.comic ? fmt::format("Tolvane — {}", view.comic->name)
                              : reader_window_title(view);
  return {shell::reader_window_id(view.comic_id()), std::move(settings)};
}

}  // namespace tolvane::ui::reader
