/*
 * Reads the rows of one grid page off the UI thread and hands the finished cells to the frames
 * that draw them. ComicGrid::data_for first drains the answer channel, then starts grid_query_task
 * if the wanted key is still unanswered. The task runs the query and after it the cover key reads
 * on the blocking pool, sends both back and asks for a repaint. The task never touches the grid's
 * fields, so they need no lock.
 */
#include "ui/library/comic_grid.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/logging/log.hpp"

namespace tolvane::ui::library {
namespace {

using domain::entities::Comic;
using domain::entities::Series;

constexpr std::string_view kLogTarget = "tolvane_ui::library";

// What the grid differs in when only its refresh generation moved on.
bool same_view(const GridKey& a, const GridKey& b) {
  return a.open_series == b.open_series && a.section == b.section && a.page == b.page;
}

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

// Tells only that a path is set, not that the file exists.
bool has_cover_image(const Comic& comic) {
  return comic.thumbnail_path.has_value() || comic.cover_path.has_value();
}

// Data let go of: its last handle is dropped on the blocking pool, since freeing the rows of a
// large library takes milliseconds that the frame cannot spare. Without a pool it goes here.
void release_off_frame(platform::runtime::Runtime* runtime,
                       std::shared_ptr<const ComicGridData> data) {
  if (!data || runtime == nullptr) return;
  (void)runtime->submit_blocking([data = std::move(data)]() mutable { data.reset(); });
}

}  // namespace

// N cards need only N − 1 gaps, hence the one gap added to the width before dividing by 156. For
// 800 points that gives floor(816 ÷ 156) = 5 columns and a gap of (800 − 64) ÷ 5 − 140 + 16 =
// 23.2, so five cards and four gaps take 792.8. A width below one card still gets one column,
// which keeps the divisor above zero, and the minimum gap.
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

  // An open series shows only those members that the section lists too, in the section's order and
  // not the series' own.
  if (key.open_series) {
    const std::vector<std::string> ids = series_repo.get_comic_ids(*key.open_series);
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    std::erase_if(data->comics, [&](const Comic& comic) { return !wanted.contains(comic.id); });
    const auto open = std::find_if(all_series.begin(), all_series.end(),
                                   [&](const Series& series) { return series.id == *key.open_series; });
    if (open != all_series.end()) data->series_title = open->name;
  } else if (key.section == ComicSection::kAllComics) {
    // The keys are views into the ids of data->comics, so that vector must not change while this
    // map is in use.
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < data->comics.size(); ++i) position.emplace(data->comics[i].id, i);
    const std::unordered_map<std::string, std::vector<std::string>> memberships =
        series_repo.get_memberships();
    static const std::vector<std::string> kNoMembers;
    for (const Series& series : all_series) {
      const auto listed = memberships.find(series.id);
      const std::vector<std::string>& ids =
          listed == memberships.end() ? kNoMembers : listed->second;
      // Counts every listed id, even those without a row or a cover: a series of 5 ids of which 2
      // have covers shows 5 and stacks 2.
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
    // Only ids of the series read above are in members, so each comic skipped here is represented
    // by a series card.
    if (data->show_series && data->members.contains(data->comics[i].id)) continue;
    data->items.push_back({GridItemKind::kComic, i});
  }
  return data;
}

platform::runtime::Task<void> grid_query_task(
    std::shared_ptr<core::state::AppState> app_state, GridKey key, GridQuery query,
    platform::runtime::ChannelSender<GridAnswer> answers, std::function<void()> request_repaint,
    std::vector<std::string> cover_paths) {
  // Capturing by reference is sound because the parameters live in the coroutine's frame, which
  // outlasts the awaited job. For the same reason the key may be moved away only after the job is
  // done.
  auto job = [&app_state, &key, &query] { return query(*app_state, key); };
  auto built = co_await platform::runtime::spawn_blocking(std::move(job));
  std::shared_ptr<const ComicGridData> data;
  if (built) {
    data = std::move(*built);
  } else {
    platform::logging::log_warn(kLogTarget, "Comic grid query panicked: {}", built.error().message);
  }
  // Covers both a failed query and one that returned null. The empty data counts as the answer to
  // its key, so the grid does not ask again until the key changes.
  if (!data) data = std::make_shared<const ComicGridData>();
  // Two file reads a cover: done here, the frame taking the answer in would stall on them.
  auto read_keys = [&cover_paths] {
    CoverKeys keys;
    for (const std::string& path : cover_paths) (void)keys.key_of(path);
    return keys;
  };
  auto keys = co_await platform::runtime::spawn_blocking(std::move(read_keys));
  (void)answers.send({std::move(key), std::move(data), keys ? std::move(*keys) : CoverKeys{}});
  // Comes after the send, so that the frame it asks for can find the answer.
  if (request_repaint) request_repaint();
}

ComicGrid::ComicGrid(GridQuery query)
    : ComicGrid(std::move(query), platform::runtime::make_channel<GridAnswer>()) {}

// Exists so that both ends come from a single make_channel call; the sender is kept to be copied
// into each task.
ComicGrid::ComicGrid(GridQuery query, AnswerChannel answers)
    : query_(std::move(query)),
      answers_tx_(std::move(answers.first)),
      answers_rx_(std::move(answers.second)) {}

std::shared_ptr<const ComicGridData> ComicGrid::data_for(
    const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime, const GridKey& key,
    const std::function<void()>& request_repaint) {
  // Any answer ends the running query, even one that is then dropped. If the page moves from A to
  // B while A is being read, A's answer is let go here and the query for B starts further down in
  // the same call.
  while (std::optional<GridAnswer> answer = answers_rx_.try_recv()) {
    querying_ = false;
    // An answer to a key no longer wanted is never drawn.
    if (answer->key != key) {
      release_off_frame(runtime.get(), std::move(answer->data));
      continue;
    }
    key_ = std::move(answer->key);
    release_off_frame(runtime.get(), std::exchange(data_, std::move(answer->data)));
    cover_keys = std::move(answer->cover_keys);
    card_texts.renew();
  }
  if (key_ != key && !querying_ && app_state && runtime) {
    querying_ = true;
    // Only a re-read of what is shown keeps the covers in view.
    std::vector<std::string> paths;
    // For another view the items in view say nothing about what will be drawn, so no paths are
    // sent and the cards read their keys themselves.
    if (key_ && same_view(*key_, key)) paths = cover_paths_in_view();
    (void)runtime->spawn(grid_query_task(app_state, key, query_, answers_tx_, request_repaint,
                                         std::move(paths)));
  }
  // After a move to another view the old data stays held but is not returned, so the caller gets
  // null until the new answer arrives.
  if (key_ && (*key_ == key || same_view(*key_, key))) return data_;
  return nullptr;
}

std::vector<std::string> ComicGrid::cover_paths_in_view() const {
  std::vector<std::string> paths;
  if (!data_) return paths;
  const auto add = [&paths](const Comic& comic) {
    if (const std::optional<std::string>& path = cover_path_of(comic)) paths.push_back(*path);
  };
  // The range was set by an earlier layout, so its end is clamped to the items there are now; a
  // start beyond that yields no paths.
  const std::size_t end = std::min(items_in_view.second, data_->items.size());
  for (std::size_t i = items_in_view.first; i < end; ++i) {
    const GridItem& item = data_->items[i];
    if (item.kind == GridItemKind::kComic && item.index < data_->comics.size()) {
      add(data_->comics[item.index]);
    } else if (item.kind == GridItemKind::kSeries && item.index < data_->series.size()) {
      if (auto found = data_->previews.find(data_->series[item.index].id);
          found != data_->previews.end()) {
        for (const Comic& comic : found->second) add(comic);
      }
    }
  }
  return paths;
}

}  // namespace tolvane::ui::library
