#include "ui/library/comic_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "core/testing/app_state_test_home.hpp"
#include "library_fixture.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;

TEST(GridGeometry, ColumnsAndGapsFollowTheWidth) {
  const struct {
    float width;
    std::size_t columns;
    float gap;
  } cases[] = {{100, 1, 16}, {140, 1, 16}, {296, 2, 16}, {1000, 6, 29.333F}, {1200, 7, 33.714F}};
  for (const auto& c : cases) {
    const GridGeometry geometry = GridGeometry::of(c.width);
    EXPECT_EQ(geometry.columns, c.columns) << c.width;
    EXPECT_NEAR(geometry.gap, c.gap, 0.01) << c.width;
  }
}

class GridData : public ::testing::Test {
 protected:
  void SetUp() override {
    auto library = fixtures::library::make_library(
        {.folder = home_.home() / "generated", .comics = 500, .series = 25, .pictures = 12,
         .seed = 5});
    ASSERT_TRUE(library.has_value()) << library.error();
    persistence::settings::Settings settings = home_.default_settings();
    settings.paths.database = library->database_path;
    app_state_ = home_.app_state(settings);
  }

  [[nodiscard]] std::shared_ptr<const ComicGridData> data(
      ComicSection section, std::optional<std::string> open_series = std::nullopt) const {
    return build_grid_data(*app_state_, {std::move(open_series), 0, section,
                                         static_cast<LibraryPage>(section)});
  }

  core::testing::AppStateTestHome home_;
  std::shared_ptr<core::state::AppState> app_state_;
};

TEST_F(GridData, AllComicsFoldsSeriesFirstAndListsMembersOnlyInThem) {
  const auto all = data(ComicSection::kAllComics);
  const auto series = app_state_->series_repo()->get_all();
  ASSERT_EQ(all->series, series);
  ASSERT_TRUE(all->show_series);
  ASSERT_FALSE(all->is_empty);
  std::size_t loose = 0;
  for (std::size_t i = 0; i < all->items.size(); ++i) {
    const GridItem& item = all->items[i];
    if (i < series.size()) {
      EXPECT_EQ(item, (GridItem{GridItemKind::kSeries, i}));
      continue;
    }
    ASSERT_EQ(item.kind, GridItemKind::kComic);
    EXPECT_FALSE(all->members.contains(all->comics[item.index].id));
    ++loose;
  }
  EXPECT_EQ(loose + all->members.size(), all->comics.size());
  for (const auto& one : series) {
    const std::vector<std::string> ids = app_state_->series_repo()->get_comic_ids(one.id);
    EXPECT_EQ(all->member_counts.at(one.id), ids.size());
    const std::vector<Comic>& previews = all->previews.at(one.id);
    EXPECT_LE(previews.size(), kSeriesPreviews);
    // The first members with a cover image, in series order.
    std::vector<std::string> expected;
    for (const std::string& id : ids) {
      const auto comic = app_state_->comic_repo().get_by_id(id);
      if (expected.size() < kSeriesPreviews && comic && (comic->thumbnail_path || comic->cover_path)) {
        expected.push_back(id);
      }
    }
    std::vector<std::string> got;
    for (const Comic& comic : previews) got.push_back(comic.id);
    EXPECT_EQ(got, expected) << one.name;
  }
}

TEST_F(GridData, ContinueReadingAndFavoritesNeverFoldSeries) {
  const auto recent = data(ComicSection::kContinueReading);
  ASSERT_EQ(recent->comics.size(), kRecentLimit);
  EXPECT_TRUE(std::is_sorted(recent->comics.begin(), recent->comics.end(),
                             [](const Comic& a, const Comic& b) {
                               return a.last_read_time > b.last_read_time;
                             }));
  const auto favourites = data(ComicSection::kFavorites);
  ASSERT_FALSE(favourites->comics.empty());
  for (const auto& section : {recent, favourites}) {
    EXPECT_FALSE(section->show_series);
    EXPECT_TRUE(section->series.empty());
    EXPECT_EQ(section->items.size(), section->comics.size());
  }
  for (const Comic& comic : favourites->comics) EXPECT_TRUE(comic.is_favorite);
}

TEST_F(GridData, AnOpenSeriesListsItsMembersUnderItsNameOrNothingWhenGone) {
  const auto series = app_state_->series_repo()->get_all();
  const auto& largest = *std::max_element(series.begin(), series.end(), [&](auto& a, auto& b) {
    return app_state_->series_repo()->get_comic_ids(a.id).size() <
           app_state_->series_repo()->get_comic_ids(b.id).size();
  });
  const auto ids = app_state_->series_repo()->get_comic_ids(largest.id);
  const auto open = data(ComicSection::kAllComics, largest.id);
  EXPECT_EQ(open->series_title, largest.name);
  EXPECT_FALSE(open->show_series);
  ASSERT_EQ(open->comics.size(), ids.size());
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  for (const Comic& comic : open->comics) EXPECT_TRUE(wanted.contains(comic.id));

  const auto gone = data(ComicSection::kAllComics, "no-such-series");
  EXPECT_FALSE(gone->series_title.has_value());
  EXPECT_TRUE(gone->is_empty);
}

}  // namespace
}  // namespace tolvane::ui::library
