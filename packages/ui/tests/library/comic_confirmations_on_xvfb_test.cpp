// The delete and remove confirmations of the real library window under Xvfb, driven as a person
// would: the card menu, the alert over the dimmed window, what closes it and what it starts.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/library/comic_confirmations.hpp"
#include "ui/library/library_view.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::library {
namespace {

namespace fs = std::filesystem;
using domain::entities::Comic;
using testing::PageHost;
using testing::PageHostOptions;
using widgets::ItemKind;

constexpr int kBackdropAlpha = 46;
constexpr int kCardAlpha = 245;

// A window colour under the black backdrop, and under the card as well, whose fill is given
// premultiplied: what the screen shows there once the alert is open.
std::uint32_t dimmed(std::uint32_t page, std::optional<int> card_fill) {
  std::uint32_t shown = 0;
  for (int shift : {16, 8, 0}) {
    double channel = static_cast<double>((page >> shift) & 0xFF) * (255 - kBackdropAlpha) / 255;
    if (card_fill) channel = *card_fill + channel * (255 - kCardAlpha) / 255;
    shown |= static_cast<std::uint32_t>(std::lround(channel)) << shift;
  }
  return shown;
}

bool near(std::uint32_t actual, std::uint32_t expected) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((actual >> shift) & 0xFF);
    const int e = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - e) > 2) return false;
  }
  return true;
}

class ComicConfirmationsOnXvfb : public ::testing::TestWithParam<const char*> {};

TEST_P(ComicConfirmationsOnXvfb, OnlyTheButtonsCloseTheAlertAndDeleteStartsOneTask) {
  const std::string theme = GetParam();
  platform::testing::TempDir folder;
  const fs::path alpha_folder = folder / "Library" / "Alpha";
  fs::create_directories(alpha_folder / "Chapter 1");
  std::ofstream(alpha_folder / "Chapter 1" / "001.png") << "page";
  fs::create_directories(folder / "Library" / "Beta");

  PageHostOptions options;
  options.window_size = {900, 700};
  options.settings = [&](persistence::settings::Settings& settings) { settings.ui.theme = theme; };
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  PageHost host({}, options);
  const auto& comics = host.app_state()->comic_repo();
  const domain::entities::Source source =
      domain::entities::Source::create("Library", (folder / "Library").string());
  ASSERT_TRUE(host.app_state()->source_service()->source_repo().add(source).has_value());
  const Comic alpha = Comic::create(source.id, "Alpha", "Alpha");
  const Comic beta = Comic::create(source.id, "Beta", "Beta");
  ASSERT_TRUE(comics.insert_many({alpha, beta}).has_value());

  platform::logging::LogCapture log("tolvane_ui=trace");
  ASSERT_TRUE(host.run([&] {
    const auto view = [&]() -> LibraryView& {
      return dynamic_cast<LibraryView&>(*host.app().library());
    };
    const auto pending = [&] {
      return host.on_ui([&] { return std::pair{view().pending_delete, view().pending_remove}; });
    };
    const auto generation = [&] { return host.on_ui([&] { return view().refresh_generation; }); };
    host.on_ui([&] { view().select_page(LibraryPage::kAllComics); });
    const auto cover_of = [&](std::string_view name) {
      return testing::card_cover_point(host, name);
    };
    ASSERT_TRUE(host.wait_until([&] { return cover_of("Alpha") && cover_of("Beta"); }));
    const ImVec2 alpha_cover = *cover_of("Alpha");
    const ImVec2 beta_cover = *cover_of("Beta");
    const auto open_delete = [&] {
      ASSERT_TRUE(host.wait_idle());
      host.secondary_click(alpha_cover);
      ASSERT_TRUE(host.wait_until(
          [&] { return host.find(ItemKind::kMenuEntry, "Delete Comic").has_value(); }));
      ASSERT_TRUE(host.click(ItemKind::kMenuEntry, "Delete Comic"));
      ASSERT_TRUE(host.wait_until([&] {
        return host.log().cards.size() == 1 && host.log().find_text("Delete this comic?");
      }));
      EXPECT_EQ(pending(), (std::pair{std::optional(alpha.id), std::optional<std::string>()}));
    };

    // The window as it is without the alert, the pointer away from the cards.
    host.move_to({890, 690});
    ASSERT_TRUE(host.wait_idle());
    const std::vector<std::uint32_t> before = host.pixels({{0, 0}, {900, 700}});
    const auto before_at = [&](ImVec2 at) {
      return before[static_cast<std::size_t>(at.y) * 900 + static_cast<std::size_t>(at.x)];
    };
    const std::uint64_t idle_generation = generation();

    open_delete();
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("delete-comic-" + theme);
    const ImRect card = host.log().cards.at(0);
    EXPECT_LT(beta_cover.y, card.Min.y) << "the cover to click lies outside the alert";
    // Inside the card's margin, and far from it over the backdrop.
    const int fill = theme == "dark" ? 0x31 : 0xF0;
    for (const ImVec2 at :
         {ImVec2{card.Min.x + 10, card.GetCenter().y}, ImVec2{card.Max.x - 10, card.Min.y + 30}}) {
      EXPECT_TRUE(near(host.pixel(at), dimmed(before_at(at), fill)))
          << at.x << "," << at.y << std::hex << " shows " << host.pixel(at) << " over "
          << before_at(at);
    }
    for (const ImVec2 at : {ImVec2{20, 690}, ImVec2{card.Max.x + 120, card.Max.y + 120}}) {
      EXPECT_TRUE(near(host.pixel(at), dimmed(before_at(at), std::nullopt)))
          << at.x << "," << at.y << std::hex << " shows " << host.pixel(at) << " over "
          << before_at(at);
    }

    // Escape and a click on the backdrop over another card leave it open, that card unclicked.
    host.key(testing::Key::kEscape);
    host.click(beta_cover);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.log().cards.size(), 1U);
    EXPECT_EQ(pending().first, alpha.id);
    EXPECT_EQ(comics.get_by_id(beta.id)->last_read_time, std::nullopt) << "Beta was opened";

    // Cancel deletes nothing and starts no task.
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Cancel"));
    ASSERT_TRUE(host.wait_until([&] { return host.log().cards.empty(); }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(pending(), (std::pair{std::optional<std::string>(), std::optional<std::string>()}));
    EXPECT_EQ(generation(), idle_generation);
    EXPECT_TRUE(fs::exists(alpha_folder / "Chapter 1" / "001.png"));
    EXPECT_TRUE(comics.get_by_id(alpha.id).has_value());

    // A remove command for another comic replaces the open delete alert.
    open_delete();
    menus::post_menu_event("comic|" + beta.id + "|remove");
    ASSERT_TRUE(host.wait_until([&] { return host.log().find_text("Remove from library?"); }));
    EXPECT_EQ(host.log().cards.size(), 1U);
    EXPECT_EQ(pending(), (std::pair{std::optional<std::string>(), std::optional(beta.id)}));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("remove-comic-" + theme);
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Cancel"));
    ASSERT_TRUE(host.wait_until([&] { return host.log().cards.empty(); }));

    // Delete starts one task; the alert is gone in the next frame, then the folder and the card.
    open_delete();
    const std::uint64_t confirmed_generation = generation();
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Delete"));
    ASSERT_TRUE(host.wait_until([&] { return !pending().first; }));
    ASSERT_TRUE(host.wait_frames(1));
    EXPECT_TRUE(host.log().cards.empty());
    ASSERT_TRUE(host.wait_until([&] { return !fs::exists(alpha_folder) && !cover_of("Alpha"); }));
    ASSERT_TRUE(host.wait_idle());
    // The delete's end and the library's revision each refresh the grid.
    EXPECT_GT(generation(), confirmed_generation);
    EXPECT_FALSE(comics.get_by_id(alpha.id).has_value());
    EXPECT_TRUE(comics.get_by_id(beta.id).has_value());
    EXPECT_TRUE(cover_of("Beta").has_value());
    host.screenshot("deleted-comic-" + theme);
  }));
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("WARN"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, ComicConfirmationsOnXvfb, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tolvane::ui::library
