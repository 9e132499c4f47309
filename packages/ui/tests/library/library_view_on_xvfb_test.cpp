// The real library window under Xvfb over a real library file and real folders, driven with
// held clicks: every change to the library shows in the pages without their Refresh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/scripted_prompt_handler.hpp"
#include "core/testing/source_service_fixture.hpp"
#include "domain/entities/comic.hpp"
#include "platform/testing/test_runtime.hpp"
#include "ui/library/library_view.hpp"
#include "ui/menus/dropdown_queue.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::library {
namespace {

namespace fs = std::filesystem;
using testing::PageHost;
using testing::PageHostOptions;
using testing::shows_text;
using widgets::ItemKind;

PageHostOptions library_window() {
  PageHostOptions options = testing::look_options("light", "en");
  options.window_size = {1280, 820};
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  return options;
}

bool shows(PageHost& host, std::string_view text) {
  return testing::wait_for_log(host, [&](const auto& log) { return shows_text(log, text); });
}
bool shows_no(PageHost& host, std::string_view text) {
  return testing::wait_for_log(host, [&](const auto& log) { return !shows_text(log, text); });
}

// A comic card's menu entry `entry`, by a held click.
bool card_menu(PageHost& host, std::string_view comic, std::string_view entry) {
  const std::optional<ImVec2> cover = testing::card_cover_point(host, comic);
  if (!cover) {
    ADD_FAILURE() << "no card " << comic;
    return false;
  }
  host.secondary_click(*cover);
  if (!host.wait_until([&] { return host.find(ItemKind::kMenuEntry, entry).has_value(); })) {
    ADD_FAILURE() << "no menu entry " << entry;
    return false;
  }
  return host.click(ItemKind::kMenuEntry, entry);
}

// An action button of a dialog, once it is shown.
bool confirm(PageHost& host, std::string_view button) {
  if (!host.wait_until([&] { return host.find(ItemKind::kActionButton, button).has_value(); })) {
    ADD_FAILURE() << "no button " << button;
    return false;
  }
  host.wait_frames(2);
  return host.click(ItemKind::kActionButton, button);
}

TEST(LibraryViewOnXvfb, AllComicsAndTheSourcesPageFollowEveryChangeWithoutRefresh) {
  PageHost host({}, library_window());
  const fs::path library = host.home().home() / "Comics";
  core::testing::copy_page(library / "Vol 0" / "001.jpg");
  core::testing::copy_page(library / "Vol 1" / "001.jpg");
  core::testing::copy_page(library / "Collected" / "Book A" / "001.jpg");
  core::testing::copy_page(library / "Collected" / "Book B" / "001.jpg");
  host.home().dialogs()->answer_folder(std::optional<fs::path>(library));
  const fs::path imported = host.home().home() / "Imported.cbz";
  fs::copy_file(core::testing::kComicFixtures / "archives" / "pages.cbz", imported);
  host.home().dialogs()->answer_files(std::vector<fs::path>{imported});

  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    // All Comics read once while the library is empty.
    ASSERT_TRUE(testing::click_sidebar_entry(host, "All Comics"));
    ASSERT_TRUE(shows(host, "No comics in library"));

    // A source added on its page: All Comics shows every comic of it.
    ASSERT_TRUE(testing::click_sidebar_entry(host, "File Sources"));
    // "Local Folder" of the add-source menu, a native menu: queued as the menu queues a choice.
    menus::push_dropdown_selection("dropdown|source-add|local");
    ASSERT_TRUE(shows(host, "3 comics"));
    ASSERT_TRUE(testing::click_sidebar_entry(host, "All Comics"));
    for (const char* name : {"Vol 0", "Vol 1", "Collected"}) EXPECT_TRUE(shows(host, name));
    host.screenshot("library-follows-added-source");

    // A rescan that finds a new folder.
    core::testing::copy_page(library / "Vol 2" / "001.jpg");
    ASSERT_TRUE(testing::click_sidebar_entry(host, "File Sources"));
    ASSERT_TRUE(host.click(ItemKind::kIconButton, "Refresh"));
    ASSERT_TRUE(shows(host, "4 comics"));
    ASSERT_TRUE(testing::click_sidebar_entry(host, "All Comics"));
    EXPECT_TRUE(shows(host, "Vol 2"));

    // Scan all.
    core::testing::copy_page(library / "Vol 3" / "001.jpg");
    ASSERT_TRUE(testing::click_sidebar_entry(host, "File Sources"));
    ASSERT_TRUE(host.click(ItemKind::kIconButton, "Scan all sources"));
    ASSERT_TRUE(shows(host, "5 comics"));
    ASSERT_TRUE(testing::click_sidebar_entry(host, "All Comics"));
    EXPECT_TRUE(shows(host, "Vol 3"));

    // A split: its books come, the folder goes, in the page shown; the sources page lists the
    // new source with its count, the parent without the folder.
    ASSERT_TRUE(card_menu(host, "Collected", "Split into Books"));
    ASSERT_TRUE(confirm(host, "Split"));
    EXPECT_TRUE(shows(host, "Book A"));
    EXPECT_TRUE(shows(host, "Book B"));
    EXPECT_TRUE(shows_no(host, "Collected"));
    host.screenshot("library-follows-split");
    ASSERT_TRUE(testing::click_sidebar_entry(host, "File Sources"));
    EXPECT_TRUE(shows(host, "Collected"));
    EXPECT_TRUE(shows(host, "2 comics"));
    EXPECT_TRUE(shows(host, "4 comics"));
    host.screenshot("sources-after-split");

    // A delete: the card goes with the folder.
    ASSERT_TRUE(testing::click_sidebar_entry(host, "All Comics"));
    ASSERT_TRUE(card_menu(host, "Vol 0", "Delete Comic"));
    ASSERT_TRUE(confirm(host, "Delete"));
    EXPECT_TRUE(shows_no(host, "Vol 0"));
    EXPECT_FALSE(fs::exists(library / "Vol 0"));

    // An import through the title bar's button.
    ASSERT_TRUE(host.click(ItemKind::kIconButton, "Import"));
    EXPECT_TRUE(shows(host, "Imported"));
    host.screenshot("library-follows-import");
  }));
}

TEST(LibraryViewOnXvfb, ThePasswordPageShowsAPasswordSavedFromTheReadersPrompt) {
  PageHost host({}, library_window());
  const fs::path folder = host.home().home() / "Locked";
  fs::create_directories(folder);
  fs::copy_file(core::testing::kComicFixtures / "locked" / "encrypted.cbz", folder / "Secret.cbz");
  const std::shared_ptr<core::state::AppState>& app = host.app_state();
  auto source =
      app->source_service()->add_local_source(folder.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(source.has_value()) << source.error();
  const domain::entities::Comic comic =
      domain::entities::Comic::create(source->id, "Secret.cbz", "Secret");
  ASSERT_TRUE(app->comic_repo().insert_many({comic}).has_value());

  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    // The reader's prompt, answered with "save to the password library" ticked; in place of the
    // window's own, which the program registers when it starts.
    app->password_service()->register_prompt_handler(
        "reader", std::make_shared<core::testing::ScriptedPromptHandler>(
                      std::vector<std::optional<core::services::PasswordAnswer>>{
                          core::services::PasswordAnswer{"open sesame", true}}));
    ASSERT_TRUE(testing::click_sidebar_entry(host, "Password Library"));
    LibraryView& view = static_cast<LibraryView&>(*host.app().library());
    ASSERT_TRUE(host.wait_until([&] {
      return host.on_ui(
          [&] { return view.password_library.loaded && !view.password_library.busy; });
    }));
    ASSERT_TRUE(host.on_ui([&] { return view.password_library.entries.empty(); }));
    const auto unlocked = platform::testing::block_on_value(
        *host.runtime(), app->password_service()->unlock_interactive(comic, "reader"));
    ASSERT_TRUE(unlocked.has_value() && *unlocked);
    EXPECT_TRUE(shows(host, "Secret"));
    host.screenshot("passwords-follow-the-readers-prompt");
  }));
}

}  // namespace
}  // namespace tolvane::ui::library
