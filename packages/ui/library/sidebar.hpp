#pragma once

// The library sidebar: the page chooser at the window's left, two titled sections of entries at
// the top, the settings entry at the bottom, and the empty space between them a handle that
// moves the borderless window. It keeps no state beyond the collapsed flag, which lives in the
// GUI context for the life of the process (never saved: every start shows the sidebar).
//
// UI thread, inside a frame of the library window, with a widget scope open (for the icons and
// the window being dragged).

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <span>
#include <string_view>

#include "ui/library/library_page.hpp"
#include "ui/shell/platform_window.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library {

class LibraryView;

// One sidebar entry: its label's text key, the page it selects, its Lucide icon.
struct SidebarItem {
  std::string_view label;
  LibraryPage page;
  std::string_view icon;
};

inline constexpr std::string_view kLibrarySectionTitle = "sidebar.section.library";
inline constexpr std::array<SidebarItem, 4> kLibrarySection{{
    {"sidebar.item.continue_reading", LibraryPage::kContinueReading, "clock"},
    {"sidebar.item.all_comics", LibraryPage::kAllComics, "library"},
    {"sidebar.item.favorites", LibraryPage::kFavorites, "heart"},
    {"sidebar.item.file_sources", LibraryPage::kFileSources, "folder-open"},
}};
inline constexpr std::string_view kToolboxSectionTitle = "sidebar.section.toolbox";
inline constexpr std::array<SidebarItem, 4> kToolboxSection{{
    {"sidebar.item.wifi_transfer", LibraryPage::kWifiTransfer, "wifi"},
    {"sidebar.item.reading_stats", LibraryPage::kReadingStats, "bookmark"},
    {"sidebar.item.batch_upscale", LibraryPage::kBatchUpscale, "sparkles"},
    {"sidebar.item.password_library", LibraryPage::kPasswordLibrary, "key-round"},
}};
inline constexpr SidebarItem kSettingsItem{"sidebar.item.settings", LibraryPage::kSettings,
                                           "settings"};

inline constexpr float kSidebarWidth = 192;
// The panel's inner margin, and the sections' inside it.
inline constexpr float kSidebarMargin = 8;
inline constexpr float kSectionMargin = 8;
inline constexpr float kSectionGap = 8;
inline constexpr float kSectionItemSpacing = 4;
inline constexpr float kSidebarItemWidth = 160;
inline constexpr float kSidebarItemHeight = 32;
inline constexpr float kSidebarItemRounding = 6;
inline constexpr float kSidebarItemIndent = 8;
inline constexpr float kSidebarLabelSize = 14;
inline constexpr float kSectionTitleSize = 12;
inline constexpr float kSectionTitleIndent = 8;
inline constexpr std::uint8_t kSectionTitleAlpha = 179;
inline constexpr std::uint8_t kHighlightAlpha = 128;

// The collapsed flag, stored in `gui` under "library-sidebar-collapsed"; false when never set.
[[nodiscard]] bool sidebar_collapsed(ImGuiContext* gui);
void set_sidebar_collapsed(ImGuiContext* gui, bool collapsed);

// The whole sidebar over `panel` (screen points) of the current ImGui window; a click on an entry
// selects its page in `view`.
void sidebar_panel(LibraryView& view, shell::PlatformWindow& window, const ImRect& panel,
                   const theme::ThemePalette& palette);
// One titled section: its header, then its entries in order, at the layout's place.
void sidebar_section(std::string_view title, std::span<const SidebarItem> items,
                     LibraryView& view, const theme::ThemePalette& palette);
// One entry at the layout's place: highlighted while hovered or selected, its label strong while
// selected.
void sidebar_item(LibraryView& view, const SidebarItem& item, const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library
