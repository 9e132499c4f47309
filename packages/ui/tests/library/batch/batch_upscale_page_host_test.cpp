// The batch upscale page in the program's real library window under Xvfb, driven through XTest
// only: jobs made through the dialog over twelve real JPEGs, run by the real runner through the
// upscaler stand-in in the user's upscaler folder, paused, resumed, cancelled, failed and
// removed; a job run to its end by the real engine on lavapipe; the page without an engine; an
// idle page's frames; a failed remote job's password.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/jpeg_encode.hpp"
#include "infrastructure/testing/installed_engine.hpp"
#include "infrastructure/testing/test_images.hpp"
#include "infrastructure/upscale/realcugan_files.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/scoped_env.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_text.hpp"
#include "infrastructure/testing/upscaler_standin/standin_control.h"

namespace tolvane::ui::library::batch {
namespace {

namespace fs = std::filesystem;
using domain::entities::BatchJob;
using domain::entities::BatchJobState;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using testing::PageHost;
using testing::PageHostOptions;
using widgets::ItemKind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kSentinel = "S3ntinel-pw";
// The same as a location carries it.
constexpr std::string_view kEncodedSentinel = "S3ntinel%2Dpw";

bool holds_password(std::string_view text) {
  return text.find(kSentinel) != std::string_view::npos ||
         text.find(kEncodedSentinel) != std::string_view::npos;
}
constexpr int kPages = 12;

void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }

// The stand-in library and every model file in `$XDG_DATA_HOME/tolvane/realcugan`, with the modes
// the model store trusts; called while the host builds its container, its HOME in place.
void install_standin() {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  fs::path folder = data;
  for (const char* part : {"tolvane", "realcugan"}) {
    folder /= part;
    fs::create_directories(folder);
    set_mode(folder, 0755);
  }
  const fs::path library = folder / infrastructure::upscale::kLibraryFileName;
  fs::copy_file(TOLVANE_UPSCALER_STANDIN, library, fs::copy_options::overwrite_existing);
  set_mode(library, 0755);
  for (const auto& info : domain::entities::kUpscaleStrategies) {
    for (const std::string_view extension :
         {infrastructure::upscale::kParamExtension, infrastructure::upscale::kBinExtension}) {
      const fs::path file = folder / (std::string(info.file_stem) + std::string(extension));
      std::ofstream(file) << "model";
      set_mode(file, 0644);
    }
  }
}

// The real engine that the test run installed, in `$XDG_DATA_HOME/tolvane/realcugan`.
void install_real_engine(const infrastructure::testing::InstalledEngine& engine) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  fs::create_directories(fs::path(data) / "tolvane");
  set_mode(fs::path(data) / "tolvane", 0755);
  engine.copy_to(fs::path(data) / "tolvane" / infrastructure::upscale::kUserDataFolder);
}

// `count` JPEG pages 001.jpg ... of 48 x 32 pixels, each its own grey, in `folder`.
void write_pages(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int page = 1; page <= count; ++page) {
    auto pixels = std::make_shared<std::uint8_t[]>(48 * 32 * 3);
    std::fill(pixels.get(), pixels.get() + 48 * 32 * 3, static_cast<std::uint8_t>(30 * page));
    const infrastructure::image::DecodedImage image{
        48, 32, infrastructure::image::PixelFormat::kRgb, pixels};
    const auto jpeg = infrastructure::image::encode_jpeg(image, 90);
    ASSERT_TRUE(jpeg.has_value());
    char name[16];
    std::snprintf(name, sizeof name, "%03d.jpg", page);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  }
}

std::size_t files_in(const fs::path& folder, std::string_view extension) {
  if (!fs::is_directory(folder)) return 0;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) ++count;
  }
  return count;
}

// The library window in `theme` and `language`, `install` putting an engine in place (none when
// empty).
PageHostOptions library_window(std::string theme, std::function<void()> install,
                               std::string language = "en") {
  PageHostOptions options;
  options.window_size = {1100, 800};
  options.settings = [theme, install, language](persistence::settings::Settings& settings) {
    settings.ui.theme = theme;
    settings.ui.language = language;
    if (install) install();
  };
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  return options;
}

// The real library window on the batch page, and what the script does there by hand.
class BatchPageHost {
 public:
  BatchPageHost(std::string theme, std::function<void()> install, std::string language = "en")
      : theme_(std::move(theme)),
        host_({}, library_window(theme_, std::move(install), std::move(language))) {}

  // The text of `key` in the host's language.
  static std::string text(std::string_view key) { return std::string(texts::ui_text(key).view()); }

  PageHost& host() { return host_; }
  const theme::ThemePalette& palette() const {
    return theme_ == "dark" ? theme::kDarkPalette : theme::kLightPalette;
  }
  fs::path home() const { return host_.home().home(); }

  // The local source "Shelf" over `home/comics` with a comic per name, each a folder of pages.
  void add_shelf(const std::vector<std::pair<std::string, int>>& comics) {
    Source shelf = Source::create("Shelf", (home() / "comics").string());
    shelf.source_type = SourceType::Local;
    ASSERT_TRUE(host_.app_state()->source_service()->source_repo().add(shelf).has_value());
    std::vector<Comic> rows;
    for (const auto& [name, pages] : comics) {
      write_pages(home() / "comics" / name, pages);
      rows.push_back(Comic::create(shelf.id, name, name));
    }
    ASSERT_TRUE(host_.app_state()->comic_repo().insert_many(rows).has_value());
  }

  // Clicks the sidebar's "AI Upscale" and waits for the page's title bar.
  void open_page() {
    ASSERT_TRUE(host_.wait_idle());
    const widgets::ItemLog log = host_.log();
    const widgets::LoggedText* entry = nullptr;
    for (const widgets::LoggedText& text : log.texts) {
      if (text.text == BatchPageHost::text("sidebar.item.batch_upscale") &&
          text.rect.Max.x <= kSidebarWidth) {
        entry = &text;
      }
    }
    ASSERT_NE(entry, nullptr);
    host_.click(entry->rect.GetCenter());
    ASSERT_TRUE(host_.wait_until([&] {
      return host_.find(ItemKind::kIconButton, BatchPageHost::text("batch_upscale.create_job"))
          .has_value();
    }));
  }
  // Rests the pointer on the item, clicks it and lets the frames that take the click be drawn.
  bool click(ItemKind kind, std::string_view text, std::size_t nth = 0) {
    return testing::rest_then_click_and_settle(host_, kind, text, nth);
  }
  // Through the dialog: the comics ticked, Next, create.
  void create_jobs(const std::vector<std::string>& comics) {
    ASSERT_TRUE(click(ItemKind::kIconButton, text("batch_upscale.create_job")));
    ASSERT_TRUE(host_.wait_until([&] { return !host_.log().cards.empty(); }));
    // The dialog's first frames measure it.
    host_.wait_frames(3);
    for (const std::string& comic : comics) {
      ASSERT_TRUE(click(ItemKind::kCheckbox, comic + " \u00B7 Shelf"));
    }
    ASSERT_TRUE(click(ItemKind::kActionButton, text("dialog.next")));
    ASSERT_TRUE(click(ItemKind::kActionButton, text("batch_upscale.create_job")));
  }
  std::vector<BatchJob> jobs() { return host_.app_state()->batch_upscale_service().list_jobs(); }
  std::optional<BatchJob> job(std::string_view name) {
    for (BatchJob& job : jobs()) {
      if (job.comic_name == name) return job;
    }
    return std::nullopt;
  }
  bool shows(std::string_view text) { return host_.log().find_text(text) != nullptr; }
  bool wait_shows(std::string_view text) {
    return host_.wait_until([&] { return shows(text); });
  }
  // The buttons of the card whose name is `name`: those between its name and the next card's.
  std::vector<std::string> buttons_of(std::string_view name) {
    const widgets::ItemLog log = host_.log();
    const widgets::LoggedText* title = log.find_text(name);
    if (title == nullptr) return {};
    std::vector<std::string> buttons;
    for (const widgets::LoggedItem& item : log.items) {
      if (item.kind == ItemKind::kActionButton && std::abs(item.rect.GetCenter().y - title->rect.GetCenter().y) < 30) {
        buttons.push_back(item.text);
      }
    }
    return buttons;
  }
  // The action button `text` on the card of `name`.
  bool click_on_card(std::string_view name, std::string_view text) {
    const widgets::ItemLog log = host_.log();
    const widgets::LoggedText* title = log.find_text(name);
    if (title == nullptr) return false;
    for (std::size_t nth = 0; const widgets::LoggedItem* item = log.find(ItemKind::kActionButton, text, nth); ++nth) {
      if (std::abs(item->rect.GetCenter().y - title->rect.GetCenter().y) < 30) {
        return click(ItemKind::kActionButton, text, nth);
      }
    }
    return false;
  }
  // Whether some pixel of `rect` lies within `tolerance` of `colour`: the ink of a text.
  bool has_ink_of(const ImRect& rect, theme::Color32 colour, int tolerance = 40) {
    for (const std::uint32_t pixel : host_.pixels(rect)) {
      const int r = static_cast<int>(pixel >> 16 & 0xFF);
      const int g = static_cast<int>(pixel >> 8 & 0xFF);
      const int b = static_cast<int>(pixel & 0xFF);
      if (std::abs(r - colour.r) <= tolerance && std::abs(g - colour.g) <= tolerance &&
          std::abs(b - colour.b) <= tolerance) {
        return true;
      }
    }
    return false;
  }
  void note() {
    for (std::string& text : host_.log().painted_texts()) seen_.push_back(std::move(text));
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  std::string theme_;
  PageHost host_;
  std::vector<std::string> seen_;
};

class BatchPageOnHost : public ::testing::TestWithParam<std::string> {};

TEST_P(BatchPageOnHost, JobsRunPauseResumeCancelFailAndGoAsTheirButtonsSay) {
  const std::string theme = GetParam();
  platform::testing::ScopedEnv env;
  // Each page takes a while, so that a run can be watched and stopped in the middle.
  env.set(STANDIN_PROCESS_SLEEP_MS_ENV, "350");
  BatchPageHost page(theme, install_standin);
  PageHost& host = page.host();
  page.add_shelf({{"Twelve", kPages}, {"Blocked", 1}, {"Gone", 2}});
  std::ofstream(page.home() / "comics" / "Blocked (2x)") << "a file, not a folder";
  // A folder of the user's where the job's would go: the job takes a name of its own.
  const fs::path users_folder = page.home() / "comics" / "Twelve (2x)";
  fs::create_directories(users_folder);
  std::ofstream(users_folder / "notes.txt") << "mine";
  const fs::path twelve_out = page.home() / "comics" / "Twelve (Shelf) (2x)";
  ASSERT_TRUE(host.app_state()->upscale_service()->is_available());

  ASSERT_TRUE(host.run([&] {
    page.open_page();
    ASSERT_TRUE(page.wait_shows("No batch upscale jobs yet. Click the button above to create one."));
    EXPECT_FALSE(page.shows(BatchPageHost::text("batch_upscale.gpu_unavailable")));
    host.screenshot("batch-page-empty-" + theme);

    // A creation that fails for one comic: its line and the new job in the frame that closes it.
    page.create_jobs({"Twelve", "Blocked"});
    std::optional<widgets::ItemLog> closed;
    ASSERT_TRUE(host.wait_until([&] {
      widgets::ItemLog log = host.log();
      if (!log.cards.empty()) return false;
      closed = std::move(log);
      return true;
    }));
    const std::string blocked_line = "Blocked: output directory not writable: " +
                                     (page.home() / "comics" / "Blocked (2x)").string() +
                                     " exists but is not a directory";
    // Wrapped over lines: compared without the blanks a break takes.
    const auto squeezed = [](std::string_view text) {
      std::string kept;
      for (const char c : text) {
        if (c != ' ') kept += c;
      }
      return kept;
    };
    std::string danger;
    for (const widgets::LoggedText& text : closed->texts) {
      if (text.colour == page.palette().danger) danger += squeezed(text.text);
    }
    EXPECT_EQ(danger, squeezed(blocked_line));
    EXPECT_NE(closed->find_text("Twelve"), nullptr) << "the new job at once";
    EXPECT_NE(closed->find_text("Waiting..."), nullptr);
    EXPECT_NE(closed->find_text("Shelf \u00B7 Conservative"), nullptr) << "the card names the source";
    EXPECT_NE(closed->find_text(twelve_out.string()), nullptr);
    EXPECT_EQ(page.buttons_of("Twelve"), (std::vector<std::string>{"Start", "Cancel"}));
    host.screenshot("batch-page-created-" + theme);

    // Started: the bar moves on its own, a second apart.
    ASSERT_TRUE(page.click_on_card("Twelve", "Start"));
    ASSERT_TRUE(page.wait_shows("Processing"));
    ASSERT_TRUE(host.wait_until([&] { return page.job("Twelve")->processed >= 1; }));
    const auto progress_line = [&] {
      for (const widgets::LoggedText& text : host.log().texts) {
        if (text.text.find(" / 12 (") != std::string::npos) return text;
      }
      return widgets::LoggedText{};
    };
    const widgets::LoggedText first = progress_line();
    const ImRect bar{{first.rect.Min.x, first.rect.Min.y - 30}, {first.rect.Min.x + 600, first.rect.Min.y}};
    const std::vector<std::uint32_t> before = host.pixels(bar);
    host.screenshot("batch-page-running-a-" + theme);
    std::this_thread::sleep_for(1s);
    host.screenshot("batch-page-running-b-" + theme);
    const widgets::LoggedText second = progress_line();
    EXPECT_NE(first.text, second.text);
    EXPECT_NE(host.pixels(bar), before) << "the bar moved with no input";
    EXPECT_EQ(page.buttons_of("Twelve"), (std::vector<std::string>{"Pause", "Cancel"}));

    // Paused within a refresh; the image in hand is still written, and no other after it. The
    // count is taken once the page shows the pause: a loaded machine may finish images between
    // the count before the click and the click reaching the window.
    const std::size_t written_at_click = files_in(twelve_out, ".jpg");
    const Clock::time_point clicked = Clock::now();
    ASSERT_TRUE(page.click_on_card("Twelve", "Pause"));
    ASSERT_TRUE(page.wait_shows("Paused"));
    EXPECT_LT(Clock::now() - clicked, 1500ms);
    const std::size_t written_at_pause = files_in(twelve_out, ".jpg");
    std::this_thread::sleep_for(800ms);
    const BatchJob paused = *page.job("Twelve");
    EXPECT_EQ(paused.status.state, BatchJobState::Paused);
    EXPECT_LT(paused.processed, static_cast<std::uint32_t>(kPages));
    EXPECT_GE(files_in(twelve_out, ".jpg"), written_at_click);
    EXPECT_LE(files_in(twelve_out, ".jpg"), written_at_pause + 1);
    EXPECT_EQ(files_in(twelve_out, ".jpg"), paused.processed) << "every counted image written";
    EXPECT_EQ(page.buttons_of("Twelve"), (std::vector<std::string>{"Start", "Cancel"}));
    host.screenshot("batch-page-paused-" + theme);

    // Resumed, then cancelled: frames keep coming, only the job's files go.
    ASSERT_TRUE(page.click_on_card("Twelve", "Start"));
    ASSERT_TRUE(page.wait_shows("Processing"));
    // Counted before the click: the click's own frames may already draw "Cancelled".
    const std::uint64_t frames_before = host.frames();
    ASSERT_TRUE(page.click_on_card("Twelve", "Cancel"));
    ASSERT_TRUE(page.wait_shows("Cancelled"));
    EXPECT_GT(host.frames(), frames_before);
    ASSERT_TRUE(host.wait_until([&] { return files_in(twelve_out, ".jpg") == 0; }));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(files_in(twelve_out, ".jpg"), 0U) << "the image in hand went too";
    EXPECT_FALSE(fs::exists(twelve_out)) << "the folder the job made";
    EXPECT_EQ(platform::testing::read_file(users_folder / "notes.txt"), "mine");
    EXPECT_EQ(page.buttons_of("Twelve"), (std::vector<std::string>{"Remove"}));

    // A job whose input went away fails: its state in the error colour, its text at the foot.
    page.create_jobs({"Gone"});
    ASSERT_TRUE(host.wait_until([&] { return host.log().cards.empty() && page.shows("Gone"); }));
    fs::remove_all(page.home() / "comics" / "Gone");
    ASSERT_TRUE(page.click_on_card("Gone", "Start"));
    ASSERT_TRUE(page.wait_shows("Failed"));
    ASSERT_TRUE(host.wait_idle());
    const widgets::ItemLog failed_log = host.log();
    const widgets::LoggedText* status = failed_log.find_text("Failed");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(page.has_ink_of(status->rect, page.palette().danger));
    EXPECT_FALSE(page.has_ink_of(status->rect, page.palette().accent, 8));
    const BatchJob gone = *page.job("Gone");
    ASSERT_EQ(gone.status.state, BatchJobState::Failed);
    const widgets::LoggedText* reason = failed_log.find_text(gone.status.error);
    ASSERT_NE(reason, nullptr) << gone.status.error;
    EXPECT_GT(reason->rect.Min.y, status->rect.Max.y);
    EXPECT_TRUE(page.has_ink_of(reason->rect, page.palette().danger));
    EXPECT_EQ(page.buttons_of("Gone"), (std::vector<std::string>{"Start", "Remove"}));
    host.screenshot("batch-page-failed-" + theme);

    // Remove takes the cancelled job's card away; the other stays.
    ASSERT_TRUE(page.click_on_card("Twelve", "Remove"));
    ASSERT_TRUE(host.wait_until([&] { return !page.shows("Twelve"); }));
    EXPECT_TRUE(page.shows("Gone"));
  }));
  ASSERT_EQ(page.jobs().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Themes, BatchPageOnHost, ::testing::Values("dark", "light"));

struct EngineLook {
  const char* theme;
  const char* language;
};
void PrintTo(const EngineLook& look, std::ostream* out) { *out << look.theme << " " << look.language; }

class BatchPageWithoutEngine : public ::testing::TestWithParam<EngineLook> {};

TEST_P(BatchPageWithoutEngine, WarnsAboveTheEmptyStateAndStartIsDisabledWithItsReason) {
  const EngineLook look = GetParam();
  const std::string name = std::string(look.theme) + "-" + look.language;
  platform::logging::LogCapture capture("warn");
  BatchPageHost page(look.theme, nullptr, look.language);
  PageHost& host = page.host();
  page.add_shelf({{"Twelve", 2}});
  ASSERT_FALSE(host.app_state()->upscale_service()->is_available());
  const std::string empty = BatchPageHost::text("batch_upscale.empty_state");
  const std::string gpu = BatchPageHost::text("batch_upscale.gpu_unavailable");
  const std::string start = BatchPageHost::text("batch_upscale.start");
  const std::string reason = BatchPageHost::text("batch_upscale.start_unavailable");
  ASSERT_TRUE(host.run([&] {
    page.open_page();
    ASSERT_TRUE(page.wait_shows(empty));
    const widgets::ItemLog log = host.log();
    // Wrapped: its first line.
    const widgets::LoggedText* warning = nullptr;
    for (const widgets::LoggedText& text : log.texts) {
      if (warning == nullptr && !text.text.empty() && gpu.starts_with(text.text)) warning = &text;
    }
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->colour, page.palette().warning);
    const std::string install = BatchPageHost::text("upscaler.install_hint");
    const widgets::LoggedText* hint = nullptr;
    for (const widgets::LoggedText& text : log.texts) {
      if (hint == nullptr && !text.text.empty() && install.starts_with(text.text)) hint = &text;
    }
    ASSERT_NE(hint, nullptr);
    EXPECT_GT(hint->rect.Min.y, warning->rect.Min.y);
    EXPECT_LT(warning->rect.Max.y, log.find_text(empty)->rect.Min.y);
    host.screenshot("batch-page-no-engine-" + name);

    page.create_jobs({"Twelve"});
    ASSERT_TRUE(host.wait_until([&] { return host.log().cards.empty() && page.shows("Twelve"); }));
    const std::optional<widgets::LoggedItem> button = host.find(ItemKind::kActionButton, start);
    ASSERT_TRUE(button.has_value());
    EXPECT_FALSE(button->enabled);
    // The pointer rests on it: its reason as hover text.
    host.move_to(button->rect.GetCenter());
    ASSERT_TRUE(host.wait_until([&] {
      const std::vector<std::string> tips = host.log().tooltips;
      return std::find(tips.begin(), tips.end(), reason) != tips.end();
    }));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("batch-page-no-engine-job-" + name);
    // A held click starts nothing.
    host.click(button->rect.GetCenter());
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(host.wait_frames(2));
    EXPECT_FALSE(capture.contains("Failed to start batch upscale"));
    EXPECT_TRUE(page.shows(BatchPageHost::text("batch_upscale.status.pending")));
    EXPECT_EQ(page.job("Twelve")->status.state, BatchJobState::Pending);
  }));
}

INSTANTIATE_TEST_SUITE_P(Looks, BatchPageWithoutEngine,
                         ::testing::Values(EngineLook{"dark", "en"}, EngineLook{"light", "zh-CN"}));

TEST(BatchPageOnLavapipe, AJobRunsToItsEndThroughTheRealEngine) {
  const infrastructure::testing::InstalledEngine engine =
      infrastructure::testing::InstalledEngine::load();
  TOLVANE_REQUIRE_ENGINE(engine);
  platform::testing::ScopedEnv env;
  engine.use_lavapipe(env);
  BatchPageHost page("dark", [&] { install_real_engine(engine); });
  PageHost& host = page.host();
  page.add_shelf({{"Four", 4}});
  const fs::path output = page.home() / "comics" / "Four (2x)";
  ASSERT_TRUE(host.app_state()->upscale_service()->is_available());

  ASSERT_TRUE(host.run([&] {
    page.open_page();
    EXPECT_FALSE(page.shows(BatchPageHost::text("batch_upscale.gpu_unavailable")));
    page.create_jobs({"Four"});
    ASSERT_TRUE(host.wait_until([&] { return host.log().cards.empty() && page.shows("Four"); }));
    ASSERT_TRUE(page.click_on_card("Four", "Start"));
    // Each page is a run of the program on the CPU: seconds, not the host's usual wait.
    const Clock::time_point deadline = Clock::now() + 300s;
    while (page.job("Four")->status.state != BatchJobState::Completed && Clock::now() < deadline) {
      ASSERT_NE(page.job("Four")->status.state, BatchJobState::Failed);
      std::this_thread::sleep_for(200ms);
    }
    const BatchJob done = *page.job("Four");
    ASSERT_EQ(done.status.state, BatchJobState::Completed);
    EXPECT_EQ(done.total, 4u);
    EXPECT_EQ(done.processed, 4u);
    EXPECT_EQ(done.failed, 0u);
    ASSERT_TRUE(page.wait_shows("Completed"));
    ASSERT_TRUE(page.wait_shows("4 / 4 (100%)"));
    EXPECT_EQ(page.buttons_of("Four"), (std::vector<std::string>{"Remove"}));
    // The frame that shows it on the screen too.
    ASSERT_TRUE(host.wait_frames(2));
    host.screenshot("batch-page-completed-lavapipe");
  }));

  // Four pictures of twice the pages' 48 x 32, the model's and not the pages' grey flattened.
  ASSERT_EQ(files_in(output, ".jpg"), 4u);
  for (int number = 1; number <= 4; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.jpg", number);
    std::ifstream in(output / name, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    const auto decoded = infrastructure::image::decode_image(bytes);
    ASSERT_TRUE(decoded.has_value()) << name;
    EXPECT_EQ(decoded->width, 96u) << name;
    EXPECT_EQ(decoded->height, 64u) << name;
    const std::uint8_t grey = infrastructure::upscale::sample_of(*decoded, 48, 32, 0);
    EXPECT_NEAR(grey, 30 * number, 6) << name;
  }
}

TEST(BatchPageIdle, DrawsAFewFramesASecondNotOneAVsync) {
  BatchPageHost page("dark", nullptr);
  PageHost& host = page.host();
  ASSERT_TRUE(host.run([&] {
    page.open_page();
    ASSERT_TRUE(host.wait_idle());
    host.move_to({1090, 790});
    ASSERT_TRUE(host.wait_idle());
    const std::uint64_t before = host.frames();
    std::this_thread::sleep_for(3s);
    const std::uint64_t drawn = host.frames() - before;
    EXPECT_GE(drawn, 4U);
    EXPECT_LE(drawn, 10U);
  }));
}

TEST(BatchPageRemote, AFailedRemoteJobShowsItsPasswordNowhere) {
  platform::logging::LogCapture capture;
  BatchPageHost page("light", install_standin);
  PageHost& host = page.host();
  const auto& app = host.app_state();
  Source nas = Source::create("NAS", "smb://127.0.0.1:1/share/");
  nas.source_type = SourceType::Smb;
  nas.username = "reader";
  nas.password = std::string(kSentinel);
  ASSERT_TRUE(app->source_service()->source_repo().add(nas).has_value());
  ASSERT_TRUE(app->comic_repo().insert_many({Comic::create(nas.id, "Remote Vol", "Remote Vol")}).has_value());
  const fs::path out = page.home() / "out";
  ASSERT_TRUE(host.run([&] {
    page.open_page();
    ASSERT_TRUE(page.click(ItemKind::kIconButton, "New Job"));
    ASSERT_TRUE(page.click(ItemKind::kCheckbox, "Remote Vol \u00B7 NAS \u00B7 Remote"));
    ASSERT_TRUE(page.click(ItemKind::kActionButton, "Next"));
    host.home().dialogs()->answer_folder(out);
    ASSERT_TRUE(page.click(ItemKind::kActionButton, "\u2026"));
    page.note();
    ASSERT_TRUE(page.click(ItemKind::kActionButton, "New Job"));
    ASSERT_TRUE(host.wait_until([&] { return host.log().cards.empty() && page.shows("Remote Vol"); }));
    ASSERT_TRUE(page.click_on_card("Remote Vol", "Start"));
    ASSERT_TRUE(page.wait_shows("Failed"));
    ASSERT_TRUE(host.wait_idle());
    page.note();
    host.screenshot("batch-page-remote-failed-light");
  }));
  const std::optional<BatchJob> job = page.job("Remote Vol");
  ASSERT_TRUE(job.has_value());
  ASSERT_EQ(job->status.state, BatchJobState::Failed);
  EXPECT_TRUE(holds_password(job->input)) << "the job keeps what it reads through";
  ASSERT_FALSE(page.seen().empty());
  for (const std::string& text : page.seen()) EXPECT_FALSE(holds_password(text)) << text;
  EXPECT_FALSE(holds_password(job->status.error)) << job->status.error;
  for (const std::string& line : capture.lines()) {
    EXPECT_FALSE(holds_password(line)) << line;
  }
}

}  // namespace
}  // namespace tolvane::ui::library::batch
