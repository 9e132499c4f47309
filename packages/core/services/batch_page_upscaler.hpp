#pragma once

// `BatchPageUpscaler`: what batch runs need of the shared upscale service, whose engine, result
// cache and two permits the reader's pages use as well: whether the engine works at all, and one
// page's bytes enlarged two-fold as JPEG.
//
// Shared by handle between the batch service and every run; implementations must be safe for
// concurrent use.

#include <optional>
#include <stop_token>

#include "domain/vfs/shared_bytes.hpp"
#include "infrastructure/upscale/upscale_settings.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

class BatchPageUpscaler {
 public:
  virtual ~BatchPageUpscaler() = default;

  // Whether the engine can work at all. Cheap; any thread.
  [[nodiscard]] virtual bool is_available() const = 0;

  // `page` (encoded image bytes) enlarged two-fold under `settings`, as JPEG bytes; none when the
  // page came back unchanged (engine unavailable or failed, or stopped). A task of a runtime; the
  // heavy work runs on its blocking pool. A stop asked on `stop` ends the engine's run at once.
  [[nodiscard]] virtual platform::runtime::Task<std::optional<domain::vfs::SharedBytes>> upscale(
      domain::vfs::SharedBytes page, infrastructure::upscale::UpscaleSettings settings,
      std::stop_token stop) const = 0;
};

}  // namespace tolvane::core::services
