// What a reader window shows when its comic or a page of it cannot be read, and that no page
// takes the program down: a PDF and a comic of pages with alpha drawn at 40 window sizes; a CBZ
// whose third page's data is zeroed (by the fixture generator, after Info-ZIP zip wrote it)
// shows that page's error and turns on; comics deleted or cut after the scan and one on a WebDAV
// server that does not answer each say why, in English and in Chinese; a provider whose listing
// throws ends in its text; an animated page two pages back asks for no frames.
// Screenshots go to screenshots/reader-failure-*.png and screenshots/reader-resize-*.png.

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/comic_unavailable.hpp"
#include "infrastructure/testing/closed_port.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_page_host.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::ui::reader {
namespace {

using namespace std::chrono_literals;
using core::services::UnavailableReason;
using testing::XProbe;
namespace fs = std::filesystem;

const std::string kReaderFixtures = std::string(TOLVANE_COMIC_FIXTURES_DIR) + "/reader";

// Whether screen colour `found` is within `tolerance` of `rgb` in each channel.
bool rgb_near(std::uint32_t found, std::uint32_t rgb, int tolerance = 2) {
  return std::ranges::all_of(std::array{0, 8, 16}, [&](int shift) {
    return std::abs(static_cast<int>((found >> shift) & 0xFF) -
                    static_cast<int>((rgb >> shift) & 0xFF)) <= tolerance;
  });
}

// The reader window titled after `name`, moved to the screen's corner; none when it did not come.
std::optional<Window> reader_window(const XProbe& probe, const std::string& name) {
  std::optional<Window> window;
  if (!testing::wait_until([&] {
        window = probe.window_with_net_name("Tolvane — " + name);
        return window.has_value();
      })) {
    return std::nullopt;
  }
  XMoveWindow(probe.display(), *window, 0, 0);
  XSync(probe.display(), False);
  return window;
}

// How many pixels of the window's middle band are drawn in `rgb` (text is anti-aliased: only
// its full-strength pixels count).
int pixels_of(const XProbe& probe, Window window, std::uint32_t rgb) {
  testing::WindowGeometry band = probe.geometry(window);
  band.x += band.width / 8;
  band.width = band.width * 3 / 4;
  band.y += band.height / 3;
  band.height /= 3;
  const std::vector<std::uint32_t> pixels = probe.screen_pixels(band);
  return static_cast<int>(std::ranges::count_if(pixels, [&](std::uint32_t p) {
    return rgb_near(p, rgb, 24);
  }));
}

bool save(const XProbe& probe, Window window, const std::string& name) {
  fs::create_directories("screenshots");
  return probe.save_png(probe.geometry(window), "screenshots/" + name + ".png");
}

// The page texture of the page shown has arrived at the reader's present page box.
bool shows_its_page(const ReaderView& view) {
  if (view.pages.empty() || view.target_size.width == 0) return false;
  const PageEntry& page = view.pages[static_cast<std::size_t>(view.current_page)];
  return view.page_textures.animation_frame(view.page_texture_key(page)) != nullptr;
}

TEST(ReaderFailuresOnXvfb, PagesWithAlphaAndPdfPagesAreDrawnAtFortyWindowSizes) {
  testing::PageHost host = testing::reader_host(testing::reader_host_options());
  const testing::ReaderLibrary library(host.app_state());
  const std::vector<std::pair<std::string, std::string>> comics{
      {library.add("a4.pdf", "Pdf"), "Pdf"}, {library.add("transparent.cbz", "Alpha"), "Alpha"}};
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    for (const auto& [id, name] : comics) {
      SCOPED_TRACE(name);
      host.on_ui([&, id = id] { host.page_view()->choose_comic(id); });
      const std::optional<Window> window = reader_window(probe, name);
      ASSERT_TRUE(window.has_value());
      ASSERT_TRUE(host.wait_until([&, id = id] {
        return testing::with_reader(host, id, [](ReaderView& view) { return shows_its_page(view); });
      }));
      constexpr int kSizes = 40;
      for (int i = 0; i < kSizes; ++i) {
        const int width = 750 + (1600 - 750) * i / (kSizes - 1);
        const int height = 550 + (1000 - 550) * i / (kSizes - 1);
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        XResizeWindow(probe.display(), *window, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XSync(probe.display(), False);
        // The page box follows the window once the size has settled, in the decode steps of
        // the window's size; the page comes at that box.
        ASSERT_TRUE(host.wait_until([&, id = id] {
          return testing::with_reader(host, id, [&](ReaderView& view) {
            const TargetSize box{decode_pixels(static_cast<float>(width), view.pixels_per_point),
                                 decode_pixels(static_cast<float>(height), view.pixels_per_point)};
            return view.last_screen_size.first == static_cast<float>(width) &&
                   view.target_size == box && shows_its_page(view);
          });
        }));
        if (i == 0 || i == kSizes / 2 || i == kSizes - 1) {
          // The page's middle shows its colour, past the turn's and the bar's frames.
          std::this_thread::sleep_for(300ms);
          const testing::WindowGeometry at = probe.geometry(*window);
          EXPECT_TRUE(testing::wait_until([&] {
            return rgb_near(probe.screen_pixel(at.x + at.width / 2, at.y + at.height / 2),
                            testing::flat_page_rgb(1), 3);
          }));
          EXPECT_TRUE(save(probe, *window, "reader-resize-" + name + "-" + std::to_string(width) +
                                               "x" + std::to_string(height)));
        }
      }
      probe.send_delete_window(*window);
      ASSERT_TRUE(testing::wait_until(
          [&] { return !probe.window_with_net_name("Tolvane — " + name).has_value(); }));
    }
  }));
}

TEST(ReaderFailuresOnXvfb, ADamagedPageShowsItsErrorAndThePagesAfterItRead) {
  testing::PageHost host = testing::reader_host(testing::reader_host_options());
  const testing::ReaderLibrary library(host.app_state());
  // Opened on its third page, the damaged one.
  const std::string id = library.add("damaged-page.cbz", "Damaged", 2);
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    const std::optional<Window> window = reader_window(probe, "Damaged");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(host.wait_until([&] {
      return testing::with_reader(host, id, [](ReaderView& view) {
        if (view.pages.size() != 5 || view.current_page != 2) return false;
        return view.failed_images.contains(view.page_texture_key(view.pages[2]));
      });
    }));
    // Counted as a page of five; its error in the page colour, "…" no more.
    EXPECT_TRUE(testing::with_reader(host, id, [](ReaderView& view) {
      // The page task's text for bytes that do not read (the CRC mismatch is in the log).
      return view.failed_images.at(view.page_texture_key(view.pages[2])) == "image not found";
    }));
    EXPECT_TRUE(testing::wait_until([&] { return pixels_of(probe, *window, 0xA0A0A0) > 40; }));
    EXPECT_TRUE(save(probe, *window, "reader-failure-page"));
    // The next page reads.
    probe.focus(*window);
    ASSERT_TRUE(testing::wait_until([&] { return probe.focused() == *window; }));
    host.key(testing::Key::kRight);
    const testing::WindowGeometry at = probe.geometry(*window);
    EXPECT_TRUE(testing::wait_until([&] {
      return rgb_near(probe.screen_pixel(at.x + at.width / 2, at.y + at.height / 2),
                      testing::flat_page_rgb(4));
    }));
    EXPECT_EQ(testing::with_reader(host, id, [](ReaderView& view) { return view.current_page; }),
              3);
  }));
}

struct LanguageCase {
  const char* language;
  // What the heading of each failure begins with.
  const char* missing;
  const char* damaged;
  const char* unreachable;
};

class UnreadableComics : public ::testing::TestWithParam<LanguageCase> {};

INSTANTIATE_TEST_SUITE_P(
    Languages, UnreadableComics,
    ::testing::Values(LanguageCase{"en", "Deleted is no longer at", "The archive of Cut",
                                   "The server of Remote"},
                      LanguageCase{"zh-CN", "Deleted 已不在", "Cut 的压缩包", "无法连接 Remote"}),
    [](const auto& info) { return std::string(info.param.language == std::string("en") ? "English" : "Chinese"); });

TEST_P(UnreadableComics, EachOpensOnWhyItCannotBeRead) {
  const LanguageCase& language = GetParam();
  testing::PageHostOptions options = testing::reader_host_options();
  options.settings = [&](persistence::settings::Settings& settings) {
    settings.ui.language = language.language;
  };
  testing::PageHost host = testing::reader_host(options);
  // A source of its own, whose files change after the comics were stored, as after a scan.
  const fs::path shelf = host.home().home() / "shelf";
  fs::create_directories(shelf);
  fs::copy_file(kReaderFixtures + "/flat.cbz", shelf / "deleted.cbz");
  fs::copy_file(kReaderFixtures + "/flat.cbz", shelf / "cut.cbz");
  domain::entities::Source local = domain::entities::Source::create("Shelf", shelf.string());
  local.source_type = domain::entities::SourceType::Local;
  domain::entities::Source remote = domain::entities::Source::create(
      "Remote", "webdav://127.0.0.1:" + std::to_string(infrastructure::testing::closed_port()) + "/comics");
  remote.source_type = domain::entities::SourceType::Webdav;
  const auto& sources = host.app_state()->source_service()->source_repo();
  ASSERT_TRUE(sources.add(local).has_value());
  ASSERT_TRUE(sources.add(remote).has_value());
  const auto store = [&](const domain::entities::Source& source, const std::string& path,
                         const std::string& name) {
    auto comic = domain::entities::Comic::create(source.id, path, name);
    EXPECT_TRUE(host.app_state()->comic_repo().insert_many({comic}).has_value());
    return comic.id;
  };
  struct Opened {
    std::string id;
    std::string name;
    UnavailableReason reason;
    std::string heading;
  };
  const std::vector<Opened> comics{
      {store(local, "deleted.cbz", "Deleted"), "Deleted", UnavailableReason::kMissing,
       language.missing},
      {store(local, "cut.cbz", "Cut"), "Cut", UnavailableReason::kDamaged, language.damaged},
      {store(remote, "remote.cbz", "Remote"), "Remote", UnavailableReason::kUnreachable,
       language.unreachable},
  };
  fs::remove(shelf / "deleted.cbz");
  fs::resize_file(shelf / "cut.cbz", fs::file_size(shelf / "cut.cbz") - 30);
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    for (const Opened& comic : comics) {
      SCOPED_TRACE(comic.name);
      host.on_ui([&] { host.page_view()->choose_comic(comic.id); });
      const std::optional<Window> window = reader_window(probe, comic.name);
      ASSERT_TRUE(window.has_value());
      ASSERT_TRUE(host.wait_until([&] {
        return testing::with_reader(host, comic.id, [&](ReaderView& view) {
          return !view.layout_loading && view.unavailable.has_value();
        });
      }));
      EXPECT_EQ(testing::with_reader(host, comic.id,
                                     [](ReaderView& view) { return view.unavailable->reason; }),
                comic.reason);
      // The heading is drawn: the muted text's pixels where "No comics in library" would be.
      EXPECT_TRUE(testing::wait_until([&] { return pixels_of(probe, *window, 0x8C8C8C) > 0 ||
                                                   pixels_of(probe, *window, 0x9A9A9A) > 0 ||
                                                   pixels_of(probe, *window, 0xA0A0A0) > 0; }));
      EXPECT_TRUE(save(probe, *window,
                       "reader-failure-" + comic.name + "-" + std::string(language.language)));
      // Still a reader that closes.
      probe.send_delete_window(*window);
      ASSERT_TRUE(testing::wait_until(
          [&] { return !probe.window_with_net_name("Tolvane — " + comic.name).has_value(); }));
    }
  }));
}

// The ZIP scheme's provider, every listing of which throws.
class ThrowingListings final : public domain::vfs::VfsProvider {
 public:
  explicit ThrowingListings(std::shared_ptr<domain::vfs::VfsProvider> inner)
      : inner_(std::move(inner)) {}
  std::string_view scheme() const override { return inner_->scheme(); }
  domain::vfs::Task<domain::vfs::VfsResult<std::vector<domain::vfs::VfsUri>>> list(
      domain::vfs::VfsUri) const override {
    throw std::runtime_error("the listing broke");
  }
  bool preserves_order() const override { return inner_->preserves_order(); }
  domain::vfs::Task<
      domain::vfs::VfsResult<std::vector<std::pair<domain::vfs::VfsUri, domain::vfs::VfsMetadata>>>>
  list_with_metadata(domain::vfs::VfsUri) const override {
    throw std::runtime_error("the listing broke");
  }
  domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsMetadata>> metadata(
      domain::vfs::VfsUri uri) const override {
    return inner_->metadata(std::move(uri));
  }
  domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open(
      domain::vfs::VfsUri uri) const override {
    return inner_->open(std::move(uri));
  }
  domain::vfs::Task<domain::vfs::VfsResult<domain::vfs::VfsFile>> open_with_size_hint(
      domain::vfs::VfsUri uri, std::optional<domain::vfs::SizeHint> hint) const override {
    return inner_->open_with_size_hint(std::move(uri), hint);
  }
  domain::vfs::Task<domain::vfs::VfsResult<std::vector<std::uint8_t>>> read_header(
      domain::vfs::VfsUri uri, std::size_t max_bytes) const override {
    return inner_->read_header(std::move(uri), max_bytes);
  }
  domain::vfs::Task<void> invalidate(domain::vfs::VfsUri uri) const override {
    return inner_->invalidate(std::move(uri));
  }
  bool can_handle(const domain::vfs::VfsUri& uri) const override {
    return inner_->can_handle(uri);
  }

 private:
  std::shared_ptr<domain::vfs::VfsProvider> inner_;
};

TEST(ReaderFailuresOnXvfb, AListingThatThrowsEndsInItsTextNotTheSpinner) {
  testing::PageHostOptions options = testing::reader_host_options();
  options.providers = [](domain::vfs::VfsRegistry& registry) {
    auto zip = registry.get_provider("zip");
    if (!zip) throw std::runtime_error("no ZIP provider");
    registry.register_provider(std::make_unique<ThrowingListings>(*zip));
  };
  testing::PageHost host = testing::reader_host(options);
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Throws");
  ASSERT_TRUE(host.run([&] {
    const XProbe probe;
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    const std::optional<Window> window = reader_window(probe, "Throws");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(host.wait_until([&] {
      return testing::with_reader(host, id, [](ReaderView& view) {
        return !view.layout_loading && view.unavailable.has_value() &&
               view.unavailable->cause.find("the listing broke") != std::string::npos;
      });
    }));
    EXPECT_TRUE(save(probe, *window, "reader-failure-throws"));
    probe.send_delete_window(*window);
    EXPECT_TRUE(testing::wait_until(
        [&] { return !probe.window_with_net_name("Tolvane — Throws").has_value(); }));
  }));
}

TEST(ReaderFailuresOnXvfb, AnAnimatedPageTwoPagesBackAsksForNoFrames) {
  // Embedded, so that the main window's frames are the reader's.
  testing::PageHost host = testing::reader_host(testing::embedded_reader_options());
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("animated-first", "Animated");
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
    ASSERT_TRUE(host.wait_until([&] {
      return testing::with_reader(host, id, [](ReaderView& view) {
        return !view.pages.empty() &&
               view.page_textures.has_animation(view.page_texture_key(view.pages[0]));
      });
    }));
    // While the animation is drawn, it asks for its frames.
    const std::uint64_t playing = host.frames();
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(host.frames() - playing, 5u);
    // Two pages on: the animation is still held (within three pages) but not drawn.
    testing::with_reader(host, id, [](ReaderView& view) { view.go_to_page(2, false); });
    ASSERT_TRUE(host.wait_until([&] {
      return testing::with_reader(host, id, [](ReaderView& view) {
        return view.current_page == 2 && shows_its_page(view) && !view.animating &&
               view.page_textures.has_animation(view.page_texture_key(view.pages[0]));
      });
    }));
    // Past the progress save and the title bar's hiding, which ask for frames of their own; a
    // preload that ends may still ask for one.
    ASSERT_TRUE(host.wait_idle());
    const std::uint64_t before = host.frames();
    std::this_thread::sleep_for(2s);
    EXPECT_LE(host.frames() - before, 2u);
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
