#pragma once

// Test support (GUI tests only): the reader window in the program's real main window under Xvfb:
// a `PageHost` whose frame loop opens the program's real readers, over a library holding the
// generated fixtures' reader/ folder as its source.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/page_host.hpp"

namespace tolvane::ui::testing {

// The host's options with the program's reader opener.
inline PageHostOptions reader_host_options(PageHostOptions options = {}) {
  options.views.open_reader = [](const std::shared_ptr<core::state::AppState>& app_state,
                                 const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                 const std::string& comic_id,
                                 shell::Frame& frame) -> std::unique_ptr<shell::ReaderView> {
    return reader::ReaderView::open(app_state, runtime, comic_id, frame);
  };
  return options;
}

// The colour of flat page `number` (from 1) of the reader fixtures.
[[nodiscard]] inline theme::Color32 flat_page_colour(int number) {
  return {static_cast<std::uint8_t>((number * 53) % 256),
          static_cast<std::uint8_t>((number * 101) % 256),
          static_cast<std::uint8_t>((number * 151 + 40) % 256), 255};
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
