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
  }
  return "unknown upscale error";
}

}  // namespace tolvane::infrastructure::upscale
