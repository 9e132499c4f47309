/*
 * Tests texture blending and lifetime in real windows. A main window and an extra one both draw a
 * shared half-red texture over white, while the main window also makes, draws and drops a second
 * texture in each pass. The script waits until both windows are up and reads their pixels from the
 * screen; the counters that update() collected are checked after the run, when no more frames can
 * change them.
 */
#include "ui/gl/gl_textures.hpp"

#include "ui/icons/icon_cache.hpp"

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/testing/scripted_run.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::gl {
namespace {

constexpr shell::WindowId kExtraWindow = 3;
constexpr theme::Color32 kIconColour{224, 64, 16, 255};

// 50 % red, premultiplied.
textures::ColorImage half_red(std::uint32_t side) {
  textures::ColorImage image{side, side, {}};
  for (std::uint32_t i = 0; i < side * side; ++i) {
    image.rgba.insert(image.rgba.end(), {128, 0, 0, 128});
  }
  return image;
}

// Draws `texture` at the window's origin over opaque white, and `extra` beside it when given.
void draw_over_white(ImTextureID texture, ImTextureID extra) {
  // The window fills the display without padding or border, so an image at the cursor's start
  // lands exactly at the origin and the probe points can be plain numbers.
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 255, 255, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("textures", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::Image(texture, {100, 100});
  if (extra != nullptr) {
    // Covers x from 120 to 220, so the probe at x = 170 hits its middle.
    ImGui::SetCursorPos({120, 0});
    ImGui::Image(extra, {100, 100});
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

// The handle must hold a texture, as it is dereferenced without a check.
ImTextureID id_of(const textures::TextureHandle& texture) {
  return reinterpret_cast<ImTextureID>(texture->native_id());
}

class TextureWindows final : public shell::RunnerApp {
 public:
  textures::TextureHandle shared;
  std::atomic<int> main_passes{0};
  std::atomic<int> extra_passes{0};
  std::atomic<std::size_t> waiting_in_frame{0};
  std::atomic<std::uint64_t> deleted_before{0};
  std::atomic<std::uint64_t> deleted_later{0};
  icons::IconCache icons;

  void update(shell::Frame& frame) override {
    // Created in the first pass and kept for the whole run, so both windows draw the same texture.
    if (!shared) shared = frame.textures().create_texture(half_red(100), "shared");
    const auto& store = frame.texture_store();
    // Read before this pass drops anything, so the value counts deletions left by earlier frames.
    deleted_later = store.deleted_count();
    // A texture made, drawn and dropped in this frame: its name must outlive the render.
    textures::TextureHandle dropped = frame.textures().create_texture(half_red(100), "dropped");
    draw_over_white(id_of(shared), id_of(dropped));
    // The icon "x" at 16 points, below the textures; its strokes cross at its centre.
    if (const textures::Texture* icon = icons.icon(frame.textures(), "x", kIconColour, 16, 1.8F)) {
      // Drawn on the foreground list, above the white window, from (0, 120) to (16, 136). Its
      // centre is therefore (8, 128), the point probed later.
      ImGui::GetForegroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(icon->native_id()),
                                               {0, 120}, {16, 136});
    }
    // The first pass samples on both sides of the release: nothing deleted before it, one texture
    // waiting after it. Later passes leave both values alone.
    if (main_passes == 0) deleted_before = store.deleted_count();
    dropped.reset();
    if (main_passes == 0) waiting_in_frame = store.waiting_count();
    shell::WindowSettings settings;
    settings.title = "extra";
    settings.inner_size = {200, 120};
    settings.decorated = false;
    frame.show_window(kExtraWindow, settings, [this](shell::Frame&) {
      draw_over_white(id_of(shared), nullptr);
      ++extra_passes;
    });
    // Raised last, because the two first-pass checks above depend on it still being zero.
    ++main_passes;
  }
  [[nodiscard]] std::array<float, 4> clear_color(const shell::Visuals&) const override {
    return {1, 1, 1, 1};
  }
};

// Takes a pixel as 0xRRGGBB. Premultiplied blending over white gives red 128 + 127 = 255 and green
// and blue 127. If the source were multiplied by its alpha a second time, red would come out near
// 64 + 127 = 191 and fail.
void expect_half_red_over_white(std::uint32_t pixel) {
  EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 255, 1);
  EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 128, 1);
}

TEST(GlTexturesOnXvfb, PremultipliedTexturesBlendInEveryWindowAndDroppedOnesOutliveTheRender) {
  TextureWindows app;
  shell::WindowSettings main_window;
  main_window.title = "main";
  main_window.inner_size = {300, 200};
  main_window.decorated = false;
  main_window.centred = true;  // clear of the extra window, which opens at the screen's corner
  auto ran = testing::run_scripted(main_window, app, [&](const shell::RepaintHandle& repaint) {
    testing::XProbe probe;
    // More than one extra pass means that the extra window has been through a frame after its
    // first, and the probe confirms that the X server lists it.
    ASSERT_TRUE(testing::wait_until([&] {
      return app.extra_passes > 1 && probe.windows_named("extra").size() == 1;
    }));
    // Asks both windows for a fresh frame, then leaves time for it to reach the screen before any
    // pixel is read.
    repaint.request_repaint();
    repaint.request_repaint_of(kExtraWindow);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto main = probe.geometry(probe.windows_named("main").at(0));
    const auto extra = probe.geometry(probe.windows_named("extra").at(0));
    // These traces share one scope and pile up until the script ends, so a late failure lists the
    // earlier ones too; the newest names the failing check.
    SCOPED_TRACE("main window, shared texture");
    expect_half_red_over_white(probe.screen_pixel(main.x + 50, main.y + 50));
    SCOPED_TRACE("main window, texture dropped mid-frame");
    expect_half_red_over_white(probe.screen_pixel(main.x + 170, main.y + 50));
    SCOPED_TRACE("extra window, shared texture");
    expect_half_red_over_white(probe.screen_pixel(extra.x + 50, extra.y + 50));
    // This point lies outside both images and the icon, so it must show plain white.
    EXPECT_EQ(probe.screen_pixel(main.x + 250, main.y + 150), 0xFFFFFFu);
    SCOPED_TRACE("icon");
    const std::uint32_t centre = probe.screen_pixel(main.x + 8, main.y + 128);
    // The expected values are the icon's colour 224, 64, 16 in hexadecimal. The tolerance leaves
    // room for strokes that do not cover the pixel completely.
    EXPECT_NEAR(static_cast<int>((centre >> 16) & 0xFF), 0xE0, 6);
    EXPECT_NEAR(static_cast<int>((centre >> 8) & 0xFF), 0x40, 12);
    EXPECT_NEAR(static_cast<int>(centre & 0xFF), 0x10, 12);
    if (const char* folder = std::getenv("TOLVANE_SCREENSHOT_DIR")) {
      EXPECT_TRUE(probe.save_png(main, std::string(folder) + "/textures-main.png"));
    }
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(app.waiting_in_frame, 1u) << "released, not yet deleted";
  EXPECT_EQ(app.deleted_before, 0u);
  // A lower bound, because the number of passes, and so of dropped textures, depends on timing.
  EXPECT_GE(app.deleted_later, 1u) << "deleted after the windows rendered";
}

}  // namespace
}  // namespace tolvane::ui::gl
