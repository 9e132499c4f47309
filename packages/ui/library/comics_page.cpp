#include "ui/library/library_view.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::library {

std::optional<std::string> LibraryView::show_comics(
    LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& /*app_state*/,
    const std::shared_ptr<platform::runtime::Runtime>& /*runtime*/,
    const theme::ThemePalette& palette, ComicSection section) {
  const LibraryPage section_page = static_cast<LibraryPage>(section);
  const texts::UiText title = texts::ui_text(page_title_key(section_page));
  page_title_bar(
      frame.window, title, palette,
      [&] { grid_title_bar_left_area(frame.window, title, open_series, palette); },
      [&] {
        // The grid starts the series detection when the button reports its click.
        (void)grid_title_bar_right_area(page, refresh_generation, series_detection_running,
                                        palette);
      });
  return std::nullopt;
}

}  // namespace tolvane::ui::library
