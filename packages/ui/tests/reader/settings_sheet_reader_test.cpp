// The whole settings sheet over a real reader (its library, its settings file, the program's
// no-op upscale engine) in frames without a window: the disabled groups show their values,
// faded and inert, and the upscale switch is turned off once the sheet is drawn.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/state/settings_file.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/settings_sheet.hpp"
#include "ui/testing/reader_test_kit.hpp"
#include "ui/testing/widget_frames.hpp"

namespace tolvane::ui::reader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using persistence::settings::ReaderSettings;
using persistence::settings::Settings;
using testing::ImGuiFrames;
using theme::kDarkPalette;
using widgets::ItemKind;

// The reader section of the settings file, once `holds` is true of it; none after 10 s.
std::optional<ReaderSettings> stored_reader(const std::function<bool(const ReaderSettings&)>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(core::state::settings_path())) {
      if (auto loaded = Settings::load(core::state::settings_path().native());
          loaded && holds(loaded->reader)) {
        return loaded->reader;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

class ReaderSettingsSheetOverAReader : public ::testing::Test {
 protected:
  explicit ReaderSettingsSheetOverAReader(const std::function<void(Settings&)>& adjust = {})
      : kit_(adjust) {}

  void open() {
    view_ = kit_.open(kit_.add_comic("flat.cbz", "Flat"));
    ASSERT_TRUE(kit_.step_until_read(*view_));
  }
  // One frame of the sheet in a 260-point column, edited as the reader frame edits it.
  void frame() {
    frames_.log.clear();
    frames_.frames.frame([&] { (void)edit_settings(*view_, [&] { draw(); }); }, {260, 1400});
  }
  void click(ImVec2 at) {
    frames_.log.clear();
    frames_.frames.click(at, [&] { (void)edit_settings(*view_, [&] { draw(); }); }, {260, 1400});
  }
  void draw() { reader_settings_sheet(*view_, kDarkPalette); }

  // The switch of the row labelled `label`: the switch logged on the label's line.
  [[nodiscard]] std::optional<widgets::LoggedItem> switch_of(std::string_view label) const {
    const widgets::LoggedText* text = frames_.log.find_text(label);
    if (text == nullptr) return std::nullopt;
    for (const widgets::LoggedItem& item : frames_.log.items) {
      if (item.kind == ItemKind::kSwitch && item.rect.Min.y < text->rect.Max.y &&
          item.rect.Max.y > text->rect.Min.y) {
        return item;
      }
    }
    return std::nullopt;
  }
  [[nodiscard]] std::vector<widgets::LoggedItem> items(ItemKind kind) const {
    std::vector<widgets::LoggedItem> found;
    for (const widgets::LoggedItem& item : frames_.log.items) {
      if (item.kind == kind) found.push_back(item);
    }
    return found;
  }
  // The largest alpha of the host window's vertices inside `area`.
  static int most_alpha_in(const ImRect& area) {
    int most = 0;
    for (const ImDrawVert& vertex : ImGuiFrames::host_draw_list()->VtxBuffer) {
      if (area.Contains(vertex.pos)) most = std::max<int>(most, (vertex.col >> IM_COL32_A_SHIFT) & 0xFF);
    }
    return most;
  }

  testing::ReaderTestKit kit_;
  testing::WidgetFrames frames_{kDarkPalette, {260, 1400}};
  std::unique_ptr<ReaderView> view_;
};

class ReaderSettingsSheetWithUpscalingOn : public ReaderSettingsSheetOverAReader {
 protected:
  ReaderSettingsSheetWithUpscalingOn()
      : ReaderSettingsSheetOverAReader([](Settings& settings) {
          settings.reader.upscale_enabled = true;
          settings.reader.upscale_strategy = domain::entities::UpscaleStrategy::Denoise2x;
        }) {}
};

TEST_F(ReaderSettingsSheetWithUpscalingOn, WithoutAnEngineTheNoteShowsTheRowsAreInertAndUpscalingIsSavedOff) {
  ASSERT_FALSE(kit_.state()->upscale_service()->is_available());
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(view_->settings.upscale_enabled);
  frame();
  EXPECT_FALSE(view_->settings.upscale_enabled);
  const auto saved = stored_reader([](const ReaderSettings&) { return true; });
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->upscale_enabled);
  EXPECT_EQ(saved->upscale_strategy, domain::entities::UpscaleStrategy::Denoise2x);

  const widgets::LoggedText* note = frames_.log.find_text(
      "The upscaler engine is not installed (the realcugan-ncnn-vulkan program, its library and "
      "its model files): AI super-resolution will not take effect.");
  // Wrapped at the sheet's width: its first line is what the log holds, so look for it by start.
  bool warned = note != nullptr && note->colour == kDarkPalette.warning;
  for (const widgets::LoggedText& text : frames_.log.texts) {
    warned = warned || (text.text.starts_with("The upscaler engine is not installed") &&
                        text.colour == kDarkPalette.warning);
  }
  EXPECT_TRUE(warned);
  // And how to install the engine, under it.
  bool pointed = false;
  for (const widgets::LoggedText& text : frames_.log.texts) {
    pointed = pointed || (text.text.starts_with("To install the upscaler") &&
                          text.colour == kDarkPalette.text_muted);
  }
  EXPECT_TRUE(pointed);
  const auto upscale = switch_of("AI Super Resolution");
  ASSERT_TRUE(upscale);
  EXPECT_FALSE(upscale->enabled);
  const auto dropdowns = items(ItemKind::kDropdown);
  ASSERT_EQ(dropdowns.size(), 2u);
  EXPECT_EQ(dropdowns[1].text, "Medium Denoise");
  EXPECT_FALSE(dropdowns[1].enabled);
  // Faded: nothing in the rows is drawn opaque.
  EXPECT_LT(most_alpha_in(upscale->rect), 255);
  EXPECT_GT(most_alpha_in(upscale->rect), 0);
  EXPECT_LT(most_alpha_in(dropdowns[1].rect), 255);

  // A click on the faded switch does nothing.
  click(upscale->rect.GetCenter());
  EXPECT_FALSE(view_->settings.upscale_enabled);
}

TEST_F(ReaderSettingsSheetOverAReader, TheBackgroundRowsShowTheirValuesFadedUntilTheCustomBackgroundIsOn) {
  ASSERT_NO_FATAL_FAILURE(open());
  view_->settings.background_color = "#2D2D2D";
  view_->settings.background_texture = "natural_paper";
  frame();
  const auto swatches = items(ItemKind::kSwatch);
  ASSERT_EQ(swatches.size(), 6u);
  const auto custom = switch_of("Custom Background");
  const auto affects = switch_of("Background Affects Comic");
  ASSERT_TRUE(custom);
  ASSERT_TRUE(affects);
  const auto dropdowns = items(ItemKind::kDropdown);
  ASSERT_FALSE(dropdowns.empty());
  EXPECT_EQ(dropdowns[0].text, "Natural Paper");

  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    frame();
    EXPECT_TRUE(switch_of("Custom Background")->enabled);
    EXPECT_EQ(switch_of("Background Affects Comic")->enabled, on);
    EXPECT_EQ(items(ItemKind::kSwatch)[5].enabled, on);
    EXPECT_EQ(items(ItemKind::kDropdown)[0].enabled, on);
    EXPECT_EQ(items(ItemKind::kDropdown)[0].text, "Natural Paper");
    // The stored colour's swatch is drawn, faded while the group is off.
    EXPECT_GT(most_alpha_in(swatches[5].rect), 0);
    EXPECT_EQ(most_alpha_in(swatches[5].rect) == 255, on);
    // A click on Soft White: stored only while the group is enabled.
    click(swatches[0].rect.GetCenter());
    EXPECT_EQ(view_->settings.background_color, on ? "#F8F8F8" : "#2D2D2D");
    click(affects->rect.GetCenter());
    EXPECT_EQ(view_->settings.background_affects_comic, on);
    if (!on) {
      EXPECT_EQ(view_->settings.background_texture, "natural_paper");
      click(custom->rect.GetCenter());
      ASSERT_TRUE(view_->settings.custom_background);
      EXPECT_EQ(view_->settings.background_color, "#2D2D2D");
      EXPECT_EQ(view_->settings.background_texture, "natural_paper");
    }
  }
}

}  // namespace
}  // namespace tolvane::ui::reader
