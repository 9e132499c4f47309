#pragma once

// Comics dropped on the library window or picked with its import button: each drop or pick
// starts one background import of its paths through the source service, whose one outcome
// becomes a notice at the bottom of the window for 5 seconds (or until closed). While files are
// dragged over the window an overlay dims it and asks for the drop.
//
// `ImportState` lives in the library view; everything here runs on the UI thread inside the
// main window's frame, except the tasks, which hold clones of the sender and the container.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/import_outcome.hpp"
#include "core/state/app_state.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library {

// A notice stays while no more than this has passed since it was set.
inline constexpr std::chrono::seconds kNoticeDuration{5};
// The frame that removes a notice is asked for this long after it expires.
inline constexpr std::chrono::milliseconds kNoticeExpiryMargin{1};
inline constexpr float kNoticeBottomGap = 16;
inline constexpr float kNoticeTextSize = 13;
inline constexpr float kNoticeMargin = 12;
inline constexpr float kNoticeRounding = 12;
inline constexpr std::uint8_t kDropOverlayAlpha = 70;
inline constexpr float kDropHintSize = 18;

struct ImportState {
  ImportState();

  core::services::ImportOutcomeSender results_tx;
  platform::runtime::ChannelReceiver<core::services::ImportOutcome> results_rx;
  std::optional<std::string> notice;
  std::optional<std::chrono::steady_clock::time_point> notice_at;
  // An import was started and its outcome has not come yet.
  bool importing = false;

 private:
  using Channel = std::pair<core::services::ImportOutcomeSender,
                            platform::runtime::ChannelReceiver<core::services::ImportOutcome>>;
  explicit ImportState(Channel channel);
};

// What the frame gives an import: the container, the runtime and how to ask for frames.
struct ImportContext {
  const std::shared_ptr<core::state::AppState>& app_state;
  const std::shared_ptr<platform::runtime::Runtime>& runtime;
  const std::function<void()>& repaint;
};

// The reason text of a failure code; codes it does not know read as "unrecognized".
[[nodiscard]] texts::UiText import_error_text(std::string_view code);

// The notice of `outcome` in the current language: the counts added, existing and failed, the
// failures' distinct reasons joined with the language's separator ("; ", "、"), the parts joined
// with " · "; "Nothing imported" when there is nothing at all.
[[nodiscard]] std::string import_notice_text(const core::services::ImportOutcome& outcome);

// Once per frame: takes the outcomes that came (the last one's text becomes the notice, set at
// `now`, with a frame asked for just after it expires) or, with none, drops a notice older than
// kNoticeDuration. Whether any outcome came.
bool import_notice(ImportState& state, std::chrono::steady_clock::time_point now,
                   const std::function<void(std::chrono::steady_clock::duration)>& repaint_after);

// Starts one import of `paths` (nothing for none), in their order; the notice goes meanwhile.
void import_dropped_paths(ImportState& state, std::vector<std::filesystem::path> paths,
                          const ImportContext& context);

// The import button where the layout is (the spinner instead while an import runs); a click
// starts the import of the files picked in the open-file dialog.
void import_from_picker(ImportState& state, const ImportContext& context,
                        const theme::ThemePalette& palette);

// The row inside a notice: `text` at 13 points and the close button; whether it was clicked.
[[nodiscard]] bool library_notice_row(std::string_view text, const theme::ThemePalette& palette);

// Where a notice lies: over every window, or in the tooltip layer above open dialogs too, where
// it takes no pointer input while one is open (the dialog's backdrop takes the clicks).
enum class NoticeLayer : std::uint8_t { kAboveWindows, kAboveDialogs };

// A notice window named `id`: `text` and its close button framed above the window's bottom
// centre; whether the close button was clicked.
[[nodiscard]] bool library_notice(std::string_view id, std::string_view text, NoticeLayer layer,
                                  const theme::ThemePalette& palette);

// The notice, while there is one: a framed row above the window's bottom centre, over every
// other window.
void show_import_notice(ImportState& state, const theme::ThemePalette& palette);

// The window darkened with the drop hint at its centre, over everything.
void show_drop_overlay(const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library
