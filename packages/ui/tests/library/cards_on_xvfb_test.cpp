// The comic cards of a generated library in the program's real main window under Xvfb: what a
// person sees of each kind of cover, of the progress and of the pointer over a card.

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "infrastructure/image/decode_image.hpp"
#include "library_fixture.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/testing/statement_counter.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/library/cards.hpp"
#include "ui/library/comic_grid.hpp"
#include "ui/library/library_view.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using testing::PageHost;
using testing::PageHostOptions;
using theme::Color32;

// The cells of the page: five to a row from (20, 20).
constexpr int kColumns = 5;
// Whole-number division drops the remainder before the cast, so index 7 lands in column 2 of row
// 1: with a card 140 wide, x = 20 + 2 * 156 = 332.
ImVec2 cell_of(std::size_t index) {
  return {20 + static_cast<float>(index % kColumns) * (kCardWidth + 16),
          20 + static_cast<float>(index / kColumns) * (kCardHeight + 16)};
}
ImVec2 at(std::size_t index, float x, float y) {
  const ImVec2 cell = cell_of(index);
  return {cell.x + x, cell.y + y};
}

// The colour at the middle of a picture file: what a cover shows at its centre, whatever the
// crop, since the generator's pictures are flat in their middle.
Color32 centre_of(const std::string& path) {
  // The function returns a value, so gtest's ASSERT macros cannot be used here: a failed EXPECT
  // marks the test, and the default colour goes back instead of reading through an empty result.
  auto bytes = platform::files::read_whole_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  if (!bytes) return {};
  auto image = infrastructure::image::decode_image(*bytes);
  EXPECT_TRUE(image.has_value()) << path;
  if (!image) return {};
  const std::size_t channels = infrastructure::image::channel_count(image->format);
  // Half the height times the width, plus half the width, is the middle pixel's index; times the
  // channel count it is a byte offset. Three bytes are read there, so the decoded format must have
  // at least three channels.
  const std::uint8_t* pixel =
      image->pixels.get() + (std::size_t{image->height / 2} * image->width + image->width / 2) * channels;
  return {pixel[0], pixel[1], pixel[2], 255};
}

// Here x and y are pixels of the generated 280 by 360 picture, twice the card's points, so the
// cover point (30, 100) is compared with pixel (60, 200). The picture holds four bytes per pixel.
Color32 placeholder_at(std::string_view name, int x, int y) {
  const textures::ColorImage& image = generate_placeholder_cover(name);
  const std::size_t offset = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[offset], image.rgba[offset + 1], image.rgba[offset + 2], 255};
}

// Blends `overlay` at `alpha` out of 255 over an opaque base. The arithmetic is in signed int, as
// the difference may be negative: 100 under white at 20 gives 100 + 3100 / 255 = 112, and under
// black at 13 gives 100 - 5 = 95.
Color32 over(Color32 base, Color32 overlay, int alpha) {
  const auto mix = [alpha](int under, int top) { return under + (top - under) * alpha / 255; };
  return {static_cast<std::uint8_t>(mix(base.r, overlay.r)),
          static_cast<std::uint8_t>(mix(base.g, overlay.g)),
          static_cast<std::uint8_t>(mix(base.b, overlay.b)), 255};
}

// The cards in drawing order with a named index for each kind; an index picks both the comic in
// `cards` and, through at(), its cell in the window.
struct Shelf {
  std::vector<Comic> cards;
  // Card indices by what they show.
  std::size_t thumbnail = 0, cover_only = 0, both = 0, latin = 0, vertical = 0, missing = 0,
              half_read = 0, finished = 0;
};

// One comic of each kind from the generated library.
Shelf pick_cards(const std::vector<Comic>& comics) {
  // When no comic fits, the EXPECT fails the test and an empty Comic takes the place, so the end
  // iterator is not read and the later indices still hold.
  const auto first = [&](const std::function<bool(const Comic&)>& wanted) {
    const auto found = std::find_if(comics.begin(), comics.end(), wanted);
    EXPECT_NE(found, comics.end());
    return found != comics.end() ? *found : Comic{};
  };
  // A path alone is not enough: a comic may name a thumbnail file that is not there, and such a
  // one is picked separately as `missing`.
  const auto thumbnail_exists = [](const Comic& comic) {
    return comic.thumbnail_path && std::filesystem::exists(*comic.thumbnail_path);
  };
  Shelf shelf;
  // Takes the comic by value, so setting the progress leaves the library's list alone, and returns
  // the index the card was given: the first call yields 0, the last of the eight 7.
  const auto add = [&](Comic comic, std::uint32_t progress) {
    comic.read_progress = progress;
    shelf.cards.push_back(std::move(comic));
    return shelf.cards.size() - 1;
  };
  const Comic plain = first([&](const Comic& c) { return thumbnail_exists(c) && !c.cover_path; });
  shelf.thumbnail = add(plain, 0);
  shelf.cover_only = add(first([](const Comic& c) { return !c.thumbnail_path && c.cover_path; }), 0);
  shelf.both = add(first([&](const Comic& c) { return thumbnail_exists(c) && c.cover_path; }), 0);
  shelf.latin = add(first([](const Comic& c) {
    return !c.thumbnail_path && !c.cover_path && !is_mostly_cjk(c.name) && c.name.size() < 20;
  }), 0);
  shelf.vertical = add(first([](const Comic& c) {
    return !c.thumbnail_path && !c.cover_path && is_mostly_cjk(c.name) &&
           c.name.find("の") == std::string::npos;
  }), 0);
  // The thumbnail path is set but leads nowhere. Whether a cover path is set too does not matter,
  // since a thumbnail path takes precedence even if its file cannot be loaded.
  shelf.missing = add(first([&](const Comic& c) { return c.thumbnail_path && !thumbnail_exists(c); }), 0);
  // The two progress cards reuse the plain card's comic, so the picture beneath is known; the
  // suffix gives each an id of its own. Progress counts in ten-thousandths: 5000 is half read,
  // 10000 finished.
  Comic second = plain;
  second.id += "-half";
  shelf.half_read = add(second, 5000);
  Comic third = plain;
  third.id += "-done";
  shelf.finished = add(third, 10000);
  return shelf;
}

class CardsOnXvfb : public ::testing::TestWithParam<const char*> {};

TEST_P(CardsOnXvfb, EachKindOfCoverProgressAndPointerState) {
  const std::string theme = GetParam();
  PageHostOptions options;
  options.settings = [&](persistence::settings::Settings& settings) {
    settings.ui.theme = theme;
    settings.ui.language = "zh-CN";
  };
  // Empty until the library has been generated, and the draw callback returns early while it is.
  // It and the caches below are declared before `host`, whose callback refers to them, so they
  // outlive it.
  std::optional<Shelf> shelf;
  textures::TextureCache covers;
  CoverKeys cover_keys;
  CardTexts texts;
  PageHost host(
      [&](shell::Frame& frame, const auto&, const auto&, const theme::ThemePalette& palette) {
        if (!shelf) return;
        covers.advance_frame();
        CardResources resources{covers, frame.textures(), cover_keys, texts};
        for (std::size_t i = 0; i < shelf->cards.size(); ++i) {
          ImGui::SetCursorScreenPos(cell_of(i));
          (void)comic_card(resources, shelf->cards[i], palette);
        }
      },
      options);
  // The library goes into the host's own home folder, so the host has to exist first, and the
  // cards can only be filled in afterwards.
  auto library = fixtures::library::make_library(
      {.folder = host.home().home() / "generated", .comics = 300, .series = 20, .pictures = 40,
       .seed = 11});
  ASSERT_TRUE(library.has_value()) << library.error();
  auto database = persistence::database::Database::open(library->database_path);
  ASSERT_TRUE(database.has_value());
  shelf = pick_cards(persistence::repositories::ComicRepository(*database).get_all());
  const theme::ThemePalette& palette = testing::palette_of(theme);

  ASSERT_TRUE(host.run([&] {
    // The fifth column ends at x = 20 + 4 * 156 + 140 = 784, so at 880 the pointer rests on no
    // card and no overlay tints the covers.
    host.move_to({880, 580});
    // Covers load on the loader threads; the missing one fails to the plain fill.
    ASSERT_TRUE(testing::wait_until([&] {
      return host.wait_frames(1) &&
             host.pixel_near(at(shelf->thumbnail, 70, 90),
                             centre_of(*shelf->cards[shelf->thumbnail].thumbnail_path)) &&
             host.pixel_near(at(shelf->cover_only, 70, 90),
                             centre_of(*shelf->cards[shelf->cover_only].cover_path));
    }));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("cards-" + theme);

    const Comic& both = shelf->cards[shelf->both];
    EXPECT_FALSE(host.pixel_near(at(shelf->both, 70, 90), centre_of(*both.cover_path), 8));
    EXPECT_TRUE(host.pixel_near(at(shelf->both, 70, 90), centre_of(*both.thumbnail_path)));
    EXPECT_TRUE(host.pixel_near(at(shelf->missing, 70, 90), palette.faint));
    for (std::size_t index : {shelf->latin, shelf->vertical}) {
      EXPECT_TRUE(host.pixel_near(at(index, 30, 100),
                                  placeholder_at(shelf->cards[index].name, 60, 200)));
    }
    // The vertical title: ink of the scheme's text colour in the column at the top right.
    const std::string& vertical_name = shelf->cards[shelf->vertical].name;
    const Color32 ink = kPlaceholderSchemes[placeholder_scheme(vertical_name)].text;
    const auto inked = [&](std::size_t index) {
      // Samples 24 by 78 points, 1872 in all. The wide tolerance of 40 lets partly covered pixels
      // at the edges of the strokes count as ink as well.
      int count = 0;
      for (float y = 12; y < 90; y += 1) {
        for (float x = 100; x < 124; x += 1) {
          count += host.pixel_near(at(index, x, y), ink, 40) ? 1 : 0;
        }
      }
      return count;
    };
    EXPECT_GT(inked(shelf->vertical), 5);
    EXPECT_EQ(inked(shelf->latin), 0);

    // y = 178 lies in the strip's band, 176 to 180. The unread card shows its picture there; the
    // half-read one is filled to 140 * 5000 / 10000 = 70, so 68 is inside the strip and 73 beyond
    // it.
    EXPECT_TRUE(host.pixel_near(at(shelf->thumbnail, 30, 178), centre_of(
        *shelf->cards[shelf->thumbnail].thumbnail_path)));
    EXPECT_TRUE(host.pixel_near(at(shelf->half_read, 30, 178), palette.accent_mid));
    EXPECT_TRUE(host.pixel_near(at(shelf->half_read, 68, 178), palette.accent_mid));
    EXPECT_FALSE(host.pixel_near(at(shelf->half_read, 73, 178), palette.accent_mid));
    // The badge is centred on (120, 160), so a point 9 below the centre meets its fill; the unread
    // card must not have that colour at the same spot.
    EXPECT_TRUE(host.pixel_near(at(shelf->finished, 120, 169), palette.success));
    EXPECT_FALSE(host.pixel_near(at(shelf->thumbnail, 120, 169), palette.success));

    // The pointer over a card lightens its cover, a held button darkens it, both for as long.
    const Color32 thumbnail_colour = centre_of(*shelf->cards[shelf->thumbnail].thumbnail_path);
    const ImVec2 centre = at(shelf->thumbnail, 70, 90);
    host.move_to(centre);
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_TRUE(host.pixel_near(centre, over(thumbnail_colour, {255, 255, 255, 255}, 20)));
    testing::XProbe input;
    // Press and release are sent apart so that the button stays down while frames are drawn. Xlib
    // may keep a request in its buffer, so XFlush has to send it before the wait.
    XTestFakeButtonEvent(input.display(), 1, True, CurrentTime);
    XFlush(input.display());
    ASSERT_TRUE(host.wait_frames(3));
    // The held button replaces the hover tint rather than adding to it: the expected colour is
    // black at 13 over the plain picture.
    EXPECT_TRUE(host.pixel_near(centre, over(thumbnail_colour, {0, 0, 0, 255}, 13)));
    host.screenshot("cards-pressed-" + theme);
    XTestFakeButtonEvent(input.display(), 1, False, CurrentTime);
    XFlush(input.display());
    host.move_to({880, 580});
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_TRUE(host.pixel_near(centre, thumbnail_colour));
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, CardsOnXvfb, ::testing::Values("dark", "light"));

// The colours a generated picture shows: its flat middle and the stripes of its frame.
std::array<Color32, 2> colours_of(const std::string& path) {
  auto bytes = platform::files::read_whole_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  if (!bytes) return {};
  auto image = infrastructure::image::decode_image(*bytes);
  EXPECT_TRUE(image.has_value()) << path;
  if (!image) return {};
  const std::size_t channels = infrastructure::image::channel_count(image->format);
  // Pixel (3, 3) lies in the frame, at index 3 * width + 3, so the picture must be at least 4
  // pixels wide and high.
  const std::uint8_t* stripe = image->pixels.get() + (std::size_t{3} * image->width + 3) * channels;
  return {centre_of(path), Color32{stripe[0], stripe[1], stripe[2], 255}};
}

// The page host of `size` over a generated library's file, in `theme` and `language`.
PageHostOptions over_library(const fixtures::library::GeneratedLibrary& library,
                             shell::SizePoints size, std::string theme = "dark",
                             std::string language = "en") {
  PageHostOptions options;
  options.window_size = size;
  // The closure owns copies of the path and both strings, so the options stay usable after
  // `library` and the arguments are gone.
  options.settings = [database = library.database_path, theme = std::move(theme),
                      language = std::move(language)](persistence::settings::Settings& settings) {
    settings.paths.database = database;
    settings.ui.theme = theme;
    settings.ui.language = language;
  };
  return options;
}

class SeriesCardsOnXvfb : public ::testing::TestWithParam<const char*> {};

// A series of the generated library with three previews, drawn with none to all of them, next to
// one of its comics' cards.
TEST_P(SeriesCardsOnXvfb, StackTheirPreviewsWithTheBackLayersShowingAtTheSides) {
  const std::string theme = GetParam();
  platform::testing::TempDir folder;
  auto library = fixtures::library::make_library(
      {.folder = folder.path(), .comics = 300, .series = 20, .pictures = 40, .seed = 17});
  ASSERT_TRUE(library.has_value()) << library.error();
  const PageHostOptions options = over_library(*library, {900, 300}, theme, "zh-CN");
  // `series` points into `data`, which is built once and then kept, so the pointer stays valid for
  // the rest of the test.
  std::shared_ptr<const ComicGridData> data;
  const domain::entities::Series* series = nullptr;
  textures::TextureCache covers;
  CoverKeys cover_keys;
  CardTexts texts;
  PageHost host(
      [&](shell::Frame& frame, const auto& app_state, const auto&,
          const theme::ThemePalette& palette) {
        if (!data) {
          data = build_grid_data(
              *app_state, {std::nullopt, 0, ComicSection::kAllComics, LibraryPage::kAllComics});
          // Looks for a series with exactly three previews. If there is none, `series` stays null,
          // nothing is drawn, and the first assertion in the test body says so.
          const auto full =
              std::find_if(data->series.begin(), data->series.end(),
                           [&](const auto& s) { return data->previews.at(s.id).size() == 3; });
          if (full != data->series.end()) series = &*full;
        }
        if (series == nullptr) return;
        covers.advance_frame();
        CardResources resources{covers, frame.textures(), cover_keys, texts};
        const std::vector<Comic>& previews = data->previews.at(series->id);
        // Cell n shows the series with its first n previews, so cell 0 has the generated cover and
        // cell 3 the full stack; cell 4 holds a plain comic card for comparison.
        for (std::size_t n = 0; n <= 3; ++n) {
          ImGui::SetCursorScreenPos(cell_of(n));
          (void)series_card(resources, *series, std::span(previews).first(n),
                            data->member_counts.at(series->id), palette);
        }
        ImGui::SetCursorScreenPos(cell_of(4));
        (void)comic_card(resources, previews.back(), palette);
      },
      options);
  const theme::ThemePalette& palette = testing::palette_of(theme);
  ASSERT_TRUE(host.run([&] {
    // The draw callback writes `series` and `data`, so the test body reads them through on_ui, and
    // it keeps a copy of the previews to work with.
    ASSERT_TRUE(host.on_ui([&] { return series != nullptr; })) << "no series with three previews";
    const std::vector<Comic> previews = host.on_ui([&] { return data->previews.at(series->id); });
    // Same order of choice as the card: thumbnail before cover. One of the two paths must be set,
    // since the result is dereferenced.
    const auto picture = [](const Comic& comic) {
      return *(comic.thumbnail_path ? comic.thumbnail_path : comic.cover_path);
    };
    host.move_to({880, 290});
    // The front layer is the last preview shown: the only one with one preview, the third with
    // three.
    ASSERT_TRUE(testing::wait_until([&] {
      return host.wait_frames(1) &&
             host.pixel_near(at(1, 70, 90), centre_of(picture(previews[0]))) &&
             host.pixel_near(at(3, 70, 90), centre_of(picture(previews[2])));
    }));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("series-cards-" + theme);
    EXPECT_TRUE(host.pixel_near(at(2, 70, 90), centre_of(picture(previews[1]))));
    // Nothing beside a lone cover; with three, the back layer 7 points out on the left and the
    // middle one on the right, each showing its own picture.
    const auto shows = [&](std::size_t card, float x, const Comic& comic) {
      const std::array<Color32, 2> colours = colours_of(picture(comic));
      int hits = 0;
      for (float y = 60; y <= 120; y += 4) {
        const ImVec2 point = at(card, x, y);
        hits += host.pixel_near(point, colours[0]) || host.pixel_near(point, colours[1]) ? 1 : 0;
      }
      return hits;
    };
    EXPECT_GT(shows(3, -4, previews[0]), 8);
    EXPECT_GT(shows(3, 143.5F, previews[1]), 8);
    // Card 1 has a lone preview and card 4 is the comic card: 4 points to the left and 3.5 to the
    // right of both, the page background must show.
    for (float x : {-4.0F, 143.5F}) {
      EXPECT_TRUE(host.pixel_near(at(1, x, 90), palette.background)) << x;
      EXPECT_TRUE(host.pixel_near(at(4, x, 90), palette.background)) << x;
    }
    // With two previews the first is the middle layer: out on the right only.
    EXPECT_GT(shows(2, 143.5F, previews[0]), 8);
    EXPECT_TRUE(host.pixel_near(at(2, -4, 90), palette.background));
    // The badges: "系列" on colour 12 at the top right, the count on black at the bottom right.
    EXPECT_TRUE(host.pixel_near(at(0, 132, 8), palette.accent_mid, 3));
    EXPECT_TRUE(host.log().find_text("系列") != nullptr);
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, SeriesCardsOnXvfb, ::testing::Values("dark", "light"));

// One look of the menu test: theme and language vary together, so two runs cover both themes and
// both languages.
struct MenuCase {
  const char* theme;
  const char* language;
};

class CardMenuOnXvfb : public ::testing::TestWithParam<MenuCase> {};

// 48 comic cards of a generated library with their menus, in a window that shows them all.
TEST_P(CardMenuOnXvfb, OpensAtThePointerReadsOnlyItsSourceAndDeliversTheChoice) {
  const MenuCase param = GetParam();
  // Twelve columns make four rows. The last column ends at 8 + 11 * 156 + 140 = 1864, inside the
  // 1880 wide window, which leaves a free edge to click on.
  constexpr std::size_t kCards = 48;
  constexpr std::size_t kMenuColumns = 12;
  const auto menu_cell = [](std::size_t index) {
    return ImVec2{8 + static_cast<float>(index % kMenuColumns) * (kCardWidth + 16),
                  8 + static_cast<float>(index / kMenuColumns) * (kCardHeight + 16)};
  };
  platform::testing::TempDir folder;
  auto library = fixtures::library::make_library(
      {.folder = folder.path(), .comics = 200, .series = 10, .pictures = 30, .seed = 23});
  ASSERT_TRUE(library.has_value()) << library.error();
  const PageHostOptions options = over_library(*library, {1880, 940}, param.theme, param.language);
  // Read before the frames are counted.
  std::vector<Comic> cards;
  std::optional<std::size_t> local;
  std::optional<std::size_t> single;
  textures::TextureCache covers;
  CoverKeys cover_keys;
  CardTexts texts;
  // One slot passed to all the cards, so at most one menu is held at a time.
  std::optional<widgets::PopupMenu> card_menu;
  std::vector<std::string> clicked;
  PageHost host(
      [&](shell::Frame& frame, const auto& app_state, const auto&,
          const theme::ThemePalette& palette) {
        covers.advance_frame();
        CardResources resources{covers, frame.textures(), cover_keys, texts};
        const CardMenuPlace menu{frame.gui(), app_state.get(), ComicSection::kAllComics, card_menu};
        for (std::size_t i = 0; i < cards.size(); ++i) {
          ImGui::SetCursorScreenPos(menu_cell(i));
          if (auto id = comic_card_menu(resources, menu, cards[i], palette)) clicked.push_back(*id);
        }
      },
      options);
  {
    std::vector<Comic> all = host.app_state()->comic_repo().get_all();
    // With fewer comics, resize() would pad the list with blank ones.
    ASSERT_GE(all.size(), kCards);
    all.resize(kCards);
    cards = std::move(all);
    const auto& sources = host.app_state()->source_service()->source_repo();
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const auto source = sources.get_by_id(cards[i].source_id);
      ASSERT_TRUE(source.has_value());
      if (source->source_type == domain::entities::SourceType::Local && !local) local = i;
      if (source->source_type == domain::entities::SourceType::Single && !single) single = i;
    }
    ASSERT_TRUE(local && single) << "the first cards hold a local and a single-file comic";
  }
  const auto statements = [&] {
    return persistence::testing::StatementCounter::statements_on(host.database_path());
  };
  // What reading one source row costs.
  const std::uint64_t before_read = statements();
  (void)host.app_state()->source_service()->source_repo().get_by_id(cards[0].source_id);
  const std::uint64_t source_read = statements() - before_read;
  // A cost of zero would let the later comparisons hold even if opening a menu read nothing.
  ASSERT_GT(source_read, 0U);
  // Texts of the menu entries in the order they were logged; an empty list means no menu is open.
  const auto menu_labels = [&] {
    std::vector<std::string> labels;
    for (const widgets::LoggedItem& item : host.log().items) {
      if (item.kind == widgets::ItemKind::kMenuEntry) labels.push_back(item.text);
    }
    return labels;
  };
  ASSERT_TRUE(host.run([&] {
    const auto label = [&](std::string_view key) {
      return host.on_ui([&] { return std::string(texts::ui_text(key).view()); });
    };
    const std::string add = label("context_menu.add_to_favorites");
    const std::string remove = label("context_menu.remove_from_favorites");
    const std::string delete_comic = label("context_menu.delete_comic");
    const std::string remove_from_library = label("context_menu.remove_from_library");
    const auto favourite_label = [&](std::size_t index) {
      return cards[index].is_favorite ? remove : add;
    };
    // The baseline is taken once loading has settled; a hundred frames later the total must not
    // have moved.
    ASSERT_TRUE(host.wait_idle());
    const std::uint64_t idle = statements();
    ASSERT_TRUE(host.wait_frames(100));
    EXPECT_EQ(statements(), idle) << "drawing the cards read the library";

    // Input reaches a loaded machine's window late: each step waits for what it must show.
    const auto shows_menu = [&](const std::vector<std::string>& labels) {
      return host.wait_until([&] { return menu_labels() == labels; });
    };
    const std::vector<std::string> single_menu{favourite_label(*single), remove_from_library};
    const std::vector<std::string> local_menu{favourite_label(*local), delete_comic};

    // A secondary click opens the menu at the pointer, after one source read.
    const ImVec2 pointer = {menu_cell(*single).x + 70, menu_cell(*single).y + 90};
    host.secondary_click(pointer);
    ASSERT_TRUE(shows_menu(single_menu));
    EXPECT_EQ(statements(), idle + source_read);
    const auto first = host.find(widgets::ItemKind::kMenuEntry, favourite_label(*single));
    ASSERT_TRUE(first.has_value());
    EXPECT_NEAR(first->rect.Min.x, pointer.x, 16);
    EXPECT_NEAR(first->rect.Min.y, pointer.y, 16);
    ASSERT_TRUE(host.wait_idle());
    host.screenshot(std::string("card-menu-") + param.theme);
    ASSERT_TRUE(host.wait_frames(100));
    EXPECT_EQ(statements(), idle + source_read) << "an open menu read the library again";

    // Escape, or a click outside, closes it with no choice and no card clicked.
    host.key(testing::Key::kEscape);
    EXPECT_TRUE(shows_menu({}));
    host.secondary_click(pointer);
    ASSERT_TRUE(shows_menu(single_menu));
    // x = 1872 is right of the last column's edge at 1864, so this click meets no card.
    host.click({1872, 930});
    EXPECT_TRUE(shows_menu({}));

    // One menu at a time: a secondary click elsewhere closes the open one, the next opens
    // another.
    host.secondary_click(pointer);
    ASSERT_TRUE(shows_menu(single_menu));
    const ImVec2 other = {menu_cell(*local).x + 70, menu_cell(*local).y + 90};
    host.secondary_click(other);
    EXPECT_TRUE(shows_menu({}));
    host.secondary_click(other);
    ASSERT_TRUE(shows_menu(local_menu));
    ASSERT_TRUE(host.click(widgets::ItemKind::kMenuEntry, favourite_label(*local)));
    EXPECT_TRUE(shows_menu({}));
    ASSERT_TRUE(host.wait_until(
        [&] { return host.on_ui([&] { return !host.page_view()->card_actions().empty(); }); }));
    const std::string local_id = cards[*local].id;
    host.on_ui([&] {
      // What arrives is the comic's id with the action's name, not the label that was clicked.
      EXPECT_EQ(host.page_view()->card_actions(),
                (std::vector<std::pair<std::string, std::string>>{{local_id, "favorite"}}));
      EXPECT_TRUE(clicked.empty()) << "a click on the menu or outside it clicked a card";
      EXPECT_FALSE(card_menu.has_value() && card_menu->is_open());
    });
    // Four menus were opened: three at `pointer` and one at `other`. The click that only closed a
    // menu and the choice itself must have run no statement.
    EXPECT_EQ(statements(), idle + 4 * source_read) << "one source read per menu opened";
  }));
}

INSTANTIATE_TEST_SUITE_P(Looks, CardMenuOnXvfb,
                         ::testing::Values(MenuCase{"dark", "en"}, MenuCase{"light", "zh-CN"}));

// The real library window: a thumbnail written anew under its path shows once the library is
// read again, and not before.
TEST(CoverOnXvfb, ARewrittenThumbnailShowsAfterTheLibraryIsReadAgain) {
  platform::testing::TempDir folder;
  auto library = fixtures::library::make_library(
      {.folder = folder.path(), .comics = 8, .series = 0, .pictures = 12, .seed = 29});
  ASSERT_TRUE(library.has_value()) << library.error();
  PageHostOptions options = over_library(*library, {1100, 900});
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  PageHost host({}, options);
  // A comic of a name of its own whose thumbnail is there, and another picture.
  std::vector<Comic> comics = host.app_state()->comic_repo().get_all();
  // The card is found later by its painted title, so the name must occur once; with a second comic
  // of that name the wrong card could be measured.
  const auto unique_with_thumbnail =
      std::find_if(comics.begin(), comics.end(), [&](const Comic& c) {
        return c.thumbnail_path && std::filesystem::exists(*c.thumbnail_path) &&
               std::count_if(comics.begin(), comics.end(),
                             [&](const Comic& o) { return o.name == c.name; }) == 1;
      });
  ASSERT_NE(unique_with_thumbnail, comics.end());
  const Comic comic = *unique_with_thumbnail;
  const Color32 before = centre_of(*comic.thumbnail_path);
  std::string other;
  for (const auto& entry : std::filesystem::directory_iterator(library->picture_dir)) {
    // The channel differences are summed: (100, 100, 100) against (110, 110, 110) gives 30 and is
    // passed over, one step more is taken. Without a clear difference one pixel could not tell the
    // old picture from the new one.
    const Color32 colour = centre_of(entry.path().string());
    if (std::abs(colour.r - before.r) + std::abs(colour.g - before.g) +
            std::abs(colour.b - before.b) >
        30) {
      other = entry.path().string();
      break;
    }
  }
  ASSERT_FALSE(other.empty());
  const Color32 after = centre_of(other);

  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] {
      dynamic_cast<LibraryView&>(*host.app().library()).select_page(LibraryPage::kAllComics);
    });
    // The card's cover centre, from where its title was painted once All Comics came.
    std::optional<ImVec2> centre;
    // While the query runs, the log may still hold titles from before it, so nothing is measured
    // until it ends.
    ASSERT_TRUE(host.wait_until([&] {
      const auto querying = [&] {
        return dynamic_cast<LibraryView&>(*host.app().library()).comic_grid.querying();
      };
      if (host.on_ui(querying)) return false;
      const auto title = host.log().find_text(comic.name);
      // A title that starts at y = 191 in its card puts this point at 191 - 101 = 90, half the
      // cover's height of 180.
      if (title) centre = ImVec2{title->rect.GetCenter().x, title->rect.Min.y - 101};
      return centre && host.pixel_near(*centre, before);
    }));
    // Another picture under the same path (a new file, as the thumbnail links to a shared one).
    std::filesystem::remove(*comic.thumbnail_path);
    // copy_file without options fails if the target exists, so the old thumbnail has to be removed
    // first.
    std::filesystem::copy_file(other, *comic.thumbnail_path);
    ASSERT_TRUE(host.wait_frames(10));
    EXPECT_TRUE(host.pixel_near(*centre, before)) << "the library was not read again";
    // Raising the generation makes the page read the library again, which is when the changed file
    // is noticed.
    host.on_ui([&] { ++host.app().library()->refresh_generation; });
    EXPECT_TRUE(host.wait_until([&] { return host.pixel_near(*centre, after); }));
  }));
}

}  // namespace
}  // namespace tolvane::ui::library
