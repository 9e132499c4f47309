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

  [[nodiscard]] UpscaleErrorKind kind() const noexcept { return kind_; }
  // The strategy whose model failed; meaningful for `ModelLoad` only.
  [[nodiscard]] domain::entities::UpscaleStrategy strategy() const noexcept { return strategy_; }
  // The carried text of `ModelLoad` and `Processing`; empty for the other kinds.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  // "GPU is not available", "failed to load model for {text name}: {text}",
  // "upscale processing failed: {text}", "out of memory during upscaling".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const UpscaleError&, const UpscaleError&) = default;

 private:
  UpscaleError(UpscaleErrorKind kind, domain::entities::UpscaleStrategy strategy, std::string text)
      : kind_(kind), strategy_(strategy), text_(std::move(text)) {}

  UpscaleErrorKind kind_;
  domain::entities::UpscaleStrategy strategy_;
  std::string text_;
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
