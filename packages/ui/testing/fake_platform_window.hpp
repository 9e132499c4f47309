/*
 * Answers each query straight from a public field and turns each command into a small struct
 * appended to one vector. Since the structs compare by value, a test can match a single entry or
 * the whole sequence, arguments included. The class itself doesn't clear the vector, so commands
 * pile up over the object's life unless the test empties it.
 */
#pragma once

// Test support: a `PlatformWindow` whose facts the test sets and whose commands it records, in
// the order sent. Commands change no fact: the test decides what the platform did.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/shell/platform_window.hpp"

namespace tolvane::ui::testing {

class FakePlatformWindow final : public shell::PlatformWindow {
 public:
  struct SetOuterPosition {
    shell::ScreenPoint position;
    bool operator==(const SetOuterPosition&) const = default;
  };
  struct SetInnerSize {
    float width = 0;
    float height = 0;
    bool operator==(const SetInnerSize&) const = default;
  };
  struct SetMaximized {
    bool maximized = false;
    bool operator==(const SetMaximized&) const = default;
  };
  // With no members, two of these are equal whenever compared; in `commands` it is the variant's
  // held alternative that tells a Minimize from a Close or Focus.
  struct Minimize {
    bool operator==(const Minimize&) const = default;
  };
  struct Close {
    bool operator==(const Close&) const = default;
  };
  struct Focus {
    bool operator==(const Focus&) const = default;
  };
  using Command =
      std::variant<SetOuterPosition, SetInnerSize, SetMaximized, Minimize, Close, Focus>;

  // Facts.
  std::optional<shell::ScreenRect> outer;
  std::optional<shell::ScreenRect> inner;
  // Empty until the test sets it, like both rectangles, so code under test first meets the case
  // where the platform gives no answer, which differs from false.
  std::optional<bool> is_maximized;
  bool has_focus = false;
  // Reading doesn't reset it: each query returns the same motion until the test writes another.
  shell::ScreenPoint motion;
  float scale = 1.0F;

  // Commands, in the order sent.
  std::vector<Command> commands;

  [[nodiscard]] std::optional<shell::ScreenRect> outer_rect() const override { return outer; }
  [[nodiscard]] std::optional<shell::ScreenRect> inner_rect() const override { return inner; }
  [[nodiscard]] std::optional<bool> maximized() const override { return is_maximized; }
  [[nodiscard]] bool focused() const override { return has_focus; }
  [[nodiscard]] shell::ScreenPoint pointer_motion() const override { return motion; }
  [[nodiscard]] float pixels_per_point() const override { return scale; }

  void set_outer_position(shell::ScreenPoint position) override {
    commands.emplace_back(SetOuterPosition{position});
  }
  void set_inner_size(float width, float height) override {
    commands.emplace_back(SetInnerSize{width, height});
  }
  // After set_maximized(true), `commands` ends with SetMaximized{true} while maximized() still
  // returns whatever `is_maximized` held before.
  void set_maximized(bool maximized) override { commands.emplace_back(SetMaximized{maximized}); }
  void minimize() override { commands.emplace_back(Minimize{}); }
  // Recorded like the rest; the object goes on answering queries and taking commands afterwards.
  void close() override { commands.emplace_back(Close{}); }
  void focus() override { commands.emplace_back(Focus{}); }
};

}  // namespace tolvane::ui::testing
