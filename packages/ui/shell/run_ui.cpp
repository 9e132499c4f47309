#include "ui/shell/run_ui.hpp"

#include <utility>

#include "infrastructure/image/decode_image.hpp"
#include "platform/appearance/system_theme_probe.hpp"
#include "platform/logging/log.hpp"
#include "platform/text/path_text.hpp"
#include "ui/library/library_view.hpp"
#include "ui/reader/paper_textures.hpp"
#include "ui/reader/prompt.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/reader_window.hpp"

namespace tolvane::ui::shell {
namespace {

// The runtime lives until the process ends: tasks still pending when the window closes are
// abandoned with the process. The slot is never destroyed, since a runtime shut down during exit
// would wait for its threads. Only the first store counts.
void keep_runtime_alive(std::shared_ptr<platform::runtime::Runtime> runtime) {
  static const auto* const slot = new std::shared_ptr<platform::runtime::Runtime>(std::move(runtime));
  (void)slot;
}

// Every reader registers the paper images, decoded once for all of them: decoded here ahead, the
// first comic opened does not wait for them.
platform::runtime::Task<void> decode_paper_images_ahead() {
  auto decoded = platform::runtime::spawn_blocking([] { static_cast<void>(reader::paper_images()); });
  static_cast<void>(co_await std::move(decoded));
}

// What a run that was killed left unfinished, taken up once per start in the background: the
// hidden files of uploads cut off (in the folders uploads go to), then the covers a scan did not
// make.
platform::runtime::Task<void> resume_left_work(std::shared_ptr<core::state::AppState> state) {
  auto remove_uploads = [state] {
    std::vector<std::filesystem::path> folders;
    for (const domain::entities::Source& source : state->source_service()->source_repo().get_all()) {
      if (source.source_type == domain::entities::SourceType::Local) {
        folders.push_back(platform::text::system_path(source.path));
      }
    }
    auto wifi = state->wifi_transfer().lock();
    if (!wifi) return std::size_t{0};
    return (*wifi)->remove_left_uploads(folders);
  };
  auto removed = co_await platform::runtime::spawn_blocking(std::move(remove_uploads));
  if (removed && *removed > 0) {
    platform::logging::log_info("tolvane_ui::shell::run_ui",
                                "Removed {} unfinished uploads left by an earlier run", *removed);
  }
  (void)co_await state->source_service()->backfill_covers();
}

// The desktop portal's colour scheme, watched from the runner's start.
class PortalThemeSource final : public SystemThemeSource {
 public:
  void watch(const RepaintHandle& repaint) override {
    probe_ = platform::appearance::SystemThemeProbe::start(
        [repaint] { repaint.request_repaint(); });
  }
  [[nodiscard]] std::optional<theme::SystemTheme> current() const override {
    const auto scheme = probe_ ? probe_->current() : std::nullopt;
    if (!scheme) return std::nullopt;
    return *scheme == platform::appearance::ColorScheme::kDark ? theme::SystemTheme::kDark
                                                               : theme::SystemTheme::kLight;
  }

 private:
  std::unique_ptr<platform::appearance::SystemThemeProbe> probe_;
};

std::optional<IconImage> decode_app_icon() {
  const std::string_view png = app_icon_png();
  auto image = infrastructure::image::decode_image(
      {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  if (!image || image->format != infrastructure::image::PixelFormat::kRgba) return std::nullopt;
  IconImage icon{static_cast<int>(image->width), static_cast<int>(image->height), {}};
  const auto bytes = image->bytes();
  icon.rgba.assign(bytes.begin(), bytes.end());
  return icon;
}

}  // namespace

WindowSettings main_window_settings() {
  WindowSettings settings;
  settings.title = "Tolvane";
  settings.inner_size = {1280, 820};
  settings.min_inner_size = SizePoints{740, 480};
  settings.decorated = false;
  settings.centred = true;
  settings.icon = decode_app_icon();
  return settings;
}

std::expected<void, std::string> run_ui(std::shared_ptr<core::state::AppState> app_state,
                                        std::shared_ptr<platform::runtime::Runtime> runtime,
                                        std::optional<update::UpdateHooks> update_hooks) {
  keep_runtime_alive(runtime);
  runtime->spawn(decode_paper_images_ahead());
  runtime->spawn(resume_left_work(app_state));
  RunnerOptions options{std::string(kApplicationId), main_window_settings(),
                        std::make_shared<PortalThemeSource>()};
  return run_native(options, [&](CreationContext& context) -> std::unique_ptr<RunnerApp> {
    ShellViews views;
    views.make_library = [](update::UpdatePrompt* update_prompt) {
      return std::make_unique<library::LibraryView>(update_prompt);
    };
    views.open_reader = [](const std::shared_ptr<core::state::AppState>& state,
                           const std::shared_ptr<platform::runtime::Runtime>& tasks,
                           const std::string& comic_id,
                           Frame& frame) -> std::unique_ptr<ReaderView> {
      return reader::ReaderView::open(state, tasks, comic_id, frame);
    };
    views.archive_password_prompt = [](passwords::PasswordPromptState& prompt, Frame&,
                                       const theme::ThemePalette& palette) {
      return reader::library_password_prompt(prompt, palette);
    };
    views.reader_window = reader::reader_window_settings();
    return create_app(context, std::move(app_state), std::move(runtime), std::move(update_hooks),
                      std::move(views));
  });
}

}  // namespace tolvane::ui::shell
