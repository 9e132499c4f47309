// The sources page in the program's real main window under Xvfb, over a real library file and
// real folders, driven through XTest as a person would.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/source_service_fixture.hpp"
#include "domain/entities/comic.hpp"
#include "persistence/testing/statement_counter.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"
#include "ui/library/page_card.hpp"
#include "ui/library/source_rows.hpp"
#include "ui/library/sources/sources_page.hpp"
#include "ui/library/sources/sources_page_view.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library::sources {
namespace {

namespace fs = std::filesystem;
using domain::entities::Source;
using domain::entities::SourceType;
using testing::PageHost;
using testing::PageHostOptions;
using testing::shows_text;
using widgets::ItemKind;

// A folder of `count` comics, each a folder of one real page.
fs::path comic_folder(const fs::path& at, int count) {
  for (int i = 0; i < count; ++i) core::testing::copy_page(at / ("Vol " + std::to_string(i)) / "001.jpg");
  return at;
}

std::size_t folders_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// The page in a page card over the whole window, as the library view draws it, with what the
// test wants to see of each frame.
class SourcesPageHost {
 public:
  explicit SourcesPageHost(PageHostOptions options = {})
      : host_(
            [this](shell::Frame& frame, const auto& app_state, const auto& runtime,
                   const theme::ThemePalette& palette) {
              testing::draw_library_page(frame, palette, [&](const LibraryFrame& library) {
                show_sources_page(page_, library, app_state, runtime, palette, menu_);
              });
              if (!page_.removing.empty()) ++frames_while_removing;
            },
            std::move(options)) {}

  PageHost& host() { return host_; }
  SourcesPage& page() { return page_; }
  const core::services::SourceService& service() const {
    return *host_.app_state()->source_service();
  }

  Source store(std::string name, std::string path, SourceType type) {
    Source source = Source::create(std::move(name), std::move(path));
    source.source_type = type;
    EXPECT_TRUE(service().source_repo().add(source).has_value());
    return source;
  }

  bool wait_until(const std::function<bool(const widgets::ItemLog&)>& condition) {
    return testing::wait_for_log(host_, condition);
  }
  bool click(ItemKind kind, std::string_view text, std::size_t nth = 0) {
    return testing::rest_then_click(host_, kind, text, nth);
  }

  int frames_while_removing = 0;

 private:
  SourcesPage page_;
  std::optional<widgets::PopupMenu> menu_;
  PageHost host_;
};

TEST(SourcesPageOnHost, APickedFolderBecomesACardWithItsSpinnerThenItsCount) {
  SourcesPageHost sources;
  PageHost& host = sources.host();
  const fs::path folder = comic_folder(host.home().home() / "Comics", 2);
  host.home().dialogs()->answer_folder(std::optional<fs::path>(folder));
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(sources.wait_until(
        [](const auto& log) { return shows_text(log, "No sources added yet"); }));
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, "Add source"));
    ASSERT_TRUE(host.wait_frames(3));
    ASSERT_TRUE(sources.click(ItemKind::kMenuEntry, "Local Folder"));
    ASSERT_TRUE(sources.wait_until([](const auto& log) { return shows_text(log, "Comics"); }));
    const widgets::ItemLog first = host.log();
    const widgets::LoggedItem* remove = first.find(ItemKind::kIconButton, "Delete");
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->enabled) << "scanning at once";
    EXPECT_EQ(first.find(ItemKind::kIconButton, "Refresh"), nullptr) << "a spinner in its place";
    host.screenshot("sources-adding");
    // The count can show before the scan has ended (its covers are still being made).
    ASSERT_TRUE(sources.wait_until([](const auto& log) {
      return shows_text(log, "2 comics") && log.find(ItemKind::kIconButton, "Refresh") != nullptr;
    }));
    const widgets::ItemLog scanned = host.log();
    ASSERT_NE(scanned.find(ItemKind::kIconButton, "Refresh"), nullptr);
    EXPECT_TRUE(scanned.find(ItemKind::kIconButton, "Delete")->enabled);
    EXPECT_TRUE(shows_text(scanned, folder.string()));
    host.screenshot("sources-added");
  }));
  const std::vector<Source> stored = sources.service().source_repo().get_all();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].path, folder.string());
  EXPECT_EQ(sources.service().comic_repo().get_by_source(stored[0].id).size(), 2u);
}

TEST(SourcesPageOnHost, ADismissedPickerIsLoggedAndChangesNothing) {
  SourcesPageHost sources;
  PageHost& host = sources.host();
  platform::logging::LogCapture log("tolvane_ui=warn");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, "Add source"));
    ASSERT_TRUE(host.wait_frames(3));
    ASSERT_TRUE(sources.click(ItemKind::kMenuEntry, "Local Folder"));
    ASSERT_TRUE(sources.wait_until([&](const auto&) { return !log.lines().empty(); }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(shows_text(host.log(), "No sources added yet"));
  }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             " WARN tolvane_ui::library::sources: Failed to add local source: No "
                             "folder selected"});
  EXPECT_TRUE(sources.service().source_repo().get_all().empty());
  EXPECT_EQ(host.home().dialogs()->folder_requests(), 1u);
}

TEST(SourcesPageOnHost, CardsOfferTheirButtonsAndNoPasswordAndIdleFramesQueryNothing) {
  SourcesPageHost sources;
  PageHost& host = sources.host();
  platform::logging::LogCapture log("trace");
  sources.store("Comics", (host.home().home() / "Comics").string(), SourceType::Local);
  sources.store("Book", "/srv/book.cbz", SourceType::Single);
  Source nas = Source::create("NAS", "smb://nas.local/share/manga");
  nas.source_type = SourceType::Smb;
  nas.username = "reader";
  nas.password = "S3ntinel-pw";
  ASSERT_TRUE(sources.service().source_repo().add(nas).has_value());
  persistence::testing::StatementCounter::install();
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(sources.wait_until([](const auto& log) { return shows_text(log, "NAS"); }));
    ASSERT_TRUE(host.wait_idle());
    const widgets::ItemLog shown = host.log();
    // Cards by name: Comics (local), NAS (SMB); the single source is not listed.
    EXPECT_FALSE(shows_text(shown, "Book"));
    EXPECT_NE(shown.find(ItemKind::kIconButton, "Open"), nullptr);
    EXPECT_EQ(shown.find(ItemKind::kIconButton, "Open", 1), nullptr) << "only the local card";
    EXPECT_NE(shown.find(ItemKind::kIconButton, "Delete", 1), nullptr);
    EXPECT_NE(shown.find(ItemKind::kIconButton, "Refresh", 1), nullptr);
    EXPECT_TRUE(shows_text(shown, "smb://nas.local/share/manga"));
    for (const auto& painted : shown.texts)
      EXPECT_EQ(painted.text.find("S3ntinel"), std::string::npos);
    for (const auto& item : shown.items) EXPECT_EQ(item.text.find("S3ntinel"), std::string::npos);

    const std::uint64_t before = persistence::testing::StatementCounter::statements_on(host.database_path());
    ASSERT_TRUE(host.wait_frames(300));
    EXPECT_EQ(persistence::testing::StatementCounter::statements_on(host.database_path()), before)
        << "300 idle frames";
    host.screenshot("sources-cards");
  }));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("S3ntinel"), std::string::npos) << line;
}

TEST(SourcesPageOnHost, ScanAllOnceRescanDisablesDeleteAndDeleteRemovesTheComics) {
  SourcesPageHost sources;
  PageHost& host = sources.host();
  const fs::path big = comic_folder(host.home().home() / "Big", 200);
  const Source source = sources.store("Big", big.string(), SourceType::Local);
  platform::logging::LogCapture log("tolvane_core=info");
  const auto busy = [&] {
    return host.on_ui([&] { return sources.page().scanning_all || !sources.page().scanning.empty(); });
  };
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, "Scan all sources"));
    ASSERT_TRUE(sources.wait_until([&](const auto&) {
      return host.on_ui([&] { return sources.page().scanning_all; });
    }));
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, "Scan all sources"));
    ASSERT_TRUE(host.wait_frames(2));
    ASSERT_TRUE(host.on_ui([&] { return sources.page().scanning_all; })) << "clicked while it ran";
    host.screenshot("sources-scan-all");
    ASSERT_TRUE(sources.wait_until([&](const auto&) { return !busy(); }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(shows_text(host.log(), "200 comics"));
    EXPECT_EQ(log.count("Scanned source " + source.id + ":"), 1u)
        << "the second click started nothing";

    // New comics make the rescan long enough to look at.
    for (int i = 0; i < 100; ++i) core::testing::copy_page(big / ("New " + std::to_string(i)) / "001.jpg");
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, "Refresh"));
    ASSERT_TRUE(sources.wait_until([&](const auto&) { return busy(); }));
    ASSERT_TRUE(host.wait_frames(2));
    const widgets::ItemLog rescanning = host.log();
    ASSERT_NE(rescanning.find(ItemKind::kIconButton, "Delete"), nullptr);
    EXPECT_FALSE(rescanning.find(ItemKind::kIconButton, "Delete")->enabled);
    EXPECT_EQ(rescanning.find(ItemKind::kIconButton, "Refresh"), nullptr);
    ASSERT_TRUE(sources.wait_until([&](const auto&) { return !busy(); }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(shows_text(host.log(), "300 comics"));

    ASSERT_TRUE(sources.click(ItemKind::kIconButton, "Delete"));
    ASSERT_TRUE(sources.wait_until(
        [](const auto& log) { return shows_text(log, "No sources added yet"); }));
  }));
  EXPECT_GE(sources.frames_while_removing, 3) << "frames kept coming while it was removed";
  EXPECT_TRUE(sources.service().source_repo().get_all().empty());
  EXPECT_TRUE(sources.service().comic_repo().get_by_source(source.id).empty());
  EXPECT_EQ(folders_in(big), 300u) << "no file touched";
}

TEST(SourceListOnHost, ALocalASingleAndAnSmbSourceFromTheLibraryFile) {
  std::vector<Source> listed;
  std::vector<ImRect> buttons;
  PageHost host([&](shell::Frame&, const auto&, const auto&, const theme::ThemePalette& palette) {
    page_card(ImRect({0, 0}, ImGui::GetIO().DisplaySize), palette, [&] {
      buttons.clear();
      source_list(listed, palette, [&](const Source&) {
        buttons.push_back(widgets::icon_button("x", "Test", palette).rect);
      });
    });
  });
  const auto& repo = host.app_state()->source_service()->source_repo();
  const auto& comics = host.app_state()->source_service()->comic_repo();
  const auto add = [&](std::string name, std::string path, SourceType type, int comic_count) {
    Source source = Source::create(std::move(name), std::move(path));
    source.source_type = type;
    if (type == SourceType::Smb) {
      source.username = "reader";
      source.password = "S3ntinel-pw";
    }
    EXPECT_TRUE(repo.add(source).has_value());
    std::vector<domain::entities::Comic> added;
    for (int i = 0; i < comic_count; ++i) {
      added.push_back(domain::entities::Comic::create(source.id, "c" + std::to_string(i), "c"));
    }
    if (!added.empty()) {
      EXPECT_TRUE(comics.insert_many(added).has_value());
    }
  };
  add("A local", "/srv/comics", SourceType::Local, 0);
  add("B single", "/srv/book.cbz", SourceType::Single, 1);
  add("C share", "smb://nas.local/share/manga", SourceType::Smb, 12);
  platform::logging::LogCapture log("trace");
  ASSERT_TRUE(host.run([&] {
    host.on_ui([&] { listed = repo.get_all(); });
    ASSERT_TRUE(host.wait_idle());
    const widgets::ItemLog shown = host.log();
    const std::vector<std::string> texts = shown.painted_texts();
    for (const char* expected : {"A local", "0 comics", "/srv/comics", "B single", "1 comic",
                                 "/srv/book.cbz", "C share", "12 comics",
                                 "smb://nas.local/share/manga"}) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
    for (const std::string& text : texts) EXPECT_EQ(text.find("S3ntinel"), std::string::npos);
    const theme::ThemePalette& palette = theme::kDarkPalette;
    const std::vector<ImRect> drawn = host.on_ui([&] { return buttons; });
    ASSERT_EQ(drawn.size(), 3u);
    for (const ImRect& button : drawn) {
      // The card's outline one margin right of the button, its inside just before it.
      const float outline = button.Max.x + widgets::kListCardMargin - 1;
      EXPECT_TRUE(host.pixel_near({outline, button.GetCenter().y}, palette.border));
      EXPECT_TRUE(host.pixel_near({outline - 2, button.GetCenter().y}, palette.surface));
    }
    host.screenshot("source-list");
  }));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("S3ntinel"), std::string::npos) << line;
}

struct Look {
  const char* theme;
  const char* language;
  const char* scan_all;
};

class SourcesPageLook : public ::testing::TestWithParam<Look> {};

TEST_P(SourcesPageLook, CardsBannerAndSpinnerInEachThemeAndLanguage) {
  const Look look = GetParam();
  SourcesPageHost sources(testing::look_options(look.theme, look.language));
  PageHost& host = sources.host();
  const theme::ThemePalette& palette = testing::palette_of(look.theme);
  Source comics = sources.store("Comics", "/srv/comics", SourceType::Local);
  sources.store("NAS", "smb://nas.local/share/manga", SourceType::Smb);
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(sources.wait_until([](const auto& log) { return shows_text(log, "NAS"); }));
    host.on_ui([&] {
      sources.page().scanning_all = true;
      sources.page().scanning.insert(comics.id);
    });
    ASSERT_TRUE(host.wait_frames(3));
    const widgets::ItemLog shown = host.log();
    EXPECT_TRUE(shows_text(shown, look.scan_all));
    EXPECT_TRUE(shows_text(shown, texts::ui_text_count("sources.comic_count", 0)))
        << "in the interface's language";
    for (const widgets::LoggedText& text : shown.texts) {
      if (text.text != "NAS") continue;
      EXPECT_TRUE(host.pixel_near({text.rect.Min.x - 6, text.rect.Min.y + 2}, palette.surface));
      EXPECT_EQ(text.colour, palette.text);
    }
    host.screenshot(std::string("sources-") + look.theme + "-" + look.language);
    host.on_ui([&] {
      sources.page().scanning_all = false;
      sources.page().scanning.clear();
    });
  }));
}

// The failures of what the user started, where it was started, in the UI language: each in its
// place until the next try or a click on it.
class SourcesFailuresOnHost : public ::testing::TestWithParam<const char*> {};

TEST_P(SourcesFailuresOnHost, ScansAndAddsThatFailSayWhyWhereTheyWereStartedUntilRetriedOrClicked) {
  const std::string language = GetParam();
  PageHostOptions options = testing::look_options("dark", language);
  options.window_size = {1000, 700};
  SourcesPageHost sources(std::move(options));
  PageHost& host = sources.host();
  const auto text = [](std::string_view key) { return std::string(texts::ui_text(key).view()); };
  const auto shown = [&](const std::string& wanted) {
    return sources.wait_until([&](const auto& log) { return shows_text(log, wanted); });
  };
  const fs::path kept = comic_folder(host.home().home() / "Kept", 2);
  sources.store("Kept", kept.string(), SourceType::Local);
  const fs::path moved = comic_folder(host.home().home() / "Moved", 1);
  const Source moving = sources.store("Moved", moved.string(), SourceType::Local);
  // No server listens there: a WebDAV server that was stopped.
  sources.store("Stopped DAV", "webdav://127.0.0.1:9/dav", SourceType::Webdav);
  const fs::path empty = host.home().home() / "Empty";
  fs::create_directories(empty);
  const fs::path file = host.home().home() / "Book.cbz";
  std::ofstream(file) << "PK";
  const std::string gone = text("sources.notice.folder_gone");
  const std::string cannot_connect = text("sources.notice.cannot_connect");
  const std::string shot = "sources-failures-" + language + "-";
  // xdg-open as it ends on a desktop where it finds no file manager.
  const fs::path bin = host.home().home() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  platform::testing::ScopedEnv path;
  path.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(shown("Stopped DAV"));
    // Cards in name order: Kept, Moved, Stopped DAV.
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, text("actions.refresh"), 1));
    const std::string one_comic = texts::ui_text_count("sources.comic_count", 1);
    EXPECT_EQ(one_comic, std::string(GetParam()) == "en" ? "1 comic" : "1 本漫画");
    ASSERT_TRUE(shown(one_comic));
    ASSERT_TRUE(host.wait_idle());
    fs::rename(moved, host.home().home() / "Elsewhere");
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, text("actions.refresh"), 1));
    ASSERT_TRUE(shown(gone));
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, text("actions.refresh"), 2));
    ASSERT_TRUE(shown(cannot_connect));
    ASSERT_TRUE(host.wait_idle());
    const widgets::ItemLog failed = host.log();
    const widgets::LoggedText* gone_line = failed.find_text(gone);
    ASSERT_NE(gone_line, nullptr);
    EXPECT_EQ(gone_line->colour, testing::palette_of("dark").danger);
    EXPECT_LT(failed.find_text(moved.string())->rect.Max.y, gone_line->rect.Min.y)
        << "on its card, below its path";
    EXPECT_TRUE(shows_text(failed, one_comic)) << "the comics stay";
    host.screenshot(shot + "rescan");

    // Back where it was: the next rescan works and clears the line.
    fs::rename(host.home().home() / "Elsewhere", moved);
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, text("actions.refresh"), 1));
    ASSERT_TRUE(sources.wait_until([&](const auto& log) {
      return !shows_text(log, gone) && host.on_ui([&] { return sources.page().scanning.empty(); });
    }));
    // A click on the other dismisses it.
    ASSERT_TRUE(sources.click(ItemKind::kNotice, cannot_connect));
    ASSERT_TRUE(sources.wait_until([&](const auto& log) { return !shows_text(log, cannot_connect); }));

    // Adds that are refused: a folder that is a source already, a file.
    // The picker answers `picked` to the add-source menu's local entry.
    const auto add_local_folder = [&](const fs::path& picked) {
      host.home().dialogs()->answer_folder(std::optional<fs::path>(picked));
      ASSERT_TRUE(sources.click(ItemKind::kIconButton, text("actions.add_source")));
      ASSERT_TRUE(host.wait_frames(3));
      ASSERT_TRUE(sources.click(ItemKind::kMenuEntry, text("actions.add_local")));
    };
    add_local_folder(kept);
    const std::string already =
        texts::ui_text_with("sources.notice.already_source", {"path"}, {kept.string()});
    ASSERT_TRUE(shown(already));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot(shot + "already-a-source");
    add_local_folder(file);
    const std::string not_folder =
        texts::ui_text_with("sources.notice.not_a_folder", {"path"}, {file.string()});
    ASSERT_TRUE(shown(not_folder));
    EXPECT_FALSE(shows_text(host.log(), already)) << "the next try replaced it";
    ASSERT_TRUE(host.wait_idle());
    host.screenshot(shot + "not-a-folder");
    ASSERT_TRUE(sources.click(ItemKind::kNotice, not_folder));
    ASSERT_TRUE(sources.wait_until([&](const auto& log) { return !shows_text(log, not_folder); }));

    // An empty folder added: scanned at once, and its card says why it holds nothing.
    add_local_folder(empty);
    ASSERT_TRUE(shown(text("sources.notice.no_comics")));

    // Scan all with one source failing: the notice names it; its card says why.
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, text("actions.scan_all")));
    const std::string scan_all = texts::ui_text_with("sources.notice.scan_all_failed",
                                                     {"count", "names"}, {"1", "Stopped DAV"});
    ASSERT_TRUE(shown(scan_all));
    ASSERT_TRUE(host.wait_idle());
    const widgets::ItemLog after_all = host.log();
    EXPECT_TRUE(shows_text(after_all, cannot_connect));
    EXPECT_FALSE(shows_text(after_all, text("sources.notice.no_comics")))
        << "a new scan of all clears the older notices";
    host.screenshot(shot + "scan-all");
    ASSERT_TRUE(sources.click(ItemKind::kNotice, scan_all));
    ASSERT_TRUE(sources.wait_until([&](const auto& log) { return !shows_text(log, scan_all); }));

    // A desktop without a file manager: the failure in the card's notice line, in the UI
    // language, below the path; no button of the card moves for it.
    ASSERT_TRUE(host.wait_idle());
    const widgets::ItemLog before_open = host.log();
    const std::string open_label(texts::ui_text(kOpenFolderTooltipKey).view());
    const std::string refresh_label(texts::ui_text("actions.refresh").view());
    ASSERT_TRUE(sources.click(ItemKind::kIconButton, open_label, 1));
    const std::string not_opened(texts::ui_text("sources.notice.open_no_program").view());
    ASSERT_TRUE(shown(not_opened));
    ASSERT_TRUE(host.wait_idle());
    const widgets::ItemLog opened = host.log();
    const widgets::LoggedItem* open_button = opened.find(ItemKind::kIconButton, open_label, 1);
    const widgets::LoggedItem* notice = opened.find(ItemKind::kNotice, not_opened);
    ASSERT_NE(open_button, nullptr);
    ASSERT_NE(notice, nullptr);
    EXPECT_LE(notice->rect.Max.x, open_button->rect.Min.x) << "left of the card's buttons";
    for (const std::string& label : {open_label, refresh_label}) {
      const widgets::LoggedItem* was = before_open.find(ItemKind::kIconButton, label, 1);
      const widgets::LoggedItem* is = opened.find(ItemKind::kIconButton, label, 1);
      ASSERT_NE(was, nullptr) << label;
      ASSERT_NE(is, nullptr) << label;
      EXPECT_EQ(was->rect.Min.x, is->rect.Min.x) << label << " moved when the notice came";
      EXPECT_EQ(was->rect.Min.y, is->rect.Min.y) << label << " moved when the notice came";
    }
    host.screenshot(shot + "open-folder");
    ASSERT_TRUE(sources.click(ItemKind::kNotice, not_opened));
    ASSERT_TRUE(sources.wait_until([&](const auto& log) { return !shows_text(log, not_opened); }));
  }));
  EXPECT_EQ(sources.service().source_repo().get_all().size(), 4u) << "nothing refused was stored";
  EXPECT_TRUE(sources.service().comic_repo().get_by_source(moving.id).size() == 1u);
}

INSTANTIATE_TEST_SUITE_P(Languages, SourcesFailuresOnHost, ::testing::Values("en", "zh-CN"),
                         [](const auto& info) { return std::string(info.param) == "en" ? "en" : "zh"; });

INSTANTIATE_TEST_SUITE_P(Looks, SourcesPageLook,
                         ::testing::Values(Look{"dark", "en", "Scan all sources"},
                                           Look{"light", "en", "Scan all sources"},
                                           Look{"dark", "zh-CN", "扫描全部"},
                                           Look{"light", "zh-CN", "扫描全部"}));

}  // namespace
}  // namespace tolvane::ui::library::sources
