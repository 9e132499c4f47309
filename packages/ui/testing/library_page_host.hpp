#pragma once

// Test support (GUI tests only): a library page on the page host, drawn with the frame and in
// the page card the library view gives its pages, and the steps a script drives it with as a
// person would. Threads as in page_host.hpp: the drawing on the UI thread, the steps on the
// script's.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "ui/library/library_frame.hpp"
#include "ui/library/page_card.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::testing {

// `page` in a page card over the whole window, with the main window's frame unpacked as the
// library view unpacks it (nothing dropped).
inline void draw_library_page(shell::Frame& frame, const theme::ThemePalette& palette,
                              const std::function<void(const library::LibraryFrame&)>& page) {
  const shell::RepaintHandle& repaint = frame.repaint();
  const library::LibraryFrame library{
      .gui = frame.gui(),
      .window = frame.platform_window(),
      .textures = frame.textures(),
      .repaint = [repaint] { repaint.request_repaint(); },
      .repaint_after = [repaint](auto delay) { repaint.request_repaint_after(delay); },
      .native_window = frame.native_handle(),
  };
  library::page_card(ImRect({0, 0}, ImGui::GetIO().DisplaySize), palette, [&] { page(library); });
}

// `options` with the settings' theme ("dark" or "light") and language ("en", "zh-CN").
inline PageHostOptions look_options(std::string theme, std::string language,
                                    PageHostOptions options = {}) {
  options.settings = [theme = std::move(theme),
                      language = std::move(language)](persistence::settings::Settings& settings) {
    settings.ui.theme = theme;
    settings.ui.language = language;
  };
  return options;
}

// The palette the frame loop draws `theme` ("dark" or "light") with.
inline const theme::ThemePalette& palette_of(std::string_view theme) {
  return theme == "light" ? theme::kLightPalette : theme::kDarkPalette;
}

// Whether the last whole frame painted `text`.
inline bool shows_text(const widgets::ItemLog& log, std::string_view text) {
  return log.find_text(text) != nullptr;
}

// Whether the keyboard focus frame of `log` surrounds the `kind` item `text`, or a painted text
// `text` (a sidebar entry, a card's title).
inline bool focus_on(const widgets::ItemLog& log, widgets::ItemKind kind, std::string_view text) {
  const widgets::LoggedItem* item = log.find(kind, text);
  return item != nullptr && log.focus_frame && log.focus_frame->Contains(item->rect);
}
inline bool focus_on_text(const widgets::ItemLog& log, std::string_view text) {
  return log.focus_frame && std::ranges::any_of(log.texts, [&](const widgets::LoggedText& painted) {
           return painted.text == text && log.focus_frame->Contains(painted.rect);
         });
}

// Clicks the sidebar's entry `label` of the last frame and waits for the frames it starts; false
// (and a test failure) when the sidebar showed no such entry.
inline bool click_sidebar_entry(PageHost& host, std::string_view label) {
  for (const widgets::LoggedText& text : host.log().texts) {
    if (text.text == label && text.rect.Max.x <= library::kSidebarWidth) {
      host.click(text.rect.GetCenter());
      return host.wait_idle();
    }
  }
  ADD_FAILURE() << "no sidebar entry " << label;
  return false;
}

// Frames until `condition` holds of the last whole frame's log; false when it did not within
// `kPageHostWait`.
inline bool wait_for_log(PageHost& host,
                         const std::function<bool(const widgets::ItemLog&)>& condition) {
  return host.wait_until([&] { return condition(host.log()); });
}

// Rests the pointer on the `nth` item of `kind` with `text` for two frames before clicking it,
// as a person's hand does; false (and a test failure) when the last frame had no such item.
inline bool rest_then_click(PageHost& host, widgets::ItemKind kind, std::string_view text,
                            std::size_t nth = 0) {
  if (const std::optional<widgets::LoggedItem> item = host.find(kind, text, nth)) {
    host.move_to(item->rect.GetCenter());
    host.wait_frames(2);
  }
  return host.click(kind, text, nth);
}

// The same, then lets the frames that take the click, and two after them, be drawn.
inline bool rest_then_click_and_settle(PageHost& host, widgets::ItemKind kind,
                                       std::string_view text, std::size_t nth = 0) {
  const bool clicked = rest_then_click(host, kind, text, nth);
  host.settle();
  host.wait_frames(2);
  return clicked;
}

// Rests the pointer on the text `text` painted in the last frame, clicks it (`twice`: double-
// clicks), then lets the frames that take the click, and two after them, be drawn; false (and a
// test failure) when no such text was painted.
inline bool rest_then_click_text_and_settle(PageHost& host, std::string_view text,
                                            bool twice = false) {
  const widgets::ItemLog log = host.log();
  const widgets::LoggedText* painted = log.find_text(text);
  EXPECT_NE(painted, nullptr) << text;
  if (painted == nullptr) return false;
  const ImVec2 at = painted->rect.GetCenter();
  host.move_to(at);
  host.wait_frames(2);
  twice ? host.double_click(at) : host.click(at);
  host.settle();
  host.wait_frames(2);
  return true;
}

// A point on the cover of the comic card titled `name` in the last frame: above the lowest text
// with that name (the card's title); none when no such text was painted.
inline std::optional<ImVec2> card_cover_point(PageHost& host, std::string_view name) {
  const widgets::ItemLog shown = host.log();
  const widgets::LoggedText* title = nullptr;
  for (const widgets::LoggedText& text : shown.texts) {
    if (text.text == name && (title == nullptr || text.rect.Min.y > title->rect.Min.y)) {
      title = &text;
    }
  }
  if (title == nullptr) return std::nullopt;
  return ImVec2{title->rect.GetCenter().x, title->rect.Min.y - 150};
}

}  // namespace tolvane::ui::testing
