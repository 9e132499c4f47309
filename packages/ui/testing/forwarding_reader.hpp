#pragma once

// Test support: a shell reader view that hands every call to the program's reader, for tests
// that look at (or record) what passes through the frame loop by overriding a call or two.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/reader/reader_view.hpp"
#include "ui/shell/shell_views.hpp"

namespace tolvane::ui::testing {

class ForwardingReader : public shell::ReaderView {
 public:
  explicit ForwardingReader(std::unique_ptr<reader::ReaderView> reader)
      : reader_(std::move(reader)) {}

  [[nodiscard]] reader::ReaderView& reader() const { return *reader_; }
  [[nodiscard]] const std::string& comic_id() const override { return reader_->comic_id(); }
  [[nodiscard]] bool embedded() const override { return reader_->embedded(); }
  void set_embedded(bool embedded) override { reader_->set_embedded(embedded); }
  [[nodiscard]] bool had_focus() const override { return reader_->had_focus(); }
  [[nodiscard]] std::chrono::nanoseconds render_time() const override {
    return reader_->render_time();
  }
  [[nodiscard]] std::optional<passwords::PasswordPromptState>& password_prompt() override {
    return reader_->password_prompt();
  }
  [[nodiscard]] bool update(shell::Frame& main_frame) override {
    return reader_->update(main_frame);
  }
  void render(shell::Frame& frame, const theme::ThemePalette& palette) override {
    reader_->render(frame, palette);
  }
  void handle_page_menu_action(std::string_view action) override {
    reader_->handle_page_menu_action(action);
  }
  [[nodiscard]] shell::ReaderWindow window() const override { return reader_->window(); }
  void close() override { reader_->close(); }
  [[nodiscard]] bool wait_closed(Clock::time_point deadline) override {
    return reader_->wait_closed(deadline);
  }

 private:
  std::unique_ptr<reader::ReaderView> reader_;
};

}  // namespace tolvane::ui::testing
