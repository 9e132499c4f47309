#pragma once

// `SystemThemeProbe`: whether the desktop is in a dark or a light colour scheme, as the XDG
// desktop portal's setting "org.freedesktop.appearance" "color-scheme" says (1 dark, 2 light,
// anything else no preference). The setting is read once at start and then followed through the
// portal's SettingChanged signal on a thread of the probe's own; it is never polled.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tolvane::platform::appearance {

enum class ColorScheme : std::uint8_t { kDark, kLight };

namespace internal {
struct ProbeLoop;
}

class SystemThemeProbe {
 public:
  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; never one
  // started for the occasion) and reads the setting before returning, waiting at most one second
  // for the portal. Without a bus or a portal the scheme stays unreported. `on_change` runs on
  // the probe's thread after every reported change; it must not block.
  [[nodiscard]] static std::unique_ptr<SystemThemeProbe> start(std::function<void()> on_change);

  // Stops the probe's thread.
  ~SystemThemeProbe();
  SystemThemeProbe(const SystemThemeProbe&) = delete;
  SystemThemeProbe& operator=(const SystemThemeProbe&) = delete;

  // The scheme last reported; none when the portal gives no preference or there is none. Any
  // thread; never blocks.
  [[nodiscard]] std::optional<ColorScheme> current() const noexcept;

 private:
  SystemThemeProbe() = default;

  // 0 none, 1 dark, 2 light.
  std::shared_ptr<std::atomic<std::uint8_t>> scheme_ =
      std::make_shared<std::atomic<std::uint8_t>>(0);
  std::shared_ptr<internal::ProbeLoop> loop_;
  std::thread thread_;
};

}  // namespace tolvane::platform::appearance
