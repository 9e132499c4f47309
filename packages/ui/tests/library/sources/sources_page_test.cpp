// The sources page's plain operations over a real service container (library file, source
// service); the background tasks are recorded instead of run.

#include "ui/library/sources/sources_page.hpp"
#include "ui/library/sources/sources_page_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "platform/logging/log_capture.hpp"
#include "ui/menus/dropdown_queue.hpp"

namespace tolvane::ui::library::sources {
namespace {

namespace services = core::services;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsUri;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordedTasks final : public SourcesTasks {
 public:
  void add_local_folder() override { calls.emplace_back("pick folder"); }
  void rescan_source(std::string source_id) override { calls.push_back("rescan " + source_id); }
  void scan_all_sources() override { calls.emplace_back("scan all"); }
  void remove_source(std::string source_id) override { calls.push_back("remove " + source_id); }
  void open_folder(std::string source_id) override { calls.push_back("open " + source_id); }
  void test_connection(services::RemoteSourceRequest request,
                       std::uint64_t test_number) override {
    calls.push_back(fmt::format("test {}", test_number));
    requests.push_back(std::move(request));
  }
  void list_remote_folder(services::RemoteSourceRequest request, std::string path) override {
    calls.push_back("list " + path);
    requests.push_back(std::move(request));
  }

  std::vector<std::string> calls;
  std::vector<services::RemoteSourceRequest> requests;
};

class SourcesPageTest : public ::testing::Test {
 protected:
  Source store(std::string name, std::string path, SourceType type) {
    Source source = Source::create(std::move(name), std::move(path));
    source.source_type = type;
    EXPECT_TRUE(service().source_repo().add(source).has_value());
    return source;
  }
  const services::SourceService& service() const { return *app_->source_service(); }
  void apply(services::SourcesEvent event) {
    apply_sources_event(page_, std::move(event), service(), tasks_);
  }
  void apply(BrowserOutcome outcome) {
    apply_browser_outcome(page_, std::move(outcome), service(), tasks_);
  }
  static BrowserOutcome outcome(BrowserOutcome::Kind kind, std::string path = {}) {
    return {kind, std::move(path)};
  }
  // A browser over a tested SMB form, showing `current` with `selected` marked.
  void open_browser(std::string current, std::string selected) {
    RemoteSourceForm form{.name = "NAS", .host = "nas.local", .username = "reader",
                          .password = "S3ntinel-pw", .port = "445"};
    form.test_result = TestSucceeded{};
    page_.browser = RemoteFolderBrowser{.form = std::move(form),
                                        .current_path = std::move(current),
                                        .selected_path = std::move(selected)};
  }
  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    for (const Source& source : page_.sources) names.push_back(source.name);
    return names;
  }

  core::testing::AppStateTestHome home_;
  std::shared_ptr<core::state::AppState> app_ = home_.app_state();
  SourcesPage page_;
  RecordedTasks tasks_;
};

TEST(ParsePortTest, TakesDecimalDigitsWithAnOptionalPlus) {
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {"21", 21},          {"+21", 21},           {"0", 0},
      {"65535", 65535},    {"", std::nullopt},    {"-21", std::nullopt},
      {" 21", std::nullopt}, {"21 ", std::nullopt}, {"65536", std::nullopt},
      {"abc", std::nullopt}, {"++21", std::nullopt}, {"+", std::nullopt},
      {"+-21", std::nullopt}, {"2 1", std::nullopt}, {"21a", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << '"' << text << '"';
}

TEST(CloneRemoteSourceFormTest, CopiesTheTextsAndReadsDomainAndPort) {
  RemoteSourceForm form{.name = " NAS ", .host = "nas.local:139", .username = "u",
                        .password = " pw ", .domain = "", .port = "+8080", .secure = true,
                        .kind = SourceType::Webdav};
  services::RemoteSourceRequest request = clone_remote_source_form(form);
  EXPECT_EQ(request.name, " NAS ");
  EXPECT_EQ(request.host, "nas.local:139");
  EXPECT_EQ(request.password, " pw ");
  EXPECT_EQ(request.path, "");
  EXPECT_EQ(request.domain, std::nullopt);
  EXPECT_EQ(request.port, 8080);
  EXPECT_TRUE(request.secure);
  EXPECT_EQ(request.source_type, SourceType::Webdav);

  form.domain = "WORKGROUP";
  form.port = " 8080";
  request = clone_remote_source_form(form);
  EXPECT_EQ(request.domain, "WORKGROUP");
  EXPECT_EQ(request.port, std::nullopt);
}

TEST_F(SourcesPageTest, TheListLeavesSingleSourcesOut) {
  store("Manga", "/srv/manga", SourceType::Local);
  store("Book", "/srv/book.cbz", SourceType::Single);
  store("Archive", "smb://nas/archive", SourceType::Smb);
  reload_sources(page_, service());
  EXPECT_THAT(listed_names(), ElementsAre("Archive", "Manga"));
}

TEST_F(SourcesPageTest, StaleAnswersLeaveTheWizardAlone) {
  struct Case {
    const char* what;
    bool form_open;
    bool browser_open;
    services::SourcesEvent event;
  };
  const std::vector<Case> cases = {
      {"an older test", true, false, services::ConnectionTested{.test_number = 1, .result = {}}},
      {"a test without a form", false, false,
       services::ConnectionTested{.test_number = 2, .result = {}}},
      {"a listing of a folder left", false, true,
       services::RemoteFolderListed{.path = "a", .result = std::vector<VfsUri>{}}},
      {"a listing without a browser", false, false,
       services::RemoteFolderListed{.path = "a/b", .result = std::vector<VfsUri>{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_.test_generation = 2;
    page_.form.reset();
    page_.browser.reset();
    if (c.form_open) page_.form = RemoteSourceForm{.testing = true};
    if (c.browser_open) {
      open_browser("a/b", "");
      page_.browser->loading = true;
    }
    const auto form = page_.form;
    const auto browser = page_.browser;
    apply(c.event);
    EXPECT_EQ(page_.form, form);
    EXPECT_EQ(page_.browser, browser);
  }
}

TEST_F(SourcesPageTest, TheCurrentAnswersFillTheWizard) {
  page_.test_generation = 3;
  page_.form = RemoteSourceForm{.testing = true};
  apply(services::ConnectionTested{.test_number = 3, .result = std::unexpected("连接失败: refused")});
  EXPECT_FALSE(page_.form->testing);
  EXPECT_EQ(page_.form->test_result, ConnectionTestResult(TestFailed{"连接失败: refused"}));

  open_browser("a", "");
  page_.browser->loading = true;
  apply(services::RemoteFolderListed{
      .path = "a",
      .result = std::vector<VfsUri>{*VfsUri::parse("smb://reader:S3ntinel-pw@nas.local/a/b/"),
                                    *VfsUri::parse("smb://nas.local/a/c")}});
  EXPECT_FALSE(page_.browser->loading);
  EXPECT_THAT(page_.browser->entries,
              ElementsAre(RemoteFolderEntry{"b", "a/b"}, RemoteFolderEntry{"c", "a/c"}));

  page_.browser->loading = true;
  apply(services::RemoteFolderListed{.path = "a", .result = std::unexpected("列目录失败: gone")});
  EXPECT_FALSE(page_.browser->loading);
  EXPECT_EQ(page_.browser->error, "列目录失败: gone");
  EXPECT_EQ(page_.browser->entries.size(), 2u) << "the entries stay as they were";
}

TEST_F(SourcesPageTest, ARescanEndsItsSpinnerWhateverTheResultLogsItAndKeepsItsNotice) {
  const Source source = store("Manga", "/srv/manga", SourceType::Local);
  const auto rescanned = [&](std::expected<std::vector<Comic>, services::ScanFailure> result) {
    platform::logging::LogCapture log("tolvane_ui=trace");
    page_.sources.clear();
    spawn_rescan_source(page_, source.id, tasks_);
    EXPECT_TRUE(page_.scanning.contains(source.id));
    apply(services::SourceRescanned{source.id, std::move(result)});
    EXPECT_THAT(page_.scanning, IsEmpty());
    EXPECT_THAT(listed_names(), ElementsAre("Manga")) << "reloaded";
    return log.lines();
  };
  EXPECT_THAT(rescanned(std::vector<Comic>(2)),
              ElementsAre(" INFO tolvane_ui::library::sources: Scanned source " + source.id +
                          ": 2 comics"));
  // The source still holds no comic: its card says so.
  EXPECT_EQ(page_.scan_notices.at(source.id), ScanNotice{});
  const services::ScanFailure gone{services::ScanFailureKind::kFolderGone,
                                   "Invalid path: /srv/manga"};
  EXPECT_THAT(rescanned(std::unexpected(gone)),
              ElementsAre(" WARN tolvane_ui::library::sources: Failed to scan source " +
                          source.id + ": Invalid path: /srv/manga"));
  EXPECT_EQ(page_.scan_notices.at(source.id), ScanNotice{gone});
  EXPECT_THAT(tasks_.calls, ElementsAre("rescan " + source.id, "rescan " + source.id));
  // The next try clears it.
  spawn_rescan_source(page_, source.id, tasks_);
  EXPECT_THAT(page_.scan_notices, IsEmpty());
}

TEST_F(SourcesPageTest, AFolderThatDidNotOpenIsKeptForItsCardUntilTheNextTry) {
  const Source source = store("Manga", "/srv/manga", SourceType::Local);
  spawn_open_source_folder(page_, source.id, tasks_);
  EXPECT_THAT(tasks_.calls, ElementsAre("open " + source.id));
  const platform::process::OpenFolderError no_program{
      platform::process::OpenFolderError::Kind::kNoProgram, {}};
  apply(services::SourceFolderOpened{source.id, std::unexpected(no_program)});
  EXPECT_EQ(page_.open_failures.at(source.id), no_program);
  spawn_open_source_folder(page_, source.id, tasks_);
  EXPECT_THAT(page_.open_failures, IsEmpty()) << "the next try clears it";
  apply(services::SourceFolderOpened{source.id, {}});
  EXPECT_THAT(page_.open_failures, IsEmpty());
}

TEST(SourcesNoticeTexts, EachFailureSaysWhatFailedInOneLine) {
  using services::ScanFailure;
  using services::ScanFailureKind;
  EXPECT_EQ(scan_notice_text(ScanNotice{}), "No comics found in this folder.");
  EXPECT_EQ(scan_notice_text({ScanFailure{ScanFailureKind::kFolderGone, "x"}}),
            "Scan failed: the folder is gone.");
  EXPECT_EQ(scan_notice_text({ScanFailure{ScanFailureKind::kCannotConnect, "x"}}),
            "Scan failed: cannot connect to the server.");
  EXPECT_EQ(scan_notice_text({ScanFailure{ScanFailureKind::kPermissionDenied, "x"}}),
            "Scan failed: permission denied.");
  EXPECT_EQ(scan_notice_text({ScanFailure{ScanFailureKind::kOther, "Query failed: locked"}}),
            "Scan failed: Query failed: locked");
  EXPECT_EQ(scan_all_notice_text({{"a", "Alpha", {}}, {"b", "Beta", {}}}),
            "Sources not scanned: 2 (Alpha, Beta)");
  EXPECT_EQ(scan_all_notice_text({{"", "", {ScanFailureKind::kOther, "Query failed: locked"}}}),
            "Sources not scanned: 1 (Query failed: locked)");
  using services::AddSourceFailureKind;
  EXPECT_EQ(add_refusal_text({AddSourceFailureKind::kNoFolderChosen, "No folder selected", ""}),
            std::nullopt);
  EXPECT_EQ(add_refusal_text({AddSourceFailureKind::kAlreadySource, "UNIQUE", "/srv/a"}),
            "This folder already is a source: /srv/a");
  EXPECT_EQ(add_refusal_text({AddSourceFailureKind::kNotAFolder, "Not a folder: /a.cbz", "/a.cbz"}),
            "Not a folder: /a.cbz");
  EXPECT_EQ(add_refusal_text({AddSourceFailureKind::kOther, "no display", ""}),
            "The folder was not added: no display");
  using Kind = platform::process::OpenFolderError::Kind;
  EXPECT_EQ(open_failure_text({Kind::kPathMissing, {}}), "The folder did not open: it is not there");
  EXPECT_EQ(open_failure_text({Kind::kNoProgram, {}}),
            "The folder did not open: no program to show folders is set up");
  EXPECT_EQ(open_failure_text({Kind::kProgramFailed, "4"}),
            "The folder did not open: the file manager ended with status 4");
  EXPECT_EQ(open_failure_text({Kind::kCannotStart, "No such file or directory"}),
            "The folder did not open: No such file or directory");
}

TEST_F(SourcesPageTest, AddedRemovedAndScannedAllReloadTheList) {
  platform::logging::LogCapture log("tolvane_ui=trace");
  apply(services::LocalSourceAdded{std::unexpected(services::AddSourceFailure{
      services::AddSourceFailureKind::kNoFolderChosen, "No folder selected", ""})});
  EXPECT_THAT(log.lines(), ElementsAre(" WARN tolvane_ui::library::sources: Failed to add local "
                                       "source: No folder selected"));
  EXPECT_EQ(page_.add_refusal, std::nullopt) << "a dismissed picker is no refusal";
  EXPECT_THAT(tasks_.calls, IsEmpty());
  const services::AddSourceFailure refused{services::AddSourceFailureKind::kAlreadySource,
                                           "UNIQUE constraint failed: sources.path", "/srv/manga"};
  apply(services::LocalSourceAdded{std::unexpected(refused)});
  EXPECT_EQ(page_.add_refusal, refused);

  const Source added = store("Manga", "/srv/manga", SourceType::Local);
  apply(services::LocalSourceAdded{added});
  EXPECT_EQ(page_.add_refusal, std::nullopt) << "an add that worked clears it";
  EXPECT_THAT(listed_names(), ElementsAre("Manga"));
  EXPECT_TRUE(page_.scanning.contains(added.id)) << "the new card shows its spinner at once";
  EXPECT_THAT(tasks_.calls, ElementsAre("rescan " + added.id));

  spawn_remove_source(page_, added.id, tasks_);
  spawn_remove_source(page_, added.id, tasks_);
  EXPECT_THAT(tasks_.calls, ElementsAre("rescan " + added.id, "remove " + added.id));
  log.clear();
  apply(services::SourceRemoved{added.id, std::unexpected("Failed to delete source: busy")});
  EXPECT_THAT(page_.removing, IsEmpty());
  EXPECT_THAT(log.lines(), ElementsAre(" WARN tolvane_ui::library::sources: Failed to remove "
                                       "source " + added.id + ": Failed to delete source: busy"));

  spawn_scan_all_sources(page_, tasks_);
  spawn_scan_all_sources(page_, tasks_);
  EXPECT_EQ(std::count(tasks_.calls.begin(), tasks_.calls.end(), "scan all"), 1);
  store("Comics", "/srv/comics", SourceType::Local);
  const services::SourceScanFailure failed{
      added.id, "Manga", {services::ScanFailureKind::kCannotConnect, "Connection refused"}};
  apply(services::AllSourcesScanned{{failed}});
  EXPECT_FALSE(page_.scanning_all);
  EXPECT_THAT(listed_names(), ElementsAre("Comics", "Manga"));
  EXPECT_THAT(page_.scan_all_failures, ElementsAre(failed));
  EXPECT_EQ(page_.scan_notices.at(added.id), ScanNotice{failed.failure}) << "and on its card";
  spawn_scan_all_sources(page_, tasks_);
  EXPECT_THAT(page_.scan_all_failures, IsEmpty()) << "the next scan of all clears them";
  EXPECT_THAT(page_.scan_notices, IsEmpty());
}

TEST_F(SourcesPageTest, BackListsTheParentAndAtTheRootReturnsTheFormAsItWas) {
  const std::pair<std::string, std::string> parents[] = {{"a/b/c", "a/b"}, {"a", ""}};
  for (const auto& [current, parent] : parents) {
    open_browser(current, "a/b/c/d");
    apply(outcome(BrowserOutcome::Kind::kBack));
    ASSERT_TRUE(page_.browser.has_value());
    EXPECT_EQ(page_.browser->current_path, parent);
    EXPECT_EQ(page_.browser->selected_path, "") << "a listing forgets the mark";
    EXPECT_TRUE(page_.browser->loading);
    EXPECT_EQ(tasks_.calls.back(), "list " + parent);
  }
  EXPECT_EQ(tasks_.requests.back().password, "S3ntinel-pw");

  open_browser("", "");
  const RemoteSourceForm form = page_.browser->form;
  const std::size_t calls = tasks_.calls.size();
  apply(outcome(BrowserOutcome::Kind::kBack));
  EXPECT_FALSE(page_.browser.has_value());
  ASSERT_TRUE(page_.form.has_value());
  EXPECT_EQ(*page_.form, form);
  EXPECT_EQ(tasks_.calls.size(), calls) << "nothing listed";
}

TEST_F(SourcesPageTest, SelectAddsTheMarkedFolderOrTheOneShown) {
  const std::pair<std::string, std::string> picks[] = {
      // current, selected -> stored location
      {"a", "a/b"},
      {"", ""},
  };
  const std::string stored[] = {"smb://nas.local:445/a/b", "smb://nas.local:445/"};
  for (std::size_t i = 0; i < std::size(picks); ++i) {
    tasks_.calls.clear();
    open_browser(picks[i].first, picks[i].second);
    apply(outcome(BrowserOutcome::Kind::kSelect));
    EXPECT_FALSE(page_.browser.has_value());
    const auto shown = std::find_if(page_.sources.begin(), page_.sources.end(),
                                    [&](const Source& s) { return s.path == stored[i]; });
    ASSERT_NE(shown, page_.sources.end()) << stored[i];
    EXPECT_EQ(shown->password, "S3ntinel-pw");
    EXPECT_THAT(tasks_.calls, ElementsAre("rescan " + shown->id));
    EXPECT_TRUE(page_.scanning.contains(shown->id));
  }
}

TEST_F(SourcesPageTest, AFailedSelectKeepsTheBrowserWithItsError) {
  open_browser("a", "");
  page_.browser->form.host = "";
  page_.browser->entries = {{"b", "a/b"}};
  apply(outcome(BrowserOutcome::Kind::kSelect));
  ASSERT_TRUE(page_.browser.has_value());
  EXPECT_EQ(page_.browser->error, "SMB host is required");
  EXPECT_EQ(page_.browser->current_path, "a");
  EXPECT_EQ(page_.browser->entries.size(), 1u);
  EXPECT_THAT(page_.sources, IsEmpty());
  EXPECT_THAT(tasks_.calls, IsEmpty());
}

TEST_F(SourcesPageTest, TheFormStepsTestThenGoOnToTheRoot) {
  choose_add_source(page_, AddSourceChoice::kFtp, tasks_);
  ASSERT_TRUE(page_.form.has_value());
  EXPECT_EQ(*page_.form, RemoteSourceForm{.kind = SourceType::Ftp});
  page_.form->host = "ftp.local";
  page_.form->port = "2121";

  apply_form_outcome(page_, FormOutcome::kTest, tasks_);
  apply_form_outcome(page_, FormOutcome::kTest, tasks_);
  EXPECT_TRUE(page_.form->testing);
  EXPECT_EQ(page_.test_generation, 2u);
  EXPECT_THAT(tasks_.calls, ElementsAre("test 1", "test 2"));
  EXPECT_EQ(tasks_.requests.back().port, 2121);
  apply(services::ConnectionTested{.test_number = 2, .result = {}});
  EXPECT_EQ(page_.form->test_result, ConnectionTestResult(TestSucceeded{}));

  const RemoteSourceForm tested = *page_.form;
  apply_form_outcome(page_, FormOutcome::kNext, tasks_);
  EXPECT_FALSE(page_.form.has_value());
  ASSERT_TRUE(page_.browser.has_value());
  EXPECT_EQ(page_.browser->form, tested);
  EXPECT_EQ(page_.browser->current_path, "");
  EXPECT_TRUE(page_.browser->loading);
  EXPECT_EQ(tasks_.calls.back(), "list ");

  apply(outcome(BrowserOutcome::Kind::kCancel));
  EXPECT_FALSE(page_.browser.has_value());
  choose_add_source(page_, AddSourceChoice::kSmb, tasks_);
  apply_form_outcome(page_, FormOutcome::kClose, tasks_);
  EXPECT_FALSE(page_.form.has_value());
  EXPECT_EQ(page_.test_generation, 2u) << "never reset";
}

TEST_F(SourcesPageTest, QueuedMenuPicksApplyInMenuOrder) {
  page_.form = RemoteSourceForm{.host = "typed", .kind = SourceType::Smb};
  menus::push_dropdown_selection("dropdown|source-add|webdav");
  EXPECT_TRUE(take_add_source_picks(page_, tasks_));
  EXPECT_EQ(*page_.form, RemoteSourceForm{.kind = SourceType::Webdav}) << "replaced, empty";

  menus::push_dropdown_selection("dropdown|source-add|ftp");
  menus::push_dropdown_selection("dropdown|source-add|smb");
  menus::push_dropdown_selection("dropdown|source-add|local");
  EXPECT_TRUE(take_add_source_picks(page_, tasks_));
  EXPECT_EQ(page_.form->kind, SourceType::Ftp) << "the last in menu order decides";
  EXPECT_THAT(tasks_.calls, ElementsAre("pick folder"));
  EXPECT_FALSE(take_add_source_picks(page_, tasks_));
}

}  // namespace
}  // namespace tolvane::ui::library::sources
