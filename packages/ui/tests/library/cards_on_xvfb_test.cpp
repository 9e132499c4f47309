// The comic cards of a generated library in the program's real main window under Xvfb: what a
// person sees of each kind of cover, of the progress and of the pointer over a card.

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/image/decode_image.hpp"
#include "library_fixture.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "platform/files/whole_file.hpp"
#include "ui/library/cards.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using testing::PageHost;
using testing::PageHostOptions;
using theme::Color32;

// The cells of the page: five to a row from (20, 20).
constexpr int kColumns = 5;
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
  auto bytes = platform::files::read_whole_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  if (!bytes) return {};
  auto image = infrastructure::image::decode_image(*bytes);
  EXPECT_TRUE(image.has_value()) << path;
  if (!image) return {};
  const std::size_t channels = infrastructure::image::channel_count(image->format);
  const std::uint8_t* pixel =
      image->pixels.get() + (std::size_t{image->height / 2} * image->width + image->width / 2) * channels;
  return {pixel[0], pixel[1], pixel[2], 255};
}

Color32 placeholder_at(std::string_view name, int x, int y) {
  const textures::ColorImage& image = generate_placeholder_cover(name);
  const std::size_t offset = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[offset], image.rgba[offset + 1], image.rgba[offset + 2], 255};
}

Color32 over(Color32 base, Color32 overlay, int alpha) {
  const auto mix = [alpha](int under, int top) { return under + (top - under) * alpha / 255; };
  return {static_cast<std::uint8_t>(mix(base.r, overlay.r)),
          static_cast<std::uint8_t>(mix(base.g, overlay.g)),
          static_cast<std::uint8_t>(mix(base.b, overlay.b)), 255};
}

struct Shelf {
  std::vector<Comic> cards;
  // Card indices by what they show.
  std::size_t thumbnail = 0, cover_only = 0, both = 0, latin = 0, vertical = 0, missing = 0,
              half_read = 0, finished = 0;
};

// One comic of each kind from the generated library.
Shelf pick_cards(const std::vector<Comic>& comics) {
  const auto first = [&](const std::function<bool(const Comic&)>& wanted) {
    const auto found = std::find_if(comics.begin(), comics.end(), wanted);
    EXPECT_NE(found, comics.end());
    return found != comics.end() ? *found : Comic{};
  };
  const auto thumbnail_exists = [](const Comic& comic) {
    return comic.thumbnail_path && std::filesystem::exists(*comic.thumbnail_path);
  };
  Shelf shelf;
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
  shelf.missing = add(first([&](const Comic& c) { return c.thumbnail_path && !thumbnail_exists(c); }), 0);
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
  std::optional<Shelf> shelf;
  textures::TextureCache covers;
  CoverKeys cover_keys;
  PageHost host(
      [&](shell::Frame& frame, const auto&, const auto&, const theme::ThemePalette& palette) {
        if (!shelf) return;
        covers.advance_frame();
        CardResources resources{covers, frame.textures(), cover_keys};
        for (std::size_t i = 0; i < shelf->cards.size(); ++i) {
          ImGui::SetCursorScreenPos(cell_of(i));
          (void)comic_card(resources, shelf->cards[i], palette);
        }
      },
      options);
  auto library = fixtures::library::make_library(
      {.folder = host.home().home() / "generated", .comics = 300, .series = 20, .pictures = 40,
       .seed = 11});
  ASSERT_TRUE(library.has_value()) << library.error();
  auto database = persistence::database::Database::open(library->database_path);
  ASSERT_TRUE(database.has_value());
  shelf = pick_cards(persistence::repositories::ComicRepository(*database).get_all());
  const theme::ThemePalette& palette =
      theme == "light" ? theme::kLightPalette : theme::kDarkPalette;

  ASSERT_TRUE(host.run([&] {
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

    EXPECT_TRUE(host.pixel_near(at(shelf->thumbnail, 30, 178), centre_of(
        *shelf->cards[shelf->thumbnail].thumbnail_path)));
    EXPECT_TRUE(host.pixel_near(at(shelf->half_read, 30, 178), palette.accent_mid));
    EXPECT_TRUE(host.pixel_near(at(shelf->half_read, 68, 178), palette.accent_mid));
    EXPECT_FALSE(host.pixel_near(at(shelf->half_read, 73, 178), palette.accent_mid));
    EXPECT_TRUE(host.pixel_near(at(shelf->finished, 120, 169), palette.success));
    EXPECT_FALSE(host.pixel_near(at(shelf->thumbnail, 120, 169), palette.success));

    // The pointer over a card lightens its cover, a held button darkens it, both for as long.
    const Color32 thumbnail_colour = centre_of(*shelf->cards[shelf->thumbnail].thumbnail_path);
    const ImVec2 centre = at(shelf->thumbnail, 70, 90);
    host.move_to(centre);
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_TRUE(host.pixel_near(centre, over(thumbnail_colour, {255, 255, 255, 255}, 20)));
    testing::XProbe input;
    XTestFakeButtonEvent(input.display(), 1, True, CurrentTime);
    XFlush(input.display());
    ASSERT_TRUE(host.wait_frames(3));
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

}  // namespace
}  // namespace tolvane::ui::library
