#pragma once

// The comic grid's data and layout: which comics and series a section shows, cut into rows of
// as many cards as the width holds. The data is read from the library only when its key (open
// series, refresh generation, section, page) changes, on the runtime's blocking pool, and shared
// by handle; a new width only changes the arithmetic of the rows.
//
// `build_grid_data` and `GridGeometry` are plain code (any thread; the build blocks on the
// database). `ComicGrid` is the grid's state in the library view: UI thread only; its query task
// shares nothing with it but the answer channel.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state/app_state.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/series.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/cards.hpp"
#include "ui/library/library_page.hpp"
#include "ui/scrolling/scroll_state.hpp"

namespace tolvane::ui::library {

inline constexpr float kGridMinGap = 16;
inline constexpr float kGridRowGap = 16;
// Continue Reading lists at most this many comics, the most recently read first.
inline constexpr std::uint32_t kRecentLimit = 50;
// A series card stacks at most this many member covers.
inline constexpr std::size_t kSeriesPreviews = 3;

// How many cards a row of `width` holds and the gap between them.
struct GridGeometry {
  std::size_t columns = 1;
  float gap = kGridMinGap;

  [[nodiscard]] static GridGeometry of(float width);
};

// What the data was read for.
struct GridKey {
  std::optional<std::string> open_series;
  std::uint64_t refresh_generation = 0;
  ComicSection section = ComicSection::kContinueReading;
  LibraryPage page = LibraryPage::kContinueReading;

  friend bool operator==(const GridKey&, const GridKey&) = default;
};

enum class GridItemKind : std::uint8_t { kSeries, kComic };

// One cell: an index into the data's series or comics.
struct GridItem {
  GridItemKind kind = GridItemKind::kComic;
  std::size_t index = 0;

  friend bool operator==(const GridItem&, const GridItem&) = default;
};

struct ComicGridData {
  // The open series' name, or none for the section's own title.
  std::optional<std::string> series_title;
  std::vector<domain::entities::Comic> comics;
  // Only while series are folded (All Comics, no series open).
  std::vector<domain::entities::Series> series;
  // Per series id: its first members (in series order) that are listed and have a cover image.
  std::map<std::string, std::vector<domain::entities::Comic>> previews;
  std::map<std::string, std::size_t> member_counts;
  // Every comic id in any series.
  std::set<std::string> members;
  bool show_series = false;
  bool is_empty = true;
  // The cells in order: every series, then the comics of no series; every comic when series
  // are not folded. Row r holds items r × columns up to r × columns + columns − 1.
  std::vector<GridItem> items;
};

// Reads the data of `key` through the container's repositories (failed reads give empty lists).
[[nodiscard]] std::shared_ptr<const ComicGridData> build_grid_data(
    const core::state::AppState& app_state, const GridKey& key);

// How the grid reads its data; `build_grid_data` unless a test holds it back.
using GridQuery = std::function<std::shared_ptr<const ComicGridData>(
    const core::state::AppState& app_state, const GridKey& key)>;

// A query's answer: the data of `key`, and the keys of `cover_paths` read after it.
struct GridAnswer {
  GridKey key;
  std::shared_ptr<const ComicGridData> data;
  CoverKeys cover_keys;
};

// Runs `query` for `key` on the blocking pool, reads the keys of `cover_paths` there too, sends
// the answer and asks for a frame. A query that throws is logged and answers with empty data, so
// that the grid does not wait on it.
[[nodiscard]] platform::runtime::Task<void> grid_query_task(
    std::shared_ptr<core::state::AppState> app_state, GridKey key, GridQuery query,
    platform::runtime::ChannelSender<GridAnswer> answers, std::function<void()> request_repaint,
    std::vector<std::string> cover_paths = {});

// The grid's state kept by the library view between frames. At most one query runs at a time;
// its answer is taken when it is still the wanted key's, else dropped and the newest key asked.
class ComicGrid {
 public:
  explicit ComicGrid(GridQuery query = build_grid_data);

  // Once per frame of a grid page, with the key of what the page shows: takes the answers that
  // came, and starts a query when the data taken is not `key`'s and none runs. The data to draw:
  // the last data taken when it is `key`'s or differs only in refresh generation (it stays
  // drawn until the answer comes), else none. With new data the cover keys are read afresh: the
  // query reads those of the covers in `items_in_view` of the data it replaces, the cards the
  // rest when they first draw; the cards' texts are kept for the titles shown again.
  // Without a container or runtime nothing is read.
  [[nodiscard]] std::shared_ptr<const ComicGridData> data_for(
      const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime, const GridKey& key,
      const std::function<void()>& request_repaint);

  // Whether a query is running.
  [[nodiscard]] bool querying() const noexcept { return querying_; }

  CoverKeys cover_keys;
  CardTexts card_texts;
  scrolling::ScrollState scroll;
  // The items the last frame laid out, [first, end) of the data's items; the page sets it.
  std::pair<std::size_t, std::size_t> items_in_view{0, 0};
  // The item whose card had the keyboard focus in the last frame; the page sets it.
  std::optional<std::size_t> focused_item;

 private:
  using AnswerChannel = std::pair<platform::runtime::ChannelSender<GridAnswer>,
                                  platform::runtime::ChannelReceiver<GridAnswer>>;
  ComicGrid(GridQuery query, AnswerChannel answers);
  // The cover images of `items_in_view` in the data shown.
  [[nodiscard]] std::vector<std::string> cover_paths_in_view() const;

  GridQuery query_;
  platform::runtime::ChannelSender<GridAnswer> answers_tx_;
  platform::runtime::ChannelReceiver<GridAnswer> answers_rx_;
  bool querying_ = false;
  std::optional<GridKey> key_;
  std::shared_ptr<const ComicGridData> data_;
};

}  // namespace tolvane::ui::library
