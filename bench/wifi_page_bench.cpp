// UI-thread CPU time of a main-window frame of the library window on the Wi-Fi transfer page
// with the service running (the real `LibraryView` in the App, its QR code in view): the page as
// it is, keeping the QR code's texture for the address it was made for, against the same page
// that also encodes the QR code and writes its SVG text every frame, as a page building them
// each frame would, its texture still found by its key (aim: within 1.1x). The two Apps take
// turns pass by pass in one window. Starts an Xvfb of its own (Mesa's llvmpipe) and the upload
// server on 127.0.0.1.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_window.hpp"
#include "domain/entities/source.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/wifi/wifi_qr.hpp"
#include "ui/shell/run_ui.hpp"

namespace {

using namespace tolvane;
using ui::library::LibraryPage;

bench::WindowBenchSetup& setup() {
  return bench::window_bench_setup();
}

// The library view on the Wi-Fi page; with `url`, each frame first builds that address's QR
// code and SVG text as well.
class WifiPageView final : public ui::shell::LibraryView {
 public:
  WifiPageView(std::optional<std::string> url, bool& qr_shown)
      : url_(std::move(url)), qr_shown_(qr_shown) {
    view_.page = LibraryPage::kWifiTransfer;
  }

  void handle_card_action(const std::shared_ptr<core::state::AppState>& app_state,
                          std::string_view comic_id, std::string_view action,
                          const std::shared_ptr<platform::runtime::Runtime>& runtime,
                          ui::shell::Frame& frame) override {
    view_.handle_card_action(app_state, comic_id, action, runtime, frame);
  }
  [[nodiscard]] std::optional<std::string> show(
      ui::shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const ui::theme::ThemePalette& palette) override {
    if (url_) {
      const std::optional<ui::library::wifi::QrSymbol> symbol = ui::library::wifi::encode_qr(*url_);
      if (symbol) {
        std::string svg =
            ui::library::wifi::qr_svg(*symbol, ui::library::wifi::qr_module_pixels(*symbol));
        benchmark::DoNotOptimize(svg.data());
      }
    }
    std::optional<std::string> opened = view_.show(frame, app_state, runtime, palette);
    const auto& qr = view_.wifi_page.qr;
    qr_shown_ = qr && qr->texture;
    return opened;
  }

 private:
  ui::library::LibraryView view_{nullptr};
  std::optional<std::string> url_;
  bool& qr_shown_;
};

void BM_WifiPageFrameBuildingTheQrCodeEveryFrameAgainstKeepingIt(benchmark::State& state) {
  if (!setup().ready) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const std::shared_ptr<core::state::AppState>& app_state = setup().app_state;
  static const std::optional<std::filesystem::path> stored =
      [&]() -> std::optional<std::filesystem::path> {
    const std::filesystem::path inbox = setup().home->home() / "Inbox";
    std::filesystem::create_directories(inbox);
    domain::entities::Source source = domain::entities::Source::create("Inbox", inbox.string());
    source.source_type = domain::entities::SourceType::Local;
    if (!app_state->source_service()->source_repo().add(source)) return std::nullopt;
    return inbox;
  }();
  if (!stored) {
    state.SkipWithError("cannot store the source");
    return;
  }
  const std::filesystem::path& inbox = *stored;
  std::string url;
  {
    auto service = app_state->wifi_transfer().lock();
    if (!service) {
      state.SkipWithError("the Wi-Fi lock is poisoned");
      return;
    }
    auto started = (*service)->start(inbox);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    url = *started;
  }
  std::array<bool, 2> qr_shown{};
  auto ran = ui::shell::run_native(
      {"tolvane-bench", ui::shell::main_window_settings(), nullptr},
      [&](ui::shell::CreationContext& context) {
        ui::fonts::install_fonts(context.gui, false);
        const auto views = [&](std::optional<std::string> rebuilt, bool& shown) {
          ui::shell::ShellViews made;
          made.make_library = [rebuilt, &shown](ui::update::UpdatePrompt*) {
            return std::make_unique<WifiPageView>(rebuilt, shown);
          };
          return made;
        };
        return std::make_unique<bench::TakingTurns>(
            state,
            std::array{bench::bench_app(context, views(std::nullopt, qr_shown[0])),
                       bench::bench_app(context, views(url, qr_shown[1]))},
            [](benchmark::State& measured, double kept, double rebuilt) {
              measured.counters["kept_us"] = kept;
              measured.counters["rebuilt_us"] = rebuilt;
              measured.counters["ratio"] = rebuilt / kept;
            });
      });
  if (auto service = app_state->wifi_transfer().lock()) (*service)->stop();
  if (!ran) {
    state.SkipWithError(ran.error().c_str());
  } else if (!qr_shown[0] || !qr_shown[1]) {
    state.SkipWithError("the page showed no QR code");
  }
}
BENCHMARK(BM_WifiPageFrameBuildingTheQrCodeEveryFrameAgainstKeepingIt)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(4000)
    ->Repetitions(5);

}  // namespace
