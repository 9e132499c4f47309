#pragma once

// Test support (GUI tests only): the reader window in the program's real main window under Xvfb:
// a `PageHost` whose frame loop opens the program's real readers, over a library holding the
// generated fixtures' reader/ folder as its source.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "ui/reader/page_menu.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/reader_window.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/reader_fixture_colours.hpp"

namespace tolvane::ui::testing {

// The host's options with the program's reader opener, and its reader window made ahead.
inline PageHostOptions reader_host_options(PageHostOptions options = {}) {
  options.views.reader_window = reader::reader_window_settings();
  options.views.open_reader = [](const std::shared_ptr<core::state::AppState>& app_state,
                                 const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                 const std::string& comic_id,
                                 shell::Frame& frame) -> std::unique_ptr<shell::ReaderView> {
    return reader::ReaderView::open(app_state, runtime, comic_id, frame);
  };
  return options;
}

// The host's options whose readers open embedded in the main window, after `more` settings.
inline PageHostOptions embedded_reader_options(
    const std::function<void(persistence::settings::Settings&)>& more = {}) {
  PageHostOptions options = reader_host_options();
  options.settings = [more](persistence::settings::Settings& settings) {
    settings.ui.single_window = true;
    if (more) more(settings);
  };
  return options;
}

// A host drawing no page of its own: only the program's library window and readers.
inline PageHost reader_host(const PageHostOptions& options) {
  return PageHost([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
                  options);
}

// `change` on the UI thread with the program's reader of `id`.
template <typename Function>
auto with_reader(PageHost& host, const std::string& id, Function&& change) {
  return host.on_ui([&] {
    auto guard = host.app().readers().at(id)->lock();
    return change(dynamic_cast<reader::ReaderView&>(*(**guard)));
  });
}

// Whether none of the host's readers has page images on their way or still to ask for; asked on
// the UI thread.
inline bool reader_images_settled(PageHost& host) {
  return host.on_ui([&] {
    for (const auto& [comic_id, shared] : host.app().readers()) {
      auto guard = shared->lock();
      const auto* view = guard ? dynamic_cast<const reader::ReaderView*>((**guard).get()) : nullptr;
      // The viewer asks for the neighbours once the page shown is in: a layout whose request pass
      // has not run to its end yet is not settled.
      if (view != nullptr && (!view->pending_images.empty() ||
                              view->requested_for.mode == reader::kNoViewerPass)) {
        return false;
      }
    }
    return true;
  });
}

// A page that draws a reader the test opens itself (once `comic` is set) into 900 x 600: its
// viewer and its in-window page menu, with no native window for popup menus.
inline DrawPage self_drawn_reader(std::unique_ptr<reader::ReaderView>& view,
                                  const std::optional<std::string>& comic) {
  return [&view, &comic](shell::Frame& frame,
                         const std::shared_ptr<core::state::AppState>& app_state,
                         const std::shared_ptr<platform::runtime::Runtime>& runtime,
                         const theme::ThemePalette& palette) {
    if (!comic) return;
    if (!view) {
      view = reader::ReaderView::open(app_state, runtime, *comic, frame.textures(),
                                      reader::program_reader_environment(frame.repaint()));
      view->target_size = {900, 600};
    }
    (void)view->update(frame.textures(), std::nullopt);
    reader::reader_viewer(*view, {0, 0, 900, 600}, palette,
                          {frame.key_downs(), frame.scroll_delta()});
    reader::reader_page_menu_area(*view, palette);
  };
}

// The source of the fixtures' reader/ folder in a library, and comics of it.
class ReaderLibrary {
 public:
  explicit ReaderLibrary(std::shared_ptr<core::state::AppState> app_state)
      : app_state_(std::move(app_state)),
        source_(domain::entities::Source::create(
            "Reader", std::string(TOLVANE_COMIC_FIXTURES_DIR) + "/reader")) {
    if (auto added = app_state_->source_service()->source_repo().add(source_); !added) {
      throw std::runtime_error("cannot add the reader fixtures' source: " + added.error());
    }
  }

  // The comic at `relative_path` under reader/, stored as `name`; its id.
  std::string add(const std::string& relative_path, const std::string& name,
                  std::uint32_t current_page = 0, std::uint32_t current_chapter = 0) const {
    domain::entities::Comic comic = domain::entities::Comic::create(source_.id, relative_path, name);
    comic.current_page = current_page;
    comic.current_chapter = current_chapter;
    if (!app_state_->comic_repo().insert_many({comic})) {
      throw std::runtime_error("cannot store a reader fixture's comic");
    }
    return comic.id;
  }

  [[nodiscard]] const domain::entities::Source& source() const { return source_; }
  [[nodiscard]] const std::shared_ptr<core::state::AppState>& state() const { return app_state_; }

 private:
  std::shared_ptr<core::state::AppState> app_state_;
  domain::entities::Source source_;
};

}  // namespace tolvane::ui::testing
