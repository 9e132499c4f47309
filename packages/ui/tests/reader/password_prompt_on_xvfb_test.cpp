// The archive-password prompt under Xvfb with the program's frame loop and password service,
// driven by XTest: the generated AES-256 comic opened in a reader asks for its password without
// any input, a wrong password brings the dialog back with the service's error and an empty
// field, the right one opens the pages and saves the password (or not, with the switch off),
// Escape and the backdrop leave the dialog, Cancel closes a reader in its own window, and a
// reader's request without a reader is answered in the library. Screenshots go to
// screenshots/password-prompt-*.png.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "domain/entities/source.hpp"
#include "ui/reader/prompt.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/logged_reader.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/item_log.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::Settings;
using testing::Key;
using testing::LoggedReader;
using testing::PageHost;
using widgets::ItemKind;

constexpr const char* kComicName = "Locked Comic";
constexpr const char* kRightPassword = "open sesame";
// The retry text in the UI language of the host running.
std::string wrong_password_text() {
  return std::string(texts::ui_text("password_prompt.wrong_password").view());
}

// A host whose readers keep their own windows' logs in `own_window_log`, with the library's
// prompt drawn as the program draws it.
struct PromptHost {
  std::shared_ptr<widgets::ItemLog> own_window_log = std::make_shared<widgets::ItemLog>();
  PageHost host;

  explicit PromptHost(bool single_window, std::function<void(Settings&)> more = {})
      : host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette&) {},
             options(single_window, own_window_log, std::move(more))) {}

  static testing::PageHostOptions options(bool single_window, std::shared_ptr<widgets::ItemLog> log,
                                          std::function<void(Settings&)> more) {
    testing::PageHostOptions options;
    options.settings = [single_window, more = std::move(more)](Settings& settings) {
      settings.ui.single_window = single_window;
      if (more) more(settings);
    };
    options.views.open_reader = testing::logged_reader_opener(std::move(log));
    options.views.archive_password_prompt = [](passwords::PasswordPromptState& state, shell::Frame&,
                                               const theme::ThemePalette& palette) {
      return library_password_prompt(state, palette);
    };
    return options;
  }

  // Opens the comic as a click on its card does. On the test's thread, within `host.run`.
  void choose(const std::string& id) {
    host.on_ui([&] { host.page_view()->choose_comic(id); });
  }
  // Opens it and waits until its password prompt shows.
  [[nodiscard]] bool choose_until_prompt(const std::string& id);

  // The generated AES-256 comic in a source of its own; its id.
  std::string add_locked_comic() {
    const auto source = domain::entities::Source::create(
        "Locked", std::string(TOLVANE_COMIC_FIXTURES_DIR) + "/locked");
    if (!host.app_state()->source_service()->source_repo().add(source)) {
      throw std::runtime_error("cannot add the locked fixtures' source");
    }
    const auto comic = domain::entities::Comic::create(source.id, "aes256.cbz", kComicName);
    if (!host.app_state()->comic_repo().insert_many({comic})) {
      throw std::runtime_error("cannot store the locked comic");
    }
    return comic.id;
  }

  // `function` with the program's reader of `id`, on the UI thread.
  template <typename Function>
  auto with_reader(const std::string& id, Function&& function) {
    return host.on_ui([&] {
      auto guard = host.app().readers().at(id)->lock_ignoring_poison();
      return function(dynamic_cast<LoggedReader&>(**guard).reader());
    });
  }
};

bool shows_prompt(const widgets::ItemLog& log) {
  return log.find_text("Password Required") != nullptr &&
         log.find(ItemKind::kTextField, "Enter archive password") != nullptr;
}

// Waits for the dialog in the main window without asking for frames: only the request wakes it.
// Once the field has the keyboard its caret blinks, so frames go on: the waits after this count
// frames instead of waiting for the window to idle.
bool prompt_appears(PageHost& host) {
  return testing::wait_until([&] { return shows_prompt(host.log()); }) && host.wait_frames(3);
}

bool PromptHost::choose_until_prompt(const std::string& id) {
  choose(id);
  return prompt_appears(host);
}

TEST(PasswordPromptOnXvfb, AWrongPasswordAsksAgainAndTheRightOneOpensThePages) {
  struct Case {
    const char* what;
    bool save;
  };
  for (const Case& c : {Case{"saved", true}, Case{"not saved", false}}) {
    SCOPED_TRACE(c.what);
    PromptHost prompt(true);
    PageHost& host = prompt.host;
    const std::string id = prompt.add_locked_comic();
    ASSERT_TRUE(host.run([&] {
      ASSERT_TRUE(prompt.choose_until_prompt(id));
      if (c.save) {
        EXPECT_TRUE(host.screenshot("password-prompt"));
      }
      const auto no_prompt_yet = [&] {
        return prompt.with_reader(id, [](ReaderView& view) { return !view.password_prompt(); });
      };

      // Escape and a click on the backdrop leave the dialog; the field has the keyboard, and
      // Enter there unlocks.
      host.key(Key::kEscape);
      host.click({20, 580});
      ASSERT_TRUE(host.wait_frames(3));
      EXPECT_TRUE(shows_prompt(host.log()));
      ASSERT_TRUE(host.type("wrong"));
      ASSERT_TRUE(host.wait_frames(3));
      host.key(Key::kReturn);
      ASSERT_TRUE(
          host.wait_until([&] { return host.log().find_text(wrong_password_text()) != nullptr; }));
      ASSERT_TRUE(host.wait_frames(3));
      EXPECT_TRUE(shows_prompt(host.log()));
      EXPECT_FALSE(no_prompt_yet());
      prompt.with_reader(id, [](ReaderView& view) {
        EXPECT_EQ(view.password_prompt()->password, "");
        EXPECT_TRUE(view.password_prompt()->save_to_library);
      });
      if (c.save) {
        EXPECT_TRUE(host.screenshot("password-prompt-error"));
      }

      if (!c.save) {
        ASSERT_TRUE(host.click(ItemKind::kSwitch, ""));
        ASSERT_TRUE(host.wait_frames(3));
      }
      ASSERT_TRUE(host.click(ItemKind::kTextField, "Enter archive password"));
      ASSERT_TRUE(host.type(kRightPassword));
      ASSERT_TRUE(host.wait_frames(3));
      prompt.with_reader(id, [](ReaderView& view) {
        EXPECT_EQ(view.password_prompt()->password, kRightPassword);
      });
      ASSERT_TRUE(host.click(ItemKind::kActionButton, "Unlock"));
      ASSERT_TRUE(host.wait_until([&] {
        return prompt.with_reader(id, [](ReaderView& view) {
          return !view.password_prompt() && !view.layout_loading && view.pages.size() == 2;
        });
      }));
      ASSERT_TRUE(host.wait_frames(3));
      EXPECT_FALSE(shows_prompt(host.log()));
    }));
    const auto saved = host.app_state()->password_service()->repository()->list();
    ASSERT_TRUE(saved.has_value());
    const std::optional<domain::entities::Comic> comic =
        host.app_state()->comic_repo().get_by_id(id);
    ASSERT_TRUE(comic.has_value());
    if (c.save) {
      ASSERT_EQ(saved->size(), 1u);
      EXPECT_EQ(saved->front().label, kComicName);
      EXPECT_EQ(saved->front().password, kRightPassword);
      EXPECT_EQ(comic->password_id, saved->front().id);
    } else {
      EXPECT_TRUE(saved->empty());
      EXPECT_EQ(comic->password_id, std::nullopt);
    }
  }
}

TEST(PasswordPromptOnXvfb, TheKeyboardAloneTypesThePasswordTabsToUnlockAndPressesIt) {
  PromptHost prompt(true);
  PageHost& host = prompt.host;
  const std::string id = prompt.add_locked_comic();
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(prompt.choose_until_prompt(id));
    // The field has the keyboard when the dialog shows.
    ASSERT_TRUE(host.type(kRightPassword));
    ASSERT_TRUE(host.wait_frames(3));
    ASSERT_TRUE(host.tab_until([](const widgets::ItemLog& log) {
      return testing::focus_on(log, ItemKind::kActionButton, "Unlock");
    }, 6));
    // The field keeps what was typed, and leaves the keys to the focused button.
    prompt.with_reader(id, [](ReaderView& view) {
      EXPECT_EQ(view.password_prompt()->password, kRightPassword);
    });
    EXPECT_TRUE(host.screenshot("password-prompt-keyboard-unlock"));
    host.key(Key::kSpace);
    EXPECT_TRUE(host.wait_until([&] {
      return prompt.with_reader(id, [](ReaderView& view) {
        return !view.password_prompt() && !view.layout_loading && view.pages.size() == 2;
      });
    }));
  }));
}

TEST(PasswordPromptOnXvfb, ThePromptInBothThemesAndInChinese) {
  struct Look {
    const char* name;
    const char* theme;
    const char* language;
    const char* title;
  };
  for (const Look& look : {Look{"light-en", "light", "en", "Password Required"},
                           Look{"dark-zh-CN", "dark", "zh-CN", nullptr},
                           Look{"light-zh-CN", "light", "zh-CN", nullptr}}) {
    SCOPED_TRACE(look.name);
    PromptHost prompt(true, [&](Settings& settings) {
      settings.ui.theme = look.theme;
      settings.ui.language = look.language;
    });
    PageHost& host = prompt.host;
    const std::string id = prompt.add_locked_comic();
    ASSERT_TRUE(host.run([&] {
      prompt.choose(id);
      // The field of the dialog, in any language.
      ASSERT_TRUE(testing::wait_until([&] {
        const widgets::ItemLog log = host.log();
        return std::ranges::any_of(log.items,
                                   [](const widgets::LoggedItem& item) {
                                     return item.kind == ItemKind::kTextField;
                                   }) &&
               (look.title == nullptr || log.find_text(look.title) != nullptr);
      }));
      ASSERT_TRUE(host.wait_frames(3));
      EXPECT_TRUE(host.screenshot(std::string("password-prompt-") + look.name));

      // A wrong password: the retry text in the interface's language, in the place kept for it,
      // so that neither the field nor a button moves.
      const widgets::ItemLog before = host.log();
      ASSERT_TRUE(host.type("wrong"));
      ASSERT_TRUE(host.wait_frames(3));
      host.key(Key::kReturn);
      const std::string wrong = wrong_password_text();
      EXPECT_EQ(wrong, std::string(look.language) == "en"
                           ? "Wrong password: the archive did not unlock"
                           : "密码不正确，无法解锁该压缩包");
      ASSERT_TRUE(host.wait_until([&] { return host.log().find_text(wrong) != nullptr; }));
      ASSERT_TRUE(host.wait_frames(3));
      const widgets::ItemLog after = host.log();
      ASSERT_FALSE(before.items.empty());
      for (const widgets::LoggedItem& item : before.items) {
        const widgets::LoggedItem* now = after.find(item.kind, item.text);
        ASSERT_NE(now, nullptr) << item.text;
        EXPECT_EQ(now->rect.Min.y, item.rect.Min.y) << item.text << " moved";
        EXPECT_EQ(now->rect.Min.x, item.rect.Min.x) << item.text << " moved";
      }
      EXPECT_TRUE(host.screenshot(std::string("password-prompt-wrong-") + look.name));
    }));
  }
}

TEST(PasswordPromptOnXvfb, CancelClosesAReaderAndItsOwnWindow) {
  PromptHost prompt(false);
  PageHost& host = prompt.host;
  const std::string id = prompt.add_locked_comic();
  ASSERT_TRUE(host.run([&] {
    const testing::XProbe probe;
    prompt.choose(id);
    std::optional<Window> window;
    ASSERT_TRUE(testing::wait_until([&] {
      window = probe.window_with_net_name(std::string("Tolvane — ") + kComicName);
      return window && host.on_ui([&] {
        return shows_prompt(*prompt.own_window_log) &&
               prompt.own_window_log->find(ItemKind::kActionButton, "Cancel") != nullptr;
      });
    }));
    const ImRect cancel = host.on_ui(
        [&] { return prompt.own_window_log->find(ItemKind::kActionButton, "Cancel")->rect; });
    const testing::WindowGeometry geometry = probe.geometry(*window);
    probe.click(geometry.x + static_cast<int>(cancel.GetCenter().x),
                geometry.y + static_cast<int>(cancel.GetCenter().y));
    EXPECT_TRUE(testing::wait_until(
        [&] { return !probe.window_with_net_name(std::string("Tolvane — ") + kComicName); }));
    EXPECT_TRUE(
        host.wait_until([&] { return host.on_ui([&] { return host.app().readers().empty(); }); }));
  }));
}

TEST(PasswordPromptOnXvfb, AReadersRequestWithoutAReaderIsAnsweredInTheLibrary) {
  PromptHost prompt(true);
  PageHost& host = prompt.host;
  ASSERT_TRUE(host.run([&] {
    const auto ask = [&] {
      return host.runtime()->spawn(host.on_ui([&] { return host.app().prompt_handler(); })
                                       ->prompt("c9", "Vol. 9", "reader"));
    };
    // Cancelling there closes nothing.
    auto cancelled = ask();
    ASSERT_TRUE(prompt_appears(host));
    ASSERT_TRUE(host.on_ui([&] { return host.app().library_prompt().has_value(); }));
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Cancel"));
    const auto none = cancelled.wait();
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_FALSE(shows_prompt(host.log()));
    EXPECT_FALSE(host.on_ui([&] { return host.app().library_prompt().has_value(); }));

    // An empty field sends an empty password with the switch as it is.
    auto empty = ask();
    ASSERT_TRUE(prompt_appears(host));
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Unlock"));
    const auto answer = empty.wait();
    ASSERT_TRUE(answer.has_value() && answer->has_value());
    EXPECT_EQ((*answer)->password, "");
    EXPECT_TRUE((*answer)->save_to_library);
    EXPECT_TRUE(host.wait_frames(1));
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
