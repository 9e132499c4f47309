/*
 * Turns an upscale error into its one-line display text by switching on the kind; only the fields
 * that kind carries go into the text.
 */
#include "infrastructure/upscale/upscale_error.hpp"

namespace tolvane::infrastructure::upscale {

std::string UpscaleError::to_string() const {
  switch (kind_) {
    case UpscaleErrorKind::GpuNotAvailable:
      return "GPU is not available";
    case UpscaleErrorKind::ModelLoad:
      return fmt::format("failed to load model for {}: {}",
                         domain::entities::upscale_strategy_info(strategy_).text_name, text_);
    case UpscaleErrorKind::Processing:
      return fmt::format("upscale processing failed: {}", text_);
    case UpscaleErrorKind::OutOfMemory:
      return "out of memory during upscaling";
    case UpscaleErrorKind::Stopped:
      return "upscaling stopped";
    case UpscaleErrorKind::TimedOut:
      return fmt::format("the engine stopped after {} s", seconds_);
    case UpscaleErrorKind::NotStarted:
      return fmt::format("the engine could not start: {}", text_);
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here; without a
  // `default`, compilers can warn when a new kind lacks its case.
  return "unknown upscale error";
}

}  // namespace tolvane::infrastructure::upscale
