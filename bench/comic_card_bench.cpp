// UI-thread cost of a frame of 48 comic cards (8 × 6, covers loaded, progress strips, finished
// badges and titles, some cut) against 48 plain textured quads at the same places in the same
// window, and of 48 series cards of three loaded previews each against the comic cards, from
// NewFrame to Render on an ImGui context without a window.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/library/cards.hpp"
#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace {

namespace library = tolvane::ui::library;
namespace textures = tolvane::ui::textures;
using tolvane::domain::entities::Comic;
using tolvane::ui::testing::ImGuiFrames;
using tolvane::ui::theme::kDarkPalette;

// Eight columns and 48 cards give six rows. The series previews also wrap at kCards, so changing
// it changes both the grid and which comics are stacked.
constexpr int kColumns = 8;
constexpr int kCards = 48;
constexpr float kGap = 16;

// Top left corner of a card, counted row by row. The division and remainder are done on integers
// before the cast: index 13 gives column 5 and row 1. Cards and plain quads both take their places
// from here, which keeps the comparison fair.
ImVec2 cell_of(int index) {
  return {static_cast<float>(index % kColumns) * (library::kCardWidth + kGap),
          static_cast<float>(index / kColumns) * (library::kCardHeight + kGap)};
}

std::vector<Comic> comics() {
  const char* const names[] = {"Night Harbor 3", "星之海 第三卷", "ひかりの森 2",
                               "The Silver Garden of the Iron Lantern and the Winter Tide",
                               "Comet Hollow", "龙城 12"};
  std::vector<Comic> made;
  for (int i = 0; i < kCards; ++i) {
    Comic comic;
    // Padding to twelve digits keeps each id the same length; comic 7 ends in 000000000007. The
    // path is built from the id, so no two cards share a cover.
    comic.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    comic.name = names[i % 6];
    comic.thumbnail_path = fmt::format("/covers/{}.webp", comic.id);
    // Steps through 0 to 10999 so that neighbours differ: comic 4 gets 9244, comic 5 gets 11555 %
    // 11000 = 555.
    comic.read_progress = static_cast<std::uint32_t>((i * 2311) % 11000);
    made.push_back(comic);
  }
  return made;
}

// Members are initialised in the order they are declared, and `previews` copies from `cards`, so
// `cards` must stay above it.
struct Window {
  ImGuiFrames frames{kDarkPalette, {1280, 1400}};
  tolvane::ui::testing::FakeTextureContext context;
  tolvane::ui::testing::FakePlatformWindow platform;
  tolvane::ui::widgets::WidgetResources resources;
  // The loader accepts a request and does nothing with it, so no decoding runs beside the frames;
  // the pixels come from the constructor's uploads.
  textures::TextureCache covers{textures::TextureCache::Clock::now,
                                [](textures::ImageLoadRequest) { return true; }};
  library::CoverKeys cover_keys;
  library::CardTexts texts;
  std::vector<Comic> cards = comics();
  // Series i stacks comics i, i + 1 and i + 2.
  std::vector<tolvane::domain::entities::Series> series = [] {
    std::vector<tolvane::domain::entities::Series> made;
    for (int i = 0; i < kCards; ++i) {
      made.push_back({fmt::format("10000000-0000-4000-8000-{:012}", i),
                      fmt::format("Series {} of the Winter Harbor", i), 0});
    }
    return made;
  }();
  std::vector<std::vector<Comic>> previews = [this] {
    std::vector<std::vector<Comic>> made;
    for (int i = 0; i < kCards; ++i) {
      // The remainder wraps the stack at the end of the list: series 47 shows comics 47, 0 and 1.
      made.push_back({cards[i], cards[(i + 1) % kCards], cards[(i + 2) % kCards]});
    }
    return made;
  }();

  Window() {
    const textures::ColorImage cover{280, 360, std::vector<std::uint8_t>(280 * 360 * 4, 200)};
    for (const Comic& comic : cards) {
      // The key comes from the same path that the draw functions use, so their lookups find these
      // uploads.
      covers.upload(context, cover_keys.key_of(*comic.thumbnail_path), cover);
    }
    // Far outside the 1280 x 1400 area, so that no card is drawn as hovered.
    frames.move_to({5000, 5000});
  }
};

void run_frames(benchmark::State& state, const std::function<void(Window&)>& draw) {
  Window window;
  tolvane::ui::widgets::WidgetScope scope(window.resources, window.context, window.platform);
  // Three frames run before timing starts, so that work done only on first use stays out of the
  // result.
  for (int i = 0; i < 3; ++i) window.frames.frame([&] { draw(window); });
  for (auto _ : state) {
    window.frames.frame([&] { draw(window); });
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  // Taken from the last frame drawn; it shows how much geometry stands behind each benchmark's
  // time.
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

void BM_ComicCardsFrame(benchmark::State& state) {
  run_frames(state, [](Window& window) {
    library::CardResources resources{window.covers, window.context, window.cover_keys,
                                     window.texts};
    for (int i = 0; i < kCards; ++i) {
      ImGui::SetCursorScreenPos(cell_of(i));
      benchmark::DoNotOptimize(library::comic_card(resources, window.cards[i], kDarkPalette));
    }
  });
}
BENCHMARK(BM_ComicCardsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_TexturedQuadsFrame(benchmark::State& state) {
  run_frames(state, [](Window& window) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    for (int i = 0; i < kCards; ++i) {
      const Comic& comic = window.cards[i];
      // The quads pay for the same key and cache lookup as the cards, so the difference is what a
      // card draws and lays out besides. The dereference below relies on Window having uploaded
      // each cover.
      const textures::TextureHandle* texture = window.covers.request(
          window.context, window.cover_keys.key_of(*comic.thumbnail_path),
          *comic.thumbnail_path, library::kCoverMaxPixels);
      const ImVec2 min = cell_of(i);
      draw_list->AddImage(reinterpret_cast<ImTextureID>((*texture)->native_id()), min,
                          {min.x + library::kCardWidth, min.y + library::kCoverHeight});
    }
  });
}
BENCHMARK(BM_TexturedQuadsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_SeriesCardsFrame(benchmark::State& state) {
  run_frames(state, [](Window& window) {
    library::CardResources resources{window.covers, window.context, window.cover_keys,
                                     window.texts};
    for (int i = 0; i < kCards; ++i) {
      ImGui::SetCursorScreenPos(cell_of(i));
      // The count runs from 3 to 7 (series 4 gets 7, series 5 gets 3 again), so it is never below
      // the three previews given.
      benchmark::DoNotOptimize(library::series_card(resources, window.series[i], window.previews[i],
                                                    3 + i % 5, kDarkPalette));
    }
  });
}
BENCHMARK(BM_SeriesCardsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
