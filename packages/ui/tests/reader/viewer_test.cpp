// The page viewer's requests and retained textures, counted over real readers of the fixtures'
// comics whose frames draw into an ImGui context without a window: which page images it asks
// for and when, which textures it keeps, and what shows while a new decode size is on its way.

#include "ui/reader/viewer.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/reader/paper_textures.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::ReadingMode;
using testing::ImGuiFrames;
using testing::ReaderTestKit;

constexpr Rect kArea{0, 0, 1000, 800};

// One reader drawn by the viewer alone, frame by frame.
class ViewerRig {
 public:
  explicit ViewerRig(const std::string& comic, std::uint32_t page = 0,
                     TargetSize target = {1024, 1024})
      : view_(kit_.open(kit_.add_comic(comic, "Comic", page))) {
    view_->target_size = target;
    if (!kit_.step_until_read(*view_)) throw std::runtime_error("the layout did not come");
  }

  [[nodiscard]] ReaderView& view() { return *view_; }
  [[nodiscard]] ReaderTestKit& kit() { return kit_; }

  // The frame step and one viewer frame.
  void frame() {
    (void)view_->update(kit_.textures(), std::nullopt);
    frames_.frame([&] { reader_viewer(*view_, kArea, theme::kDarkPalette, {}); },
                  {kArea.max_x, kArea.max_y});
  }
  // Update steps until none of `keys` is on its way any more (their images taken in).
  bool take_in(const ReaderView::KeySet& keys) {
    return kit_.step_until(*view_, [&] {
      return std::ranges::none_of(keys, [&](const std::string& key) {
        return view_->pending_images.contains(key);
      });
    });
  }
  // Frames until no page image is on its way.
  bool settle() {
    return kit_.step_until(*view_, [&] {
      frames_.frame([&] { reader_viewer(*view_, kArea, theme::kDarkPalette, {}); },
                    {kArea.max_x, kArea.max_y});
      return view_->pending_images.empty();
    });
  }

  // The texture keys of the pages at positions `first` to `last`, in either mode.
  [[nodiscard]] ReaderView::KeySet keys_of(std::int32_t first, std::int32_t last) const {
    ReaderView::KeySet keys;
    const bool paired = view_->settings.reading_mode == ReadingMode::Double;
    for (std::int32_t k = first; k <= last; ++k) {
      for (const std::size_t i : pages_at(view_->pages, k, paired)) {
        keys.insert(view_->page_texture_key(view_->pages[i]));
      }
    }
    return keys;
  }
  [[nodiscard]] bool has(std::string_view key) const {
    return view_->page_textures.animation_frame(key) != nullptr;
  }
  // The page textures held: everything but the four papers.
  [[nodiscard]] std::size_t page_texture_count() const {
    return view_->page_textures.texture_count() - kPaperTextureNames.size();
  }
  [[nodiscard]] static bool draws_texture(const textures::TextureHandle* texture) {
    const auto used = ImGuiFrames::textures_of(ImGuiFrames::host_draw_list());
    return std::ranges::find(used, reinterpret_cast<ImTextureID>((*texture)->native_id())) !=
           used.end();
  }

 private:
  ReaderTestKit kit_;
  ImGuiFrames frames_{theme::kDarkPalette, {kArea.max_x, kArea.max_y}};
  std::unique_ptr<ReaderView> view_;
};

// flat.cbz: ten pages; in double-page mode the spreads are {0, 1}, {2, 3}, {4}, {5}, {6},
// {7, 8}, {9}.
TEST(ViewerRequests, AskForThePositionShownThenThePositionsAroundItThatAreNeitherThereNorOnTheirWay) {
  struct Case {
    const char* name;
    ReadingMode mode;
    bool upscale;
    std::uint32_t page;
    std::int32_t shown;  // the position shown, asked for first
    std::int32_t first;  // positions asked for once it has its images
    std::int32_t last;
  };
  for (const Case c : {Case{"single", ReadingMode::Single, false, 3, 3, 2, 5},
                       Case{"single, upscaled", ReadingMode::Single, true, 3, 3, 2, 6},
                       Case{"first page", ReadingMode::Single, false, 0, 0, 0, 2},
                       Case{"last page", ReadingMode::Single, false, 9, 9, 8, 9},
                       Case{"double, spread 2", ReadingMode::Double, false, 4, 2, 1, 4},
                       Case{"double, first spread", ReadingMode::Double, false, 1, 0, 0, 2}}) {
    SCOPED_TRACE(c.name);
    ViewerRig rig("flat.cbz", c.page);
    ReaderView& view = rig.view();
    const persistence::settings::ReaderSettings old = view.settings;
    view.settings.reading_mode = c.mode;
    view.settings.upscale_enabled = c.upscale;
    view.apply_settings(old);
    (void)rig.kit().step_until_read(view);
    rig.frame();
    ReaderView::KeySet shown = rig.keys_of(c.shown, c.shown);
    // While the page on screen is enlarged its plain image is asked for too, to stand in.
    if (c.upscale) {
      for (const std::size_t i : pages_at(view.pages, c.shown, c.mode == ReadingMode::Double)) {
        shown.insert(view.plain_page_key(view.pages[i]));
      }
    }
    EXPECT_EQ(view.pending_images, shown);
    // The next frame, while they are still on their way, asks for nothing more.
    rig.frame();
    EXPECT_EQ(view.pending_images.size(), shown.size());
    ASSERT_TRUE(rig.take_in(shown));
    rig.frame();
    ReaderView::KeySet around = rig.keys_of(c.first, c.last);
    for (const std::string& key : shown) around.erase(key);
    EXPECT_EQ(view.pending_images, around);
  }
}

TEST(ViewerRequests, RunOncePerChangeOfPositionModeOrSize) {
  ViewerRig rig("flat.cbz", 3);
  ReaderView& view = rig.view();
  rig.frame();
  ASSERT_TRUE(rig.take_in(rig.keys_of(3, 3)));
  rig.frame();
  EXPECT_EQ(view.pending_images.size(), 3u);
  EXPECT_EQ(view.page_image_tasks, 4u);

  // A turn while those are on their way starts a task for the one page new to the window only,
  // once the page turned to has its image.
  view.go_to_page(4, false);
  rig.frame();
  ASSERT_TRUE(rig.take_in(rig.keys_of(4, 4)));
  rig.frame();
  EXPECT_EQ(view.page_image_tasks, 5u);
  EXPECT_TRUE(view.pending_images.contains(*rig.keys_of(6, 6).begin()));
  ASSERT_TRUE(rig.settle());

  // The same position again: nothing is asked for, even for a texture that has gone since.
  view.clear_page_textures();
  for (int frame = 0; frame < 3; ++frame) rig.frame();
  EXPECT_TRUE(view.pending_images.empty());
  EXPECT_EQ(view.page_image_tasks, 5u);

  // A turn asks for what the new window lacks; what is there, on its way or failed is skipped.
  view.go_to_page(5, false);
  rig.frame();
  EXPECT_EQ(view.pending_images, rig.keys_of(5, 5));
  ASSERT_TRUE(rig.take_in(rig.keys_of(5, 5)));
  rig.frame();
  ReaderView::KeySet around = rig.keys_of(4, 7);
  around.erase(*rig.keys_of(5, 5).begin());
  EXPECT_EQ(view.pending_images, around);
  EXPECT_EQ(view.page_image_tasks, 9u);
  ASSERT_TRUE(rig.settle());
  const std::string failed = *rig.keys_of(8, 8).begin();
  view.failed_images.emplace(failed, "image not found");
  view.go_to_page(6, false);
  rig.frame();
  EXPECT_TRUE(view.pending_images.empty());
  EXPECT_EQ(view.page_image_tasks, 9u);
  EXPECT_FALSE(rig.has(failed));

  // A new decode size makes new keys: all four positions again, the one shown first.
  view.target_size = {512, 768};
  rig.frame();
  ASSERT_TRUE(rig.take_in(rig.keys_of(6, 6)));
  rig.frame();
  // Page 9's new key has not failed: only its old one did.
  around = rig.keys_of(5, 8);
  around.erase(*rig.keys_of(6, 6).begin());
  EXPECT_EQ(view.pending_images, around);
  EXPECT_EQ(view.page_image_tasks, 13u);
  EXPECT_FALSE(view.pending_images.contains(failed));
  ASSERT_TRUE(rig.settle());

  // A change of mode: the spreads around spread 4 ({6}), whose page is there already, so that
  // its neighbours are asked for at once.
  const persistence::settings::ReaderSettings old = view.settings;
  view.settings.reading_mode = ReadingMode::Double;
  view.apply_settings(old);
  ASSERT_TRUE(rig.has(*rig.keys_of(4, 4).begin()));
  rig.frame();
  ReaderView::KeySet missing;
  for (const std::string& key : rig.keys_of(3, 6)) {
    if (!rig.has(key) && !view.failed_images.contains(key)) missing.insert(key);
  }
  EXPECT_FALSE(missing.empty());
  EXPECT_EQ(view.pending_images, missing);
  EXPECT_EQ(view.page_image_tasks, 13u + missing.size());
}

TEST(ViewerRetention, KeepsThreePositionsEachWayThePapersAndTheBackdrop) {
  struct Case {
    const char* name;
    std::optional<std::string> thumbnail;
    std::optional<std::string> cover;
    const char* backdrop;
  };
  for (const Case& c : {Case{"thumbnail first", "/t/a.webp", "/c/a.jpg", "blur:/t/a.webp"},
                        Case{"else the cover", std::nullopt, "/c/a.jpg", "blur:/c/a.jpg"}}) {
    SCOPED_TRACE(c.name);
    ViewerRig rig("flat.cbz", 5);
    ReaderView& view = rig.view();
    view.comic->thumbnail_path = c.thumbnail;
    view.comic->cover_path = c.cover;
    const textures::ColorImage pixel{1, 1, {9, 9, 9, 255}};
    for (const std::string& key : rig.keys_of(0, 9)) {
      view.page_textures.upload(rig.kit().textures(), key, pixel);
    }
    for (const char* key : {"blur:/t/a.webp", "blur:/c/a.jpg", "stray"}) {
      view.page_textures.upload(rig.kit().textures(), key, pixel);
    }
    rig.frame();

    for (const std::string& key : rig.keys_of(0, 9)) {
      EXPECT_EQ(rig.has(key), rig.keys_of(2, 8).contains(key)) << key;
    }
    for (std::string_view name : kPaperTextureNames) EXPECT_TRUE(rig.has(paper_texture_key(name)));
    EXPECT_TRUE(rig.has(c.backdrop));
    EXPECT_EQ(rig.has("blur:/t/a.webp") + rig.has("blur:/c/a.jpg"), 1);
    EXPECT_FALSE(rig.has("stray"));
  }
}

TEST(ViewerRetention, PagingThroughTwoHundredPagesHoldsAtMostSevenPositions) {
  ViewerRig rig("pages-500-stored.cbz");
  ReaderView& view = rig.view();
  std::size_t most = 0;
  for (int turn = 0; turn < 200; ++turn) {
    view.handle_navigation(navigation::NavigationCommand::Next);
    rig.frame();
    most = std::max(most, rig.page_texture_count());
    ASSERT_TRUE(rig.settle());
    most = std::max(most, rig.page_texture_count());
  }
  EXPECT_EQ(view.current_page, 200);
  EXPECT_LE(most, 7u);
  // Forward, the pages behind stay until three turns later: 197 to 202 are held.
  EXPECT_EQ(rig.page_texture_count(), 6u);
  for (const std::string& key : rig.keys_of(197, 202)) EXPECT_TRUE(rig.has(key)) << key;
}

TEST(ViewerRetention, AfterASizeChangeThePlaceholderShowsUntilTheNewSizeArrives) {
  ViewerRig rig("flat.cbz");
  ReaderView& view = rig.view();
  rig.frame();
  ASSERT_TRUE(rig.settle());
  const std::string old_key = view.page_texture_key(view.pages[0]);
  const textures::TextureHandle* old_texture = view.page_textures.animation_frame(old_key);
  ASSERT_NE(old_texture, nullptr);
  rig.frame();
  EXPECT_TRUE(ViewerRig::draws_texture(old_texture));

  view.target_size = {512, 512};
  rig.frame();
  const std::string new_key = view.page_texture_key(view.pages[0]);
  ASSERT_NE(new_key, old_key);
  EXPECT_FALSE(rig.has(old_key));
  EXPECT_TRUE(view.pending_images.contains(new_key));
  // The "…" in #A0A0A0 at the page's place, and no page texture.
  EXPECT_TRUE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(),
                                    testing::packed({0xA0, 0xA0, 0xA0, 255}),
                                    ImRect({450, 350}, {550, 450})));

  ASSERT_TRUE(rig.settle());
  rig.frame();
  const textures::TextureHandle* new_texture = view.page_textures.animation_frame(new_key);
  ASSERT_NE(new_texture, nullptr);
  EXPECT_TRUE(ViewerRig::draws_texture(new_texture));
  EXPECT_FALSE(ImGuiFrames::draws_in(ImGuiFrames::host_draw_list(),
                                     testing::packed({0xA0, 0xA0, 0xA0, 255}),
                                     ImRect({450, 350}, {550, 450})));
}

}  // namespace
}  // namespace tolvane::ui::reader
