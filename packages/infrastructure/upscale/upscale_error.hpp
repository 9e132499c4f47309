#pragma once

// The error of an upscaler engine: one kind and what it carries. Its display text is fixed per
// kind (`to_string`); the upscale service turns every error into an unchanged page.

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "domain/entities/upscale_strategy.hpp"

namespace tolvane::infrastructure::upscale {

enum class UpscaleErrorKind : std::uint8_t {
  GpuNotAvailable,
  ModelLoad,
  Processing,
  OutOfMemory,
  // The caller no longer wanted the page: the run was ended, nothing is wrong.
  Stopped,
  // The run passed its time limit and was ended.
  TimedOut,
  // The engine's program could not be started.
  NotStarted,
};

class UpscaleError {
 public:
  [[nodiscard]] static UpscaleError gpu_not_available() {
    return {UpscaleErrorKind::GpuNotAvailable, {}, {}};
  }
  [[nodiscard]] static UpscaleError model_load(domain::entities::UpscaleStrategy strategy,
                                               std::string text) {
    return {UpscaleErrorKind::ModelLoad, strategy, std::move(text)};
  }
  [[nodiscard]] static UpscaleError processing(std::string text) {
    return {UpscaleErrorKind::Processing, {}, std::move(text)};
  }
  [[nodiscard]] static UpscaleError out_of_memory() {
    return {UpscaleErrorKind::OutOfMemory, {}, {}};
  }
  [[nodiscard]] static UpscaleError stopped() { return {UpscaleErrorKind::Stopped, {}, {}}; }
  [[nodiscard]] static UpscaleError timed_out(std::uint32_t seconds) {
    UpscaleError error{UpscaleErrorKind::TimedOut, {}, {}};
    error.seconds_ = seconds;
    return error;
  }
  [[nodiscard]] static UpscaleError not_started(std::string cause) {
    return {UpscaleErrorKind::NotStarted, {}, std::move(cause)};
  }

  [[nodiscard]] UpscaleErrorKind kind() const noexcept { return kind_; }
  // The strategy whose model failed; meaningful for `ModelLoad` only.
  [[nodiscard]] domain::entities::UpscaleStrategy strategy() const noexcept { return strategy_; }
  // The carried text of `ModelLoad`, `Processing` and `NotStarted` (the cause); empty for the
  // other kinds.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // The time limit that a `TimedOut` run passed, in whole seconds.
  [[nodiscard]] std::uint32_t seconds() const noexcept { return seconds_; }

  // "GPU is not available", "failed to load model for {text name}: {text}",
  // "upscale processing failed: {text}", "out of memory during upscaling", "upscaling stopped",
  // "the engine stopped after {seconds} s", "the engine could not start: {text}".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const UpscaleError&, const UpscaleError&) = default;

 private:
  UpscaleError(UpscaleErrorKind kind, domain::entities::UpscaleStrategy strategy, std::string text)
      : kind_(kind), strategy_(strategy), text_(std::move(text)) {}

  UpscaleErrorKind kind_;
  domain::entities::UpscaleStrategy strategy_;
  std::string text_;
  std::uint32_t seconds_ = 0;
};

}  // namespace tolvane::infrastructure::upscale

template <>
struct fmt::formatter<tolvane::infrastructure::upscale::UpscaleError>
    : fmt::formatter<std::string_view> {
  auto format(const tolvane::infrastructure::upscale::UpscaleError& error,
              fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), context);
  }
};
