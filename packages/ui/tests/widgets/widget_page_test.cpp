// Every widget on one page in a real window under Xvfb, in both palettes: probed pixel by pixel
// where the look is fixed (accent and danger fills, the danger label's white, the switch tracks)
// and saved as screenshots under screenshots/ of the working folder for a person to look at.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ui/fonts/font_atlas.hpp"
#include "ui/menus/dropdown_queue.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/shell/window_runner.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/testing/scripted_run.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/setting_row.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"
#include "ui/widgets/window_controls.hpp"

namespace tolvane::ui::widgets {
namespace {

using namespace std::chrono_literals;
using theme::ThemePalette;

// The page is drawn at this size without scrolling in mind only for the probes: the right column
// gets what is left of 900 points after 24 of padding on each side, the left child's 410 and the
// item spacing.
constexpr int kWidth = 900;
constexpr int kHeight = 720;

// Where the probed widgets were drawn in the last frame, window points.
struct Places {
  // All five rectangles are ImGui coordinates. The page starts at {0, 0} of the window, so adding
  // the window's position on the screen gives the pixel to probe.
  ImRect dropdown;
  ImRect primary;
  ImRect danger;
  ImRect switch_on;
  ImRect switch_off;
};

// Draws the page once per update and publishes what the script needs. The script waits on results
// while frames are still being drawn, so it reads only the atomic counter and copies taken under
// the mutex, never the widget state itself.
class WidgetPage final : public shell::RunnerApp {
 public:
  explicit WidgetPage(const ThemePalette& palette) : palette_(palette) {}

  // Counts finished passes. It goes up as the last step of `update`, so a reader that sees 3 can
  // rely on the places and menu state of three passes having been published.
  std::atomic<int> passes{0};

  void update(shell::Frame& frame) override {
    // Set-up for the first pass only: the counter is still 0 here and is raised at the end of the
    // pass.
    if (passes == 0) {
      fonts::install_fonts(frame.gui(), false);
      style::apply_theme_palette(frame.gui(), palette_);
    }
    // The frame loop's part: chosen dropdown entries go into the queue.
    for (std::string& id : menus::drain_menu_events()) {
      // Ids without the dropdown prefix are dropped, as draining has already taken them out. This
      // runs ahead of the `dropdown` call below, so a choice is in the queue when that call is
      // made.
      if (id.starts_with(menus::kDropdownIdPrefix)) menus::push_dropdown_selection(std::move(id));
    }
    // The widget calls below are given neither textures nor the platform window; the scope holds
    // both for the length of the pass. `resources_` is a member, so it outlives each scope and
    // carries over to the next pass.
    WidgetScope scope(resources_, frame.textures(), frame.platform_window());
    const ThemePalette& p = palette_;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // Begin reads the padding, so it is pushed before and popped straight after. Left in place, it
    // would also reach the dropdown's popup, and the script's click on the first entry counts on a
    // top padding of 8.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {24, 16});
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    // Filled locally while drawing and copied as a whole at the end, so the script never sees a
    // mixture of two passes.
    Places places;

    // The group makes the left column a single item, which lets SameLine put the right child
    // beside it.
    ImGui::BeginGroup();
    ImGui::PushItemWidth(400);
    ImGui::BeginChild("left", {410, 0});
    form_row("Add a saved password", std::string_view("Used for locked archives"), p);
    section_title("Buttons", p);
    {
      // The braces matter: the row ends with this object, and the widgets after it go back to
      // being stacked.
      RowLayout row(36, RowDirection::kLeftToRight, CrossAlign::kCentre);
      places.primary = action_button("Primary", ButtonVariant::kPrimary, p).rect;
      action_button("Secondary", ButtonVariant::kSecondary, p);
      action_button("Ghost", ButtonVariant::kGhost, p);
      places.danger = action_button("Delete", ButtonVariant::kDanger, p, 90).rect;
    }
    {
      RowLayout row(36, RowDirection::kLeftToRight, CrossAlign::kCentre);
      ImGui::BeginDisabled();
      action_button("Disabled", ButtonVariant::kPrimary, p);
      ImGui::EndDisabled();
      icon_button("x", "Close", p);
      icon_button_text("check", "Done", p.success);
      icon_button("square", "Maximize", p);
      muted_label("A muted label", p);
    }
    field_label("Comic name", p);
    input_field(name_, "Name", false, p);
    field_label("Password", p);
    input_field(password_, "Password", true, p);
    input_field(empty_, "A hint while empty", false, p);
    checkbox_row(save_, "Save to the password library", p);
    checkbox_row(unchecked_, "Not checked", p);
    status_line("Connected to the server", p.success_soft, p.success);
    status_line("Login failed: wrong password", p.danger_soft, p.danger);
    dialog_buttons("Cancel", "Delete", ButtonVariant::kDanger, true, p);
    dialog_buttons("Cancel", "Next", ButtonVariant::kPrimary, false, p);
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();

    ImGui::SameLine();
    ImGui::BeginChild("right", {0, 0});
    {
      // A header's right-hand area: the window buttons, a restore button and a dropdown.
      RowLayout header(36, RowDirection::kRightToLeft, CrossAlign::kCentre);
      page_header_with_window_controls(p);
      window_control_buttons(p, true);
      dropdown(ImGui::GetCurrentContext(), theme_menu_, "ui-theme", "Theme", theme_, kThemes);
      // ImGui reports the rectangle of the last submitted item, so nothing may be drawn between
      // the dropdown and this line.
      places.dropdown = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    }
    // The callback writes into the local `places`, so it has to run before the copy under the lock
    // below.
    setting_row("Single window", std::string_view("Read comics inside the main window"), p.text,
                p.text_muted, [&] { places.switch_on = switch_toggle(on_, p).rect; });
    setting_row("Dark title bar", std::nullopt, p.text, p.text_muted,
                [&] { places.switch_off = switch_toggle(off_, p).rect; });
    alert_header("x", "Delete this comic?", p);
    modal_card(p, [&] {
      section_title("Locked archive", p);
      // The text carries printf directives: used as a format string instead of plain text, %s and
      // %n would read arguments that were not passed.
      muted_label("Enter the password of %s%n%%", p);
      dialog_buttons("Cancel", "Unlock", ButtonVariant::kPrimary, true, p);
    });
    empty_state("square", "Nothing here yet: add a folder of comics to see them as cards", p);
    ImGui::EndChild();
    ImGui::End();
    {
      // Held only for the copies, after all drawing is done, so the script's reads do not wait for
      // a whole pass.
      std::lock_guard lock(mutex_);
      places_ = places;
      theme_shown_ = theme_;
      menu_open_ = theme_menu_.has_value() && theme_menu_->is_open();
    }
    ++passes;
  }

  [[nodiscard]] std::array<float, 4> clear_color(const shell::Visuals&) const override {
    const ImVec4 c = style::to_imgui(palette_.panel);
    return {c.x, c.y, c.z, 1};
  }

  // Returns a copy, as the next pass overwrites the member once the lock is released. The two
  // getters below follow the same rule.
  [[nodiscard]] Places places() {
    std::lock_guard lock(mutex_);
    return places_;
  }
  [[nodiscard]] std::string theme() {
    std::lock_guard lock(mutex_);
    return theme_shown_;
  }
  [[nodiscard]] bool menu_open() {
    std::lock_guard lock(mutex_);
    return menu_open_;
  }

 private:
  // Held by reference, so the palette has to outlive the page; the test passes the theme's own
  // constants.
  const ThemePalette& palette_;
  WidgetResources resources_;
  // Each option is a value and its label. The script clicks the first row and then expects
  // "light", so the order is part of the test.
  inline static const std::vector<DropdownOption<std::string>> kThemes = {
      {"light", "Light"}, {"dark", "Dark"}, {"system", "Follow system"}};
  std::optional<PopupMenu> theme_menu_;
  // Starts as something other than "light", in both palettes, so that "light" can only come from
  // the script's click.
  std::string theme_ = "dark";
  std::string name_ = "Blue Period 01";
  std::string password_ = "hunter2";
  std::string empty_;
  bool save_ = true;
  bool unchecked_ = false;
  bool on_ = true;
  bool off_ = false;
  std::mutex mutex_;
  Places places_;
  std::string theme_shown_;
  bool menu_open_ = false;
};

// Takes the pixel as 0xRRGGBB and ignores anything above: 0x336699 is compared as 51, 102 and 153.
// Each channel may be off by 1, which leaves room for rounding in blending.
void expect_colour(std::uint32_t pixel, theme::Color32 colour, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), colour.r, 1);
  EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), colour.g, 1);
  EXPECT_NEAR(static_cast<int>(pixel & 0xFF), colour.b, 1);
}

// All three channels must reach 240: 0xF0F0F0 passes, 0xFFFFEF fails on its blue of 239. Smoothed
// glyph edges mix with the fill, so exact white would be a stricter demand than the label needs.
bool near_white(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xFF) >= 0xF0 && ((pixel >> 8) & 0xFF) >= 0xF0 && (pixel & 0xFF) >= 0xF0;
}

TEST(WidgetPageOnXvfb, EveryWidgetInBothPalettes) {
  std::filesystem::create_directories("screenshots");
  struct Case {
    const ThemePalette* palette;
    const char* name;
  };
  // Each palette gets a new page and window, so the pass counter, the theme and the menu start
  // afresh.
  for (const Case& c : {Case{&theme::kDarkPalette, "dark"}, Case{&theme::kLightPalette, "light"}}) {
    SCOPED_TRACE(c.name);
    WidgetPage page(*c.palette);
    shell::WindowSettings settings;
    settings.title = "widgets";
    settings.inner_size = {kWidth, kHeight};
    // Without decorations the window's geometry is that of its contents, which the probes take as
    // their origin.
    settings.decorated = false;
    auto ran = testing::run_scripted(settings, page, [&](const shell::RepaintHandle& repaint) {
      testing::XProbe probe;
      // Repaints are requested at each poll, as frames need not come by themselves. A failed
      // ASSERT here leaves only the script; the test function goes on to the check of `ran`.
      ASSERT_TRUE(testing::wait_until([&] {
        repaint.request_repaint();
        return page.passes > 2 && probe.windows_named("widgets").size() == 1;
      }));
      // The fonts rebuilt after the first pass; let the frames after it reach the screen.
      for (int i = 0; i < 3; ++i) {
        repaint.request_repaint();
        std::this_thread::sleep_for(150ms);
      }
      const auto window = probe.geometry(probe.windows_named("widgets").at(0));
      const Places places = page.places();
      // Fractions are cut off before the window's origin is added: x = 123.7 in a window at 50
      // reads screen column 173.
      const auto pixel = [&](float x, float y) {
        return probe.screen_pixel(window.x + static_cast<int>(x), window.y + static_cast<int>(y));
      };
      const ThemePalette& p = *c.palette;
      // Fills away from the labels and the rounded corners.
      expect_colour(pixel(places.primary.Min.x + 5, places.primary.GetCenter().y), p.accent,
                    "primary fill");
      expect_colour(pixel(places.danger.Min.x + 5, places.danger.GetCenter().y), p.danger,
                    "danger fill");
      bool white_label = false;
      // Scans the label's area pixel by pixel, leaving out 18 points at each side and 8 at top and
      // bottom. A button of 90 by 36 would give 54 columns of 20 rows. After the first hit the
      // `||` skips further screen reads.
      for (float x = places.danger.Min.x + 18; x < places.danger.Max.x - 18; ++x) {
        for (float y = places.danger.Min.y + 8; y < places.danger.Max.y - 8; ++y) {
          white_label = white_label || near_white(pixel(x, y));
        }
      }
      EXPECT_TRUE(white_label) << "no white label on the danger button";
      // The tracks beside the knobs: accent when on (knob right), border when off (knob left).
      expect_colour(pixel(places.switch_on.Min.x + 2, places.switch_on.GetCenter().y), p.accent,
                    "switch on");
      expect_colour(pixel(places.switch_off.Max.x - 2, places.switch_off.GetCenter().y), p.border,
                    "switch off");
      // A point 9.2 in from the right end lies on the knob of a switch that is on; the knob is
      // white in both palettes.
      expect_colour(pixel(places.switch_on.Max.x - 9.2F, places.switch_on.GetCenter().y),
                    {255, 255, 255, 255}, "knob");
      EXPECT_TRUE(probe.save_png(window, std::string("screenshots/widgets-") + c.name + ".png"));

      // The dropdown's menu opens at the pointer; its first entry sets the theme a frame later.
      const ImVec2 at = places.dropdown.GetCenter();
      probe.click(window.x + static_cast<int>(at.x), window.y + static_cast<int>(at.y));
      // This wait requests no repaint, so the click itself has to bring about the frame that opens
      // the menu.
      EXPECT_TRUE(testing::wait_until([&] { return page.menu_open(); }, 10s));
      // No repaint asked: the menu asks for the frame that shows it at its size.
      std::this_thread::sleep_for(500ms);
      EXPECT_TRUE(probe.save_png(window, std::string("screenshots/widgets-menu-") + c.name + ".png"));
      // Below the popup's top padding (ImGui's 8), in the first row.
      const float entry_y = at.y + 8 + 7;
      probe.click(window.x + static_cast<int>(at.x) + 20, window.y + static_cast<int>(entry_y));
      // Both conditions are needed: the choice travels through the event queue into a later pass,
      // and the menu must have closed as well.
      EXPECT_TRUE(testing::wait_until(
          [&] {
            repaint.request_repaint();
            return page.theme() == "light" && !page.menu_open();
          },
          10s));
    });
    // Fails when the window could not be run at all; the remaining palette is then not tried.
    ASSERT_TRUE(ran.has_value()) << ran.error();
  }
}

}  // namespace
}  // namespace tolvane::ui::widgets
