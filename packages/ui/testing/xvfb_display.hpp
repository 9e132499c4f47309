#pragma once

// Test support: an X server of the test process's own, started before the first test of the
// process and stopped after the last, with DISPLAY pointing at it, so that tests running in
// parallel share no pointer, focus or windows. Including this header registers it; CTest runs
// each test in a process of its own.

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/testing/xvfb_server.hpp"

namespace tolvane::ui::testing {

class XvfbEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    server_.emplace();
    auto display = server_->start();
    if (!display) FAIL() << "Xvfb did not start (is the xvfb package installed?)";
    ::setenv("DISPLAY", display->c_str(), 1);
  }
  void TearDown() override { server_.reset(); }

 private:
  std::optional<platform::testing::XvfbServer> server_;
};

inline ::testing::Environment* const xvfb_environment =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace tolvane::ui::testing
