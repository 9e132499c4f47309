#include "ui/library/comic_grid.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using domain::entities::Series;

std::vector<Comic> section_comics(const core::state::AppState& app_state, ComicSection section) {
  switch (section) {
    case ComicSection::kContinueReading:
      return app_state.comic_repo().get_recent(kRecentLimit);
    case ComicSection::kAllComics:
      return app_state.comic_repo().get_all();
    case ComicSection::kFavorites:
      return app_state.comic_repo().get_favorites();
  }
  return {};
}

bool has_cover_image(const Comic& comic) {
  return comic.thumbnail_path.has_value() || comic.cover_path.has_value();
}

}  // namespace

GridGeometry GridGeometry::of(float width) {
  const float cell = kCardWidth + kGridMinGap;
  const auto columns =
      static_cast<std::size_t>(std::max(1.0F, std::floor((width + kGridMinGap) / cell)));
  const auto count = static_cast<float>(columns);
  const float gap =
      std::max(kGridMinGap, (width - kGridMinGap * (count - 1)) / count - kCardWidth + kGridMinGap);
  return {columns, gap};
}

std::shared_ptr<const ComicGridData> build_grid_data(const core::state::AppState& app_state,
                                                     const GridKey& key) {
  auto data = std::make_shared<ComicGridData>();
  const persistence::repositories::SeriesRepository& series_repo = *app_state.series_repo();
  std::vector<Series> all_series = series_repo.get_all();
  data->comics = section_comics(app_state, key.section);

  if (key.open_series) {
    const std::vector<std::string> ids = series_repo.get_comic_ids(*key.open_series);
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    std::erase_if(data->comics, [&](const Comic& comic) { return !wanted.contains(comic.id); });
    const auto open = std::find_if(all_series.begin(), all_series.end(),
                                   [&](const Series& series) { return series.id == *key.open_series; });
    if (open != all_series.end()) data->series_title = open->name;
  } else if (key.section == ComicSection::kAllComics) {
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < data->comics.size(); ++i) position.emplace(data->comics[i].id, i);
    for (const Series& series : all_series) {
      const std::vector<std::string> ids = series_repo.get_comic_ids(series.id);
      data->member_counts[series.id] = ids.size();
      std::vector<Comic>& previews = data->previews[series.id];
      for (const std::string& id : ids) {
        data->members.insert(id);
        const auto found = position.find(id);
        if (previews.size() < kSeriesPreviews && found != position.end() &&
            has_cover_image(data->comics[found->second])) {
          previews.push_back(data->comics[found->second]);
        }
      }
    }
    data->show_series = true;
    data->series = std::move(all_series);
  }

  data->is_empty = data->comics.empty() && data->series.empty();
  for (std::size_t i = 0; i < data->series.size(); ++i) {
    data->items.push_back({GridItemKind::kSeries, i});
  }
  for (std::size_t i = 0; i < data->comics.size(); ++i) {
    if (data->show_series && data->members.contains(data->comics[i].id)) continue;
    data->items.push_back({GridItemKind::kComic, i});
  }
  return data;
}

const std::shared_ptr<const ComicGridData>& ComicGrid::data_for(
    const core::state::AppState& app_state, const GridKey& key) {
  if (!key_ || *key_ != key || !data_) {
    data_ = build_grid_data(app_state, key);
    key_ = key;
    cover_keys.reset();
  }
  return data_;
}

}  // namespace tolvane::ui::library
