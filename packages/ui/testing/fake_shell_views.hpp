#pragma once

// Test support: a library view and readers that record what the frame loop asks of them and
// draw nothing, for the frame loop's tests and benchmark.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/shell/shell_views.hpp"

namespace tolvane::ui::testing {

// What happened to one fake reader; outlives the reader.
struct FakeReaderLog {
  std::string comic_id;
  // What `update` answers; the reader's own window asking to close clears it.
  bool open = true;
  bool had_focus = false;
  std::chrono::nanoseconds render_time{};
  std::vector<bool> embedded_calls;
  int updates = 0;
  // The window each drawing went to.
  std::vector<shell::WindowId> renders;
  std::vector<std::string> page_actions;
  int closes = 0;
  std::optional<passwords::PasswordPromptState> password_prompt;
};

class FakeReader final : public shell::ReaderView {
 public:
  explicit FakeReader(std::shared_ptr<FakeReaderLog> log) : log_(std::move(log)) {}

  [[nodiscard]] const std::string& comic_id() const override { return log_->comic_id; }
  [[nodiscard]] bool embedded() const override { return embedded_; }
  void set_embedded(bool embedded) override {
    embedded_ = embedded;
    log_->embedded_calls.push_back(embedded);
  }
  [[nodiscard]] bool had_focus() const override { return log_->had_focus; }
  [[nodiscard]] std::chrono::nanoseconds render_time() const override {
    return log_->render_time;
  }
  [[nodiscard]] std::optional<passwords::PasswordPromptState>& password_prompt() override {
    return log_->password_prompt;
  }
  [[nodiscard]] bool update(shell::Frame&) override {
    ++log_->updates;
    return log_->open;
  }
  void render(shell::Frame& frame, const theme::ThemePalette&) override {
    log_->renders.push_back(frame.window());
    // Closed from its window: the next main frame removes it, as a real reader asks for.
    if (frame.close_requested()) {
      log_->open = false;
      frame.repaint().request_repaint();
    }
  }
  void handle_page_menu_action(std::string_view action) override {
    log_->page_actions.emplace_back(action);
  }
  [[nodiscard]] shell::ReaderWindow window() const override {
    shell::WindowSettings settings;
    settings.title = "reader " + log_->comic_id;
    settings.inner_size = {400, 300};
    settings.decorated = false;
    return {shell::reader_window_id(log_->comic_id), std::move(settings)};
  }
  void close() override { ++log_->closes; }
  [[nodiscard]] bool wait_closed(Clock::time_point) override { return true; }

 private:
  std::shared_ptr<FakeReaderLog> log_;
  bool embedded_ = false;
};

struct FakeLibraryLog {
  // Comics the library "chooses", one per frame, from the front.
  std::deque<std::string> choices;
  int shows = 0;
  std::vector<std::pair<std::string, std::string>> card_actions;
  const update::UpdatePrompt* update_prompt = nullptr;
};

class FakeLibrary final : public shell::LibraryView {
 public:
  explicit FakeLibrary(std::shared_ptr<FakeLibraryLog> log) : log_(std::move(log)) {}

  void handle_card_action(const std::shared_ptr<core::state::AppState>&, std::string_view comic_id,
                          std::string_view action,
                          const std::shared_ptr<platform::runtime::Runtime>&,
                          shell::Frame&) override {
    log_->card_actions.emplace_back(comic_id, action);
  }
  [[nodiscard]] std::optional<std::string> show(
      shell::Frame&, const std::shared_ptr<core::state::AppState>&,
      const std::shared_ptr<platform::runtime::Runtime>&, const theme::ThemePalette&) override {
    ++log_->shows;
    if (log_->choices.empty()) return std::nullopt;
    std::string chosen = std::move(log_->choices.front());
    log_->choices.pop_front();
    return chosen;
  }

 private:
  std::shared_ptr<FakeLibraryLog> log_;
};

// Views over fakes: every reader opened gets a log in `readers` under its comic id (a second
// open of one comic replaces it and counts in `opens`).
struct FakeViews {
  std::shared_ptr<FakeLibraryLog> library = std::make_shared<FakeLibraryLog>();
  std::map<std::string, std::shared_ptr<FakeReaderLog>> readers;
  std::map<std::string, int> opens;
  // Library prompts drawn, and whether the next one finishes.
  int prompts_drawn = 0;
  bool finish_prompt = false;

  [[nodiscard]] shell::ShellViews views() {
    shell::ShellViews views;
    views.make_library = [library = library](update::UpdatePrompt* prompt) {
      library->update_prompt = prompt;
      return std::make_unique<FakeLibrary>(library);
    };
    views.open_reader = [this](const std::shared_ptr<core::state::AppState>&,
                               const std::shared_ptr<platform::runtime::Runtime>&,
                               const std::string& comic_id, shell::Frame&) {
      auto log = std::make_shared<FakeReaderLog>();
      log->comic_id = comic_id;
      readers[comic_id] = log;
      ++opens[comic_id];
      return std::make_unique<FakeReader>(std::move(log));
    };
    views.archive_password_prompt = [this](passwords::PasswordPromptState&, shell::Frame&,
                                           const theme::ThemePalette&) {
      ++prompts_drawn;
      return finish_prompt;
    };
    return views;
  }
};

}  // namespace tolvane::ui::testing
