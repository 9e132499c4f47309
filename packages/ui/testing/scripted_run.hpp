#pragma once

// Test support: the window runner on the test's (main) thread with a script beside it on a
// thread of its own, as a user at the keyboard. The script's end closes the main window.

#include <GLFW/glfw3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ui/shell/window_runner.hpp"

namespace tolvane::ui::testing {

// Runs `app` (kept by the caller) until `script` has returned; the runner's result. `script` gets
// the runner's repaint handle; `handle_out`, when given, a copy of it that outlives the run.
inline std::expected<void, std::string> run_scripted(
    const shell::WindowSettings& main_window, shell::RunnerApp& app,
    const std::function<void(const shell::RepaintHandle&)>& script,
    std::optional<shell::RepaintHandle>* handle_out = nullptr) {
  struct Borrowed final : shell::RunnerApp {
    shell::RunnerApp& app;
    std::atomic<bool>& done;
    Borrowed(shell::RunnerApp& a, std::atomic<bool>& d) : app(a), done(d) {}
    void update(shell::Frame& frame) override {
      app.update(frame);
      if (done) glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
    }
    [[nodiscard]] std::array<float, 4> clear_color(const shell::Visuals& visuals) const override {
      return app.clear_color(visuals);
    }
  };
  std::atomic<bool> done{false};
  std::thread scripted;
  auto ran = shell::run_native(
      {"tolvane-test", main_window, nullptr}, [&](shell::CreationContext& context) {
        if (handle_out != nullptr) handle_out->emplace(context.repaint);
        scripted = std::thread([&script, &done, repaint = context.repaint] {
          script(repaint);
          done = true;
          repaint.request_repaint();
        });
        return std::make_unique<Borrowed>(app, done);
      });
  if (scripted.joinable()) scripted.join();
  return ran;
}

}  // namespace tolvane::ui::testing
