#pragma once

// Test support (GUI tests only): the program's reader, keeping what its own window drew in that
// window's last frame, since the page host logs only the main window's frames. An embedded reader
// draws into the main window's log as usual. UI thread only: read the log inside `on_ui`.

#include <memory>
#include <string>
#include <utility>

#include "ui/reader/reader_view.hpp"
#include "ui/shell/shell_views.hpp"
#include "ui/testing/forwarding_reader.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::testing {

class LoggedReader final : public ForwardingReader {
 public:
  LoggedReader(std::unique_ptr<reader::ReaderView> reader, std::shared_ptr<widgets::ItemLog> log)
      : ForwardingReader(std::move(reader)), log_(std::move(log)) {}

  void render(shell::Frame& frame, const theme::ThemePalette& palette) override {
    if (reader().embedded()) {
      reader().render(frame, palette);
      return;
    }
    widgets::ItemLog log;
    widgets::ItemLog* covered = widgets::install_item_log(&log);
    reader().render(frame, palette);
    widgets::install_item_log(covered);
    *log_ = std::move(log);
  }

 private:
  std::shared_ptr<widgets::ItemLog> log_;
};

// The host's reader opener (`ShellViews::open_reader`) for the program's readers, each keeping
// its own window's log in `log`.
inline auto logged_reader_opener(std::shared_ptr<widgets::ItemLog> log) {
  return [log = std::move(log)](const std::shared_ptr<core::state::AppState>& app_state,
                                const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                const std::string& comic_id,
                                shell::Frame& frame) -> std::unique_ptr<shell::ReaderView> {
    return std::make_unique<LoggedReader>(
        reader::ReaderView::open(app_state, runtime, comic_id, frame), log);
  };
}

}  // namespace tolvane::ui::testing
