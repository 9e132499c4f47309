// The remote-source wizard's two dialogs in the program's real main window under Xvfb, driven
// through XTest, over the sources page's own state and outcomes; the page's background tasks are
// recorded instead of run, and their answers handed to the page as they would arrive.

#include "ui/library/sources/remote_source_wizard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/library/page_card.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/form_widgets.hpp"

namespace tolvane::ui::library::sources {
namespace {

namespace services = core::services;
using domain::entities::Source;
using domain::entities::SourceType;
using testing::PageHost;
using testing::PageHostOptions;
using theme::Color32;
using widgets::ItemKind;

class RecordedTasks final : public SourcesTasks {
 public:
  void add_local_folder() override { calls.emplace_back("pick folder"); }
  void rescan_source(std::string source_id) override { calls.push_back("rescan " + source_id); }
  void scan_all_sources() override { calls.emplace_back("scan all"); }
  void remove_source(std::string source_id) override { calls.push_back("remove " + source_id); }
  void open_folder(std::string source_id) override { calls.push_back("open " + source_id); }
  void test_connection(services::RemoteSourceRequest, std::uint64_t test_number) override {
    calls.push_back(fmt::format("test {}", test_number));
  }
  void list_remote_folder(services::RemoteSourceRequest, std::string path) override {
    calls.push_back("list " + path);
  }

  std::vector<std::string> calls;
};

// What the folder dialog reported in a frame, and the row marked once it had drawn.
struct BrowserReport {
  BrowserOutcome outcome;
  std::string marked;

  friend bool operator==(const BrowserReport&, const BrowserReport&) = default;
};

// The wizard over a page state of its own, as the sources page draws it, recording each
// dialog's outcomes before the page applies them.
class WizardHost {
 public:
  explicit WizardHost(PageHostOptions options = {})
      : host_(
            [this](shell::Frame&, const auto& app_state, const auto&,
                   const theme::ThemePalette& palette) {
              const services::SourceService& service = *app_state->source_service();
              page_card(ImRect({0, 0}, ImGui::GetIO().DisplaySize), palette, [&] {
                if (page_.form) {
                  const FormOutcome outcome = show_remote_source_form_dialog(*page_.form, palette);
                  if (outcome != FormOutcome::kNone) form_outcomes_.push_back(outcome);
                  apply_form_outcome(page_, outcome, tasks_);
                }
                if (page_.browser) {
                  BrowserOutcome outcome =
                      show_remote_folder_browser_dialog(*page_.browser, page_.folder_scroll, palette);
                  if (outcome.kind != BrowserOutcome::Kind::kNone) {
                    browser_reports_.push_back({outcome, page_.browser->selected_path});
                  }
                  apply_browser_outcome(page_, std::move(outcome), service, tasks_);
                }
              });
            },
            std::move(options)) {}

  PageHost& host() { return host_; }

  // Changes the page on the UI thread and lets the next frames show it.
  template <typename Change>
  void change(Change&& change) {
    host_.on_ui([&] { change(page_); });
    ASSERT_TRUE(host_.wait_frames(3));
  }
  template <typename Read>
  auto read(Read&& read) {
    return host_.on_ui([&] { return read(page_); });
  }
  // A task's answer, as the page takes it from its channel.
  void answer(services::SourcesEvent event) {
    change([&](SourcesPage& page) {
      apply_sources_event(page, std::move(event), *host_.app_state()->source_service(), tasks_);
    });
  }
  std::vector<std::string> calls() {
    return host_.on_ui([&] { return tasks_.calls; });
  }
  std::vector<FormOutcome> form_outcomes() {
    return host_.on_ui([&] { return form_outcomes_; });
  }
  std::vector<BrowserReport> browser_reports() {
    return host_.on_ui([&] { return browser_reports_; });
  }

  // Rests the pointer on the item before clicking it, as a hand does; then lets the frames that
  // take the click be drawn.
  bool click(ItemKind kind, std::string_view text, std::size_t nth = 0) {
    return ui::testing::rest_then_click_and_settle(host_, kind, text, nth);
  }
  bool click_text(std::string_view text, bool twice = false) {
    return ui::testing::rest_then_click_text_and_settle(host_, text, twice);
  }
  bool shows(std::string_view text) { return host_.log().find_text(text) != nullptr; }
  std::optional<bool> enabled(ItemKind kind, std::string_view text) {
    const std::optional<widgets::LoggedItem> item = host_.find(kind, text);
    return item ? std::optional<bool>(item->enabled) : std::nullopt;
  }
  // The one card the last frame drew.
  ImRect card() {
    const widgets::ItemLog log = host_.log();
    EXPECT_EQ(log.cards.size(), 1u);
    return log.cards.empty() ? ImRect{} : log.cards.front();
  }
  std::size_t text_fields() {
    std::size_t count = 0;
    for (const widgets::LoggedItem& item : host_.log().items) {
      if (item.kind == ItemKind::kTextField) ++count;
    }
    return count;
  }

 private:
  SourcesPage page_;
  RecordedTasks tasks_;
  std::vector<FormOutcome> form_outcomes_;
  std::vector<BrowserReport> browser_reports_;
  PageHost host_;
};

services::SourcesEvent tested(std::uint64_t number, std::optional<std::string> error = {}) {
  services::ConnectionTested event{.test_number = number, .result = {}};
  if (error) event.result = std::unexpected(std::move(*error));
  return event;
}

services::SourcesEvent listed(std::string path, std::vector<std::string> folders) {
  std::vector<domain::vfs::VfsUri> uris;
  for (const std::string& folder : folders) {
    uris.push_back(domain::vfs::VfsUri{"ftp", "//nas.local/" + folder});
  }
  return services::RemoteFolderListed{.path = std::move(path), .result = std::move(uris)};
}

// The status line's box around the painted `text`, probed in its margin left of the text, and
// the text's own strokes somewhere within its rectangle.
::testing::AssertionResult status_line_in(PageHost& host, std::string_view text,
                                          Color32 text_colour, Color32 background) {
  const widgets::ItemLog log = host.log();
  const widgets::LoggedText* painted = log.find_text(text);
  if (painted == nullptr) return ::testing::AssertionFailure() << "no status line " << text;
  if (painted->colour != text_colour) return ::testing::AssertionFailure() << "text colour";
  if (auto near = host.pixel_near({painted->rect.Min.x - 5, painted->rect.GetCenter().y},
                                  background, 1);
      !near) {
    return near << " (the box)";
  }
  // Small text is antialiased: its darkest (or brightest) strokes come close to its colour, much
  // closer than the box's.
  const auto distance = [](std::uint32_t pixel, Color32 colour) {
    const auto off = [&](int shift, std::uint8_t wanted) {
      return std::abs(static_cast<int>((pixel >> shift) & 0xFF) - wanted);
    };
    return std::max({off(16, colour.r), off(8, colour.g), off(0, colour.b)});
  };
  const std::uint32_t box = (background.r << 16) | (background.g << 8) | background.b;
  int closest = 255;
  for (const std::uint32_t pixel : host.pixels(painted->rect)) {
    closest = std::min(closest, distance(pixel, text_colour));
  }
  if (closest * 4 > distance(box, text_colour)) {
    return ::testing::AssertionFailure() << "no stroke near the text's colour in " << text
                                         << " (closest " << closest << ")";
  }
  return ::testing::AssertionSuccess();
}

struct KindCase {
  SourceType kind;
  const char* title;
  bool domain;
  bool secure;
};

TEST(RemoteSourceFormOnHost, EachKindShowsItsTitleAndItsOwnFields) {
  WizardHost wizard;
  PageHost& host = wizard.host();
  ASSERT_TRUE(host.run([&] {
    for (const KindCase& c : {KindCase{SourceType::Smb, "Add SMB Source", true, false},
                              KindCase{SourceType::Webdav, "Add WebDAV Source", false, true},
                              KindCase{SourceType::Ftp, "Add FTP Source", false, false}}) {
      SCOPED_TRACE(c.title);
      wizard.change([&](SourcesPage& page) { page.form = RemoteSourceForm{.kind = c.kind}; });
      EXPECT_TRUE(wizard.shows(c.title));
      EXPECT_TRUE(wizard.shows("Enter connection details for this remote source."));
      EXPECT_EQ(wizard.shows("Domain"), c.domain);
      EXPECT_EQ(wizard.text_fields(), c.domain ? 6u : 5u);
      EXPECT_EQ(host.find(ItemKind::kCheckbox, "Use HTTPS (secure WebDAV)").has_value(), c.secure);
      for (const char* label : {"Display Name", "Server / Host", "Username", "Password", "Port"}) {
        EXPECT_TRUE(wizard.shows(label)) << label;
      }
      EXPECT_FLOAT_EQ(wizard.card().GetWidth(), kRemoteFormWidth + 2 * widgets::kModalCardMargin);
      for (const widgets::LoggedItem& item : host.log().items) {
        if (item.kind == ItemKind::kTextField) {
          EXPECT_FLOAT_EQ(item.rect.GetWidth(), kRemoteFormWidth);
        }
      }
    }
  }));
}

TEST(RemoteSourceFormOnHost, NextWaitsForASucceededTestOfTheUnchangedForm) {
  WizardHost wizard;
  PageHost& host = wizard.host();
  const theme::ThemePalette& palette = theme::kDarkPalette;
  const auto buttons = [&] {
    return std::pair{wizard.enabled(ItemKind::kActionButton, "Next"),
                     wizard.enabled(ItemKind::kActionButton, "Test Connection")};
  };
  using Buttons = std::pair<std::optional<bool>, std::optional<bool>>;
  ASSERT_TRUE(host.run([&] {
    wizard.change([](SourcesPage& page) {
      page.form = RemoteSourceForm{.name = "NAS", .host = "nas.local", .kind = SourceType::Webdav};
    });
    EXPECT_EQ(buttons(), (Buttons{false, true})) << "before any test";
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Next"));
    EXPECT_TRUE(wizard.form_outcomes().empty()) << "a disabled Next never clicks";

    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Test Connection"));
    EXPECT_EQ(wizard.calls(), std::vector<std::string>{"test 1"});
    EXPECT_EQ(buttons(), (Buttons{false, false})) << "while it runs";
    EXPECT_FALSE(wizard.shows("Connection successful"));
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Test Connection"));
    EXPECT_EQ(wizard.calls().size(), 1u) << "no second test while one runs";

    wizard.answer(tested(1));
    EXPECT_EQ(buttons(), (Buttons{true, true}));
    EXPECT_TRUE(status_line_in(host, "Connection successful", palette.success, palette.success_soft));

    // An edit of a field forgets the result.
    ASSERT_TRUE(wizard.click(ItemKind::kTextField, "", 1));
    ASSERT_TRUE(host.type("x"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(wizard.read([](SourcesPage& page) { return page.form->host; }), "nas.localx");
    EXPECT_EQ(buttons(), (Buttons{false, true}));
    EXPECT_FALSE(wizard.shows("Connection successful"));

    // So does a flip of the check box.
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Test Connection"));
    wizard.answer(tested(2));
    EXPECT_EQ(buttons(), (Buttons{true, true}));
    ASSERT_TRUE(wizard.click(ItemKind::kCheckbox, "Use HTTPS (secure WebDAV)"));
    EXPECT_TRUE(wizard.read([](SourcesPage& page) { return page.form->secure; }));
    EXPECT_EQ(buttons(), (Buttons{false, true}));

    // A failure shows its text as it came, and Next stays off.
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Test Connection"));
    const std::string failure = "连接失败: Permission denied: webdavs://reader:***@nas.localx";
    wizard.answer(tested(3, failure));
    EXPECT_EQ(buttons(), (Buttons{false, true}));
    EXPECT_TRUE(status_line_in(host, failure, palette.danger, palette.danger_soft));
    EXPECT_FALSE(wizard.shows("Connection successful"));

    // An answer to an earlier test is not this form's.
    wizard.answer(tested(2));
    EXPECT_EQ(buttons(), (Buttons{false, true}));

    // A new test hides the last one's line while it runs.
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Test Connection"));
    EXPECT_EQ(buttons(), (Buttons{false, false}));
    EXPECT_FALSE(wizard.shows(failure));
    wizard.answer(tested(4));
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Next"));
    EXPECT_EQ(wizard.calls().back(), "list ");
    EXPECT_TRUE(wizard.read([](SourcesPage& page) { return !page.form && page.browser; }));
    EXPECT_TRUE(wizard.shows("Select Folder"));
    EXPECT_EQ(wizard.form_outcomes(),
              (std::vector<FormOutcome>{FormOutcome::kTest, FormOutcome::kTest,
                                        FormOutcome::kTest, FormOutcome::kTest,
                                        FormOutcome::kNext}));
  }));
}

TEST(RemoteSourceWizardOnHost, TheTitleRowsCloseButtonIsCancelInBothSteps) {
  WizardHost wizard;
  PageHost& host = wizard.host();
  ASSERT_TRUE(host.run([&] {
    for (const auto& [kind, text] : {std::pair{ItemKind::kIconButton, "Cancel"},
                                     std::pair{ItemKind::kActionButton, "Cancel"}}) {
      wizard.change([](SourcesPage& page) { page.form = RemoteSourceForm{.kind = SourceType::Ftp}; });
      ASSERT_TRUE(wizard.click(kind, text));
      EXPECT_FALSE(wizard.read([](SourcesPage& page) { return page.form.has_value(); }));
      wizard.change([](SourcesPage& page) {
        page.browser = RemoteFolderBrowser{.current_path = "comics"};
      });
      ASSERT_TRUE(wizard.click(kind, text));
      EXPECT_FALSE(wizard.read([](SourcesPage& page) { return page.form || page.browser; }));
      EXPECT_TRUE(host.log().cards.empty());
    }
    EXPECT_EQ(wizard.form_outcomes(),
              (std::vector<FormOutcome>{FormOutcome::kClose, FormOutcome::kClose}));
    const BrowserReport cancel{{BrowserOutcome::Kind::kCancel, {}}, {}};
    EXPECT_EQ(wizard.browser_reports(), (std::vector<BrowserReport>{cancel, cancel}));
    EXPECT_TRUE(wizard.calls().empty());
  }));
}

// A browser over a form that a test passed, its listing of `path` under way.
void open_browser(WizardHost& wizard, std::string path) {
  wizard.change([&](SourcesPage& page) {
    page.browser = RemoteFolderBrowser{
        .form = RemoteSourceForm{.name = "NAS", .host = "nas.local",
                                 .test_result = TestSucceeded{}, .kind = SourceType::Ftp}};
    RecordedTasks none;
    spawn_remote_source_task(page, std::move(path), none);
  });
}

TEST(RemoteFolderChooserOnHost, PathLineMarksOpensAndTheFooterAfterAnError) {
  WizardHost wizard;
  PageHost& host = wizard.host();
  const theme::ThemePalette& palette = theme::kDarkPalette;
  using Kind = BrowserOutcome::Kind;
  ASSERT_TRUE(host.run([&] {
    open_browser(wizard, "");
    EXPECT_TRUE(wizard.shows("Loading..."));
    const widgets::LoggedText* root = host.log().find_text("/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->colour, palette.text_muted);
    EXPECT_NEAR(root->rect.GetHeight(), 12, 1);
    EXPECT_FLOAT_EQ(wizard.card().GetWidth(), kRemoteFolderWidth + 2 * widgets::kModalCardMargin);

    wizard.answer(listed("", {"comics", "books", "empty"}));
    EXPECT_FALSE(wizard.shows("Loading..."));
    ASSERT_TRUE(wizard.click_text("books"));
    EXPECT_EQ(wizard.read([](SourcesPage& page) { return page.browser->selected_path; }), "books");
    EXPECT_TRUE(wizard.browser_reports().empty()) << "a click only marks";
    host.move_to({5, 5});
    ASSERT_TRUE(host.wait_frames(3));
    const widgets::LoggedText* marked = host.log().find_text("books");
    const widgets::LoggedText* other = host.log().find_text("empty");
    ASSERT_TRUE(marked != nullptr && other != nullptr);
    EXPECT_EQ(marked->colour, palette.accent);
    EXPECT_EQ(other->colour, palette.text);
    EXPECT_TRUE(host.pixel_near({marked->rect.Min.x - 22, marked->rect.GetCenter().y},
                                palette.accent_soft, 1))
        << "the marked row's fill";
    host.screenshot("remote-folders-marked");

    // A double click marks the row and opens it; the listing below forgets the mark.
    wizard.click_text("comics", true);
    ASSERT_TRUE(host.wait_until([&] {
      const std::vector<std::string> calls = wizard.calls();
      return !calls.empty() && calls.back() == "list comics";
    }));
    wizard.answer(listed("comics", {"manga"}));
    // The chevron opens its row without marking it.
    ASSERT_TRUE(wizard.click(ItemKind::kIconButton, "Next"));
    EXPECT_EQ(wizard.calls().back(), "list comics/manga");
    EXPECT_TRUE(wizard.shows("comics/manga"));
    EXPECT_EQ(wizard.browser_reports(),
              (std::vector<BrowserReport>{{{Kind::kOpen, "comics"}, "comics"},
                                          {{Kind::kOpen, "comics/manga"}, ""}}));

    // An empty folder: its text, and Select still takes the folder shown.
    wizard.answer(listed("comics/manga", {}));
    EXPECT_TRUE(wizard.shows("No folders"));
    EXPECT_EQ(host.log().find_text("No folders")->colour, palette.text_muted);
    EXPECT_EQ(wizard.enabled(ItemKind::kActionButton, "Select"), true);

    // A listing error: its text with the refresh button, and the footer goes on working.
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Back"));
    EXPECT_EQ(wizard.calls().back(), "list comics");
    const std::string error = "列目录失败: URI not found: ftp://nas.local/comics";
    wizard.answer(services::RemoteFolderListed{.path = "comics", .result = std::unexpected(error)});
    ASSERT_NE(host.log().find_text(error), nullptr);
    EXPECT_EQ(host.log().find_text(error)->colour, palette.danger);
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Refresh"));
    EXPECT_EQ(wizard.calls().back(), "list comics");
    wizard.answer(services::RemoteFolderListed{.path = "comics", .result = std::unexpected(error)});
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Select"));
    EXPECT_FALSE(wizard.read([](SourcesPage& page) { return page.browser.has_value(); }));
    const std::vector<Source> stored = host.app_state()->source_service()->source_repo().get_all();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].path, "ftp://nas.local/comics/");
    EXPECT_EQ(wizard.calls().back(), "rescan " + stored[0].id);
  }));
}

TEST(RemoteFolderChooserOnHost, TheListIsAsHighAsItsRowsUpToItsLimit) {
  WizardHost wizard;
  PageHost& host = wizard.host();
  const auto folders = [](int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(fmt::format("Disk{:03}", i));
    return names;
  };
  ASSERT_TRUE(host.run([&] {
    const float row = kFolderRowHeight + host.on_ui([] { return ImGui::GetStyle().ItemSpacing.y; });
    open_browser(wizard, "");
    wizard.answer(listed("", folders(3)));
    const float three = wizard.card().GetHeight();
    wizard.answer(listed("", folders(5)));
    EXPECT_FLOAT_EQ(wizard.card().GetHeight() - three, 2 * row);
    wizard.answer(listed("", folders(40)));
    EXPECT_FLOAT_EQ(wizard.card().GetHeight() - three, kFolderListMaxHeight - 3 * row);
    EXPECT_TRUE(wizard.shows("Disk000"));
    EXPECT_FALSE(wizard.shows("Disk039")) << "below the fold";
    // The wheel brings the last rows up.
    const widgets::LoggedText* first = host.log().find_text("Disk000");
    ASSERT_NE(first, nullptr);
    host.move_to(first->rect.GetCenter());
    ASSERT_TRUE(host.wait_frames(2));
    host.wheel(-40);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(wizard.shows("Disk039"));
    EXPECT_FALSE(wizard.shows("Disk000"));
    host.screenshot("remote-folders-scrolled");
  }));
}

struct Look {
  const char* theme;
  const char* language;
  const char* success;
  const char* no_folders;
};

// Printed in the tests' names: the theme and the language, not the bytes of pointers.
void PrintTo(const Look& look, std::ostream* out) { *out << look.theme << " " << look.language; }

class RemoteSourceWizardLook : public ::testing::TestWithParam<Look> {};

TEST_P(RemoteSourceWizardLook, BothStepsInEachThemeAndLanguage) {
  const Look look = GetParam();
  WizardHost wizard(testing::look_options(look.theme, look.language));
  PageHost& host = wizard.host();
  const theme::ThemePalette& palette = testing::palette_of(look.theme);
  const std::string name = std::string(look.theme) + "-" + look.language;
  ASSERT_TRUE(host.run([&] {
    wizard.change([](SourcesPage& page) {
      page.form = RemoteSourceForm{.name = "NAS", .host = "192.168.1.20", .username = "reader",
                                   .password = "S3ntinel-pw", .port = "8443",
                                   .test_result = TestSucceeded{}, .secure = true,
                                   .kind = SourceType::Webdav};
    });
    EXPECT_TRUE(status_line_in(host, look.success, palette.success, palette.success_soft));
    host.screenshot("remote-form-" + name);
    const std::string failure = "连接失败: IO error: Connection refused (os error 111)";
    wizard.change([&](SourcesPage& page) { page.form->test_result = TestFailed{failure}; });
    EXPECT_TRUE(status_line_in(host, failure, palette.danger, palette.danger_soft));
    host.screenshot("remote-form-failed-" + name);

    wizard.change([](SourcesPage& page) {
      RemoteSourceForm form = std::move(*page.form);
      page.form.reset();
      page.browser = RemoteFolderBrowser{
          .form = std::move(form),
          .entries = {{"第1卷", "comics/第1卷"}, {"manga", "comics/manga"}, {"books", "comics/books"}},
          .current_path = "comics",
          .selected_path = "comics/manga"};
    });
    host.move_to({5, 5});
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_EQ(host.log().find_text("manga")->colour, palette.accent);
    host.screenshot("remote-folders-" + name);
    wizard.change([](SourcesPage& page) {
      page.browser->entries.clear();
      page.browser->current_path.clear();
    });
    EXPECT_TRUE(wizard.shows(look.no_folders));
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Looks, RemoteSourceWizardLook,
    ::testing::Values(Look{"dark", "en", "Connection successful", "No folders"},
                      Look{"light", "en", "Connection successful", "No folders"},
                      Look{"dark", "zh-CN", "连接成功", "暂无文件夹"},
                      Look{"light", "zh-CN", "连接成功", "暂无文件夹"}),
    [](const ::testing::TestParamInfo<Look>& info) {
      std::string name = std::string(info.param.theme) + "_" + info.param.language;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace tolvane::ui::library::sources
