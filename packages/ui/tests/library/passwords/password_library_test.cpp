// The password library page in the program's real main window under Xvfb, over the real library
// file and cipher of the host's container, driven through XTest; its rows' texts as plain code.

#include "ui/library/passwords/password_library_view.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_time_zone.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::library::passwords {
namespace {

using domain::entities::ArchivePassword;
using persistence::Result;
using persistence::repositories::ArchivePasswordRepository;
using testing::PageHost;
using testing::PageHostOptions;
using widgets::ItemKind;

// Converting the date to sys_days gives midnight UTC, and the hours and minutes are added to that.
// The date isn't checked, so callers must pass one that exists.
domain::entities::UtcDateTime utc(int year, unsigned month, unsigned day, int hour, int minute) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
         hours{hour} + minutes{minute};
}

TEST(PasswordRowTextsTest, LabelMaskLastUseInLocalTimeAndCount) {
  // Eight hours ahead of UTC: a use at 15:30 UTC was at 23:30 here.
  const platform::testing::ScopedTimeZone zone("Asia/Shanghai");
  // The password has eleven characters and the one of `once` has a single character, yet both are
  // expected as the same six bullets: the mask must not give the length away.
  ArchivePassword used{.id = "a", .label = "home", .password = "S3ntinel-pw",
                       .last_used_at = utc(2026, 3, 4, 15, 30), .use_count = 3};
  ArchivePassword never{.id = "b", .label = "", .password = "x", .last_used_at = std::nullopt};
  // 01:05 UTC plus eight hours is 09:05 on the same day, so the hour is expected with its leading
  // zero.
  ArchivePassword once{.id = "c", .label = "c", .password = "y",
                       .last_used_at = utc(2026, 3, 4, 1, 5), .use_count = 1};
  // Only "b" is revealed, so `never` is expected in plain text and the other two masked.
  const std::unordered_set<std::string> revealed = {"b"};
  const struct {
    const ArchivePassword& entry;
    const char* label;
    const char* password;
    const char* last_used;
    // nullopt means the row has no count text at all, which differs from an empty text.
    std::optional<std::string> count;
  } cases[] = {
      {used, "home", "\u2022\u2022\u2022\u2022\u2022\u2022", "Last used: 2026-03-04 23:30",
       "Used 3 times"},
      {once, "c", "\u2022\u2022\u2022\u2022\u2022\u2022", "Last used: 2026-03-04 09:05",
       "Used 1 time"},
      // Zero uses have one text, not "Never used" beside "Used 0 times".
      {never, "(no label)", "x", "Never used", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.id);
    EXPECT_EQ(password_label_text(c.entry), c.label);
    EXPECT_EQ(shown_password(c.entry, revealed), c.password);
    EXPECT_EQ(last_used_text(c.entry), c.last_used);
    EXPECT_EQ(use_count_text(c.entry), c.count);
  }
}

// The host's real repository, with every call that changes or lists held while `hold` is on,
// made to throw while `throwing` is on, and the thread of each call recorded.
class HeldRepository final : public ArchivePasswordRepository {
 public:
  explicit HeldRepository(std::shared_ptr<const ArchivePasswordRepository> real)
      : real_(std::move(real)) {}

  Result<std::vector<ArchivePassword>> list() const override {
    return call([&] { return real_->list(); });
  }
  // Goes straight to the real repository: it is neither held nor made to throw, and calls()
  // doesn't count it. The same holds for record_use().
  Result<std::optional<ArchivePassword>> get(const std::string& id) const override {
    return real_->get(id);
  }
  Result<void> add(const ArchivePassword& password) const override {
    return call([&] { return real_->add(password); });
  }
  Result<void> update(const std::string& id, const std::string& label,
                      const std::string& password) const override {
    return call([&] { return real_->update(id, label, password); });
  }
  Result<void> delete_password(const std::string& id) const override {
    return call([&] { return real_->delete_password(id); });
  }
  Result<void> record_use(const std::string& id) const override { return real_->record_use(id); }

  // The flag changes under the mutex, so a call that is about to wait can't miss it. The
  // notification comes after the unlock, so that woken threads don't run straight into a locked
  // mutex.
  void hold(bool on) {
    {
      std::lock_guard lock(mutex_);
      holding_ = on;
    }
    released_.notify_all();
  }
  // Nothing is notified here, since call() looks at this flag only once it is past the hold.
  // Setting it while a call is held makes that call throw on release.
  void throwing(bool on) {
    std::lock_guard lock(mutex_);
    throwing_ = on;
  }
  // Counts the calls that have started, including those still held and those that threw.
  [[nodiscard]] std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }
  // Returns a copy, so the caller can go through it without the lock.
  [[nodiscard]] std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  template <typename Run>
  std::invoke_result_t<Run&> call(Run&& run) const {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so that a test can see from calls() that a held call has arrived.
    threads_.push_back(std::this_thread::get_id());
    // Waiting gives up the mutex, which leaves hold(), throwing() and calls() usable from the test
    // meanwhile. The predicate is checked first, so with no hold on, the call goes straight
    // through.
    released_.wait(lock, [&] { return !holding_; });
    // The lock's destructor unlocks the mutex when this throws, and the real repository is left
    // untouched.
    if (throwing_) throw std::runtime_error("the repository call broke off");
    // Unlocked before the real call, so that slow database work blocks neither the test's queries
    // nor other calls.
    lock.unlock();
    return run();
  }

  std::shared_ptr<const ArchivePasswordRepository> real_;
  // Mutable, like the condition and the thread list, because the repository's methods are const
  // and still have to lock, wait and record.
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  bool holding_ = false;
  bool throwing_ = false;
  mutable std::vector<std::thread::id> threads_;
};

// The page in a page card over the whole window, as the library view draws it, over the held
// repository and the host's runtime (or one the test swaps in).
class PasswordPageHost {
 public:
  // The draw callback captures `this` and uses members declared after host_, so it must not be
  // called before this constructor has ended. real_ is taken from the host's own service, which is
  // why host_ has to be built before it.
  explicit PasswordPageHost(PageHostOptions options = {})
      : host_(
            [this](shell::Frame& frame, const auto& app_state, const auto& runtime,
                   const theme::ThemePalette& palette) {
              // Noted in each frame, to be compared later with the threads that the repository
              // calls ran on.
              ui_thread_ = std::this_thread::get_id();
              testing::draw_library_page(frame, palette, [&](const LibraryFrame& library) {
                // Put together anew in each frame, so a runtime set with use_runtime() counts from
                // the next frame on.
                const PasswordTasks tasks{repository_, task_runtime_ ? task_runtime_ : runtime,
                                          library.repaint};
                show_password_library_page(state_, library, tasks, app_state->library_revision(),
                                           palette);
              });
            },
            std::move(options)),
        real_(host_.app_state()->password_service()->repository()),
        repository_(std::make_shared<HeldRepository>(real_)) {}

  PageHost& host() { return host_; }
  HeldRepository& repository() { return *repository_; }
  // The repository without the wrapper: calls through it are not held, don't throw on request and
  // don't show in calls().
  const ArchivePasswordRepository& real() { return *real_; }

  // Writes to the real repository, so preparing records leaves the call count alone and works even
  // while calls are held. A failed add marks the test as failed but still returns the record.
  ArchivePassword store(std::string label, std::string password) {
    ArchivePassword record = ArchivePassword::create(std::move(label), std::move(password));
    EXPECT_TRUE(real_->add(record).has_value());
    return record;
  }
  // One statement on a connection of its own to the host's library file.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host_.database_path().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error == nullptr ? "" : error);
    // SQLite allocates the message, so it has to be freed with its own function, which does
    // nothing for null.
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Goes through on_ui() because the draw callback uses the same state. The `auto` return type
  // gives back a value, so no reference into the state gets out.
  template <typename Read>
  auto read(Read&& read) {
    return host_.on_ui([&] { return read(state_); });
  }
  // The page reloads its list in the next frame, as after its own save.
  void reload() {
    host_.on_ui([&] { state_.loaded = false; });
  }
  // Null puts the host's own runtime back, as the draw callback falls back to it.
  void use_runtime(std::shared_ptr<platform::runtime::Runtime> runtime) {
    host_.on_ui([&] { task_runtime_ = std::move(runtime); });
  }
  // A default id, equal to no running thread's, until the first frame has been drawn.
  [[nodiscard]] std::thread::id ui_thread() const { return ui_thread_; }

  bool shows(std::string_view text) { return host_.log().find_text(text) != nullptr; }
  // The pointer points into `log`, so the log must outlive it. Where a fresh host.log() is passed
  // in, the result may only be compared with null.
  const widgets::LoggedText* text_starting(const widgets::ItemLog& log, std::string_view start) {
    for (const widgets::LoggedText& text : log.texts) {
      if (text.text.starts_with(start)) return &text;
    }
    return nullptr;
  }
  bool wait_for_text(std::string_view text) {
    return host_.wait_until([&] { return shows(text); });
  }
  // `nth` picks among items of the same kind and text, such as the "Edit" buttons of several rows.
  bool click(ItemKind kind, std::string_view text, std::size_t nth = 0) {
    return testing::rest_then_click_and_settle(host_, kind, text, nth);
  }
  // The row of `id` among the page's entries.
  std::size_t row_of(const std::string& id) {
    return read([&](PasswordLibraryState& state) {
      for (std::size_t i = 0; i < state.entries.size(); ++i) {
        if (state.entries[i].id == id) return i;
      }
      return state.entries.size();
    });
  }

 private:
  // The order of these members matters: state_ comes before host_ and so outlives the host whose
  // callback draws it, while real_ is initialised from host_ and repository_ from real_.
  PasswordLibraryState state_;
  PageHost host_;
  std::shared_ptr<const ArchivePasswordRepository> real_;
  std::shared_ptr<HeldRepository> repository_;
  std::shared_ptr<platform::runtime::Runtime> task_runtime_;
  std::thread::id ui_thread_;
};

// Looked up with text_starting(), so a longer text that begins like this matches too.
constexpr std::string_view kEmptyText = "No passwords saved yet.";

// The states' screenshots are taken in each theme; the log of a frame is whole before the frame
// reaches the screen, so each screenshot waits for the window to settle.
class PasswordLibraryOnHost : public ::testing::TestWithParam<std::string> {
 protected:
  // The theme is the test's parameter. The language is fixed to English, since the tests find
  // buttons and fields by their English texts.
  static PageHostOptions themed(PageHostOptions options = {}) {
    return testing::look_options(GetParam(), "en", std::move(options));
  }
  // The theme is part of the name, as in "passwords-empty-dark", so the runs don't overwrite each
  // other's pictures. A failed wait leaves only this helper, not the test that called it.
  static void screenshot(PageHost& host, const std::string& state) {
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("passwords-" + state + "-" + GetParam());
  }
};

TEST_P(PasswordLibraryOnHost, LoadingThenEmptyThenADecryptFailureThatASuccessfulAddClears) {
  PasswordPageHost page(themed());
  PageHost& host = page.host();
  // Set before the host runs, so that the very first list() is caught and the loading text stays
  // up long enough to be checked.
  page.repository().hold(true);
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(page.wait_for_text("Loading..."));
    EXPECT_EQ(page.text_starting(host.log(), kEmptyText), nullptr);
    screenshot(host, "loading");
    page.repository().hold(false);
    ASSERT_TRUE(host.wait_until([&] { return page.text_starting(host.log(), kEmptyText); }));
    EXPECT_FALSE(page.shows("Loading..."));
    screenshot(host, "empty");

    // A record whose sealed password no longer opens.
    const ArchivePassword damaged = page.store("damaged", "pw");
    page.sql("UPDATE archive_passwords SET ciphertext = X'00112233' WHERE id = '" + damaged.id +
             "'");
    // The record was changed past the page, which therefore has to be told to list again.
    page.reload();
    // Only the start of the message is compared, up to the colon; the reason that follows is left
    // open.
    const std::string failure = "Failed to decrypt archive password " + damaged.id + ": ";
    ASSERT_TRUE(host.wait_until([&] { return page.text_starting(host.log(), failure); }));
    // One copy of the log is kept because `error` and `empty` point into it, and their positions
    // are compared within the same frame.
    const widgets::ItemLog shown = host.log();
    const widgets::LoggedText* error = page.text_starting(shown, failure);
    const widgets::LoggedText* empty = page.text_starting(shown, kEmptyText);
    ASSERT_NE(empty, nullptr) << "the empty state under the error";
    // y grows downwards, so the error's lower edge lies above the upper edge of the empty text.
    EXPECT_LT(error->rect.Max.y, empty->rect.Min.y);
    EXPECT_EQ(error->colour, testing::palette_of(GetParam()).danger);
    screenshot(host, "error");

    // A label of blanks is saved as none, a password with blanks around it as the password alone.
    page.sql("DELETE FROM archive_passwords WHERE id = '" + damaged.id + "'");
    ASSERT_TRUE(page.click(ItemKind::kIconButton, "Add"));
    ASSERT_TRUE(page.click(ItemKind::kTextField, "Optional, e.g. site name"));
    ASSERT_TRUE(host.type("   "));
    ASSERT_TRUE(page.click(ItemKind::kTextField, "Archive password"));
    ASSERT_TRUE(host.type("  pw-1  "));
    ASSERT_TRUE(page.click(ItemKind::kActionButton, "Save"));
    // This text stands for an empty label, so seeing it means that the new record has been listed.
    ASSERT_TRUE(page.wait_for_text("(no label)"));
    EXPECT_EQ(page.text_starting(host.log(), "Failed"), nullptr) << "the reload cleared it";
    EXPECT_TRUE(host.log().cards.empty()) << "the dialog closed";
    // Read from the repository rather than the page, to check what was really stored and not just
    // what is drawn.
    const Result<std::vector<ArchivePassword>> stored = page.real().list();
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().label, "");
    EXPECT_EQ(stored->front().password, "pw-1");
  }));
}

TEST(PasswordLibraryRows, KeepTheRepositorysOrder) {
  // Tall enough for every row to be in view.
  PageHostOptions tall;
  tall.window_size = {900, 1000};
  PasswordPageHost page(std::move(tall));
  PageHost& host = page.host();
  // Used first, newest use first; never used last, by creation, then by id.
  const struct {
    const char* id;
    const char* label;
    std::int64_t created;
    std::optional<std::int64_t> used;
  } rows[] = {{"p-old-use", "old use", 100, 5000},   {"p-never-b", "never b", 300, std::nullopt},
              {"p-new-use", "new use", 200, 9000},   {"p-never-a", "never a", 300, std::nullopt},
              {"p-first", "first made", 50, std::nullopt}};
  for (const auto& row : rows) {
    ArchivePassword record = page.store(row.label, "pw");
    // The record gets an id and times of its own when created; this overwrites them with the
    // row's. The rows go in out of order, so the order of insertion can't pass for the right one.
    page.sql("UPDATE archive_passwords SET id = '" + std::string(row.id) +
             "', created_at = " + std::to_string(row.created) + ", last_used_at = " +
             (row.used ? std::to_string(*row.used) : "NULL") + " WHERE id = '" + record.id + "'");
  }
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(page.wait_for_text("first made"));
    std::vector<std::string> labels;
    for (const std::string& text : host.log().painted_texts()) {
      for (const auto& row : rows) {
        // A label painted twice in a row counts once, so that only the order of the rows is
        // compared.
        if (text == row.label && (labels.empty() || labels.back() != text)) labels.push_back(text);
      }
    }
    // By use, 9000 comes before 5000. Among the unused, the creation time 50 comes before the two
    // of 300, whose tie the ids settle: "p-never-a" before "p-never-b".
    EXPECT_EQ(labels, (std::vector<std::string>{"new use", "old use", "first made", "never a",
                                                "never b"}));
  }));
}

TEST(PasswordLibraryReveal, SurvivesAnEditAndAnEditOfADeletedRecordSucceeds) {
  PasswordPageHost page;
  PageHost& host = page.host();
  const ArchivePassword alpha = page.store("alpha", "alpha-secret");
  const ArchivePassword beta = page.store("beta", "beta-secret");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(page.wait_for_text("alpha"));
    ASSERT_TRUE(page.click(ItemKind::kIconButton, "Show password", page.row_of(alpha.id)));
    EXPECT_TRUE(page.shows("alpha-secret"));
    EXPECT_FALSE(page.shows("beta-secret")) << "only that row";
    EXPECT_TRUE(host.find(ItemKind::kIconButton, "Hide password").has_value());

    ASSERT_TRUE(page.click(ItemKind::kIconButton, "Edit", page.row_of(alpha.id)));
    EXPECT_TRUE(page.shows("Edit Password"));
    ASSERT_TRUE(page.click(ItemKind::kTextField, "Optional, e.g. site name"));
    // Typed onto the label already in the field, which makes "alpha two".
    ASSERT_TRUE(host.type(" two"));
    ASSERT_TRUE(page.click(ItemKind::kActionButton, "Save"));
    ASSERT_TRUE(page.wait_for_text("alpha two"));
    // What is revealed is kept by record id, so replacing the entries doesn't mask the row again.
    EXPECT_TRUE(page.shows("alpha-secret")) << "still revealed after the reload";

    // The record goes behind the page's back while its editor is open.
    ASSERT_TRUE(page.click(ItemKind::kIconButton, "Edit", page.row_of(beta.id)));
    page.sql("DELETE FROM archive_passwords WHERE id = '" + beta.id + "'");
    ASSERT_TRUE(page.click(ItemKind::kActionButton, "Save"));
    // The update finds no record and still counts as done, so the page reloads and the row
    // disappears without an error.
    ASSERT_TRUE(host.wait_until([&] { return !page.shows("beta"); }));
    EXPECT_TRUE(host.log().cards.empty()) << "the save succeeded";
    EXPECT_EQ(page.read([](PasswordLibraryState& state) { return state.error; }), std::nullopt);
    EXPECT_EQ(page.read([](PasswordLibraryState& state) { return state.entries.size(); }), 1u);
  }));
}

TEST_P(PasswordLibraryOnHost, WhileBusyTheControlsDoNothingAndEveryEndLeavesBusy) {
  PasswordPageHost page(themed());
  PageHost& host = page.host();
  const ArchivePassword kept = page.store("kept", "kept-pw");
  const ArchivePassword doomed = page.store("doomed", "doomed-pw");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(page.wait_for_text("doomed"));
    // Taken once the first load is through; the counts below are relative to it.
    const std::size_t loads = page.repository().calls();
    ASSERT_TRUE(page.click(ItemKind::kIconButton, "Delete", page.row_of(doomed.id)));
    // Switched on after the load and before the confirmation, so that the delete is the call that
    // gets caught.
    page.repository().hold(true);
    ASSERT_TRUE(page.click(ItemKind::kActionButton, "Delete"));
    // A call is counted before it waits, so this shows that the delete has reached the repository
    // and is held there.
    ASSERT_TRUE(host.wait_until([&] { return page.repository().calls() == loads + 1; }));
    EXPECT_TRUE(page.read([](PasswordLibraryState& state) { return state.busy; }));
    const widgets::ItemLog busy = host.log();
    for (const char* button : {"Add", "Edit", "Show password"}) {
      const widgets::LoggedItem* item = busy.find(ItemKind::kIconButton, button);
      ASSERT_NE(item, nullptr) << button;
      EXPECT_FALSE(item->enabled) << button;
    }

    ASSERT_TRUE(page.click(ItemKind::kActionButton, "Delete")) << "a second confirm";
    screenshot(host, "deleting");
    EXPECT_EQ(page.repository().calls(), loads + 1) << "no second task";
    // Cancelling closes the confirmation at once; the delete still ends and is applied.
    ASSERT_TRUE(page.click(ItemKind::kActionButton, "Cancel"));
    EXPECT_TRUE(host.log().cards.empty());
    EXPECT_TRUE(page.read([](PasswordLibraryState& state) {
      return state.busy && !state.pending_delete;
    }));
    // No dialog is in the way now: the header's and the rows' buttons are off while it runs.
    for (const char* button : {"Add", "Edit", "Delete", "Show password"}) {
      // The header has a single "Add"; the other buttons are repeated in each row, so the kept
      // record's is picked.
      const std::size_t nth = std::string_view(button) == "Add" ? 0 : page.row_of(kept.id);
      ASSERT_TRUE(page.click(ItemKind::kIconButton, button, nth)) << button;
    }
    // Each click would have left its mark here: an open editor, a pending delete or a revealed id.
    EXPECT_TRUE(page.read([](PasswordLibraryState& state) {
      return !state.editor && !state.pending_delete && state.revealed_ids.empty();
    }));
    EXPECT_EQ(page.repository().calls(), loads + 1);
    page.repository().hold(false);
    // After the release the delete goes through and the list is loaded again, which takes the row
    // away.
    ASSERT_TRUE(host.wait_until([&] { return page.shows("kept") && !page.shows("doomed"); }));
    EXPECT_FALSE(page.read([](PasswordLibraryState& state) { return state.busy; }));

    // A call that throws ends as its operation's failure.
    page.repository().throwing(true);
    page.reload();
    ASSERT_TRUE(host.wait_until([&] {
      return page.text_starting(host.log(), "Failed to list archive passwords: ") != nullptr;
    }));
    EXPECT_FALSE(page.read([](PasswordLibraryState& state) { return state.busy; }));
    page.repository().throwing(false);

    // A task that never runs drops its sender unsent; the load is not retried in a loop.
    std::shared_ptr<platform::runtime::Runtime> stopped = *platform::runtime::Runtime::create();
    // Shut down before the page gets it, so that a task handed to it is never run.
    stopped->shutdown();
    page.use_runtime(stopped);
    const std::size_t before = page.repository().calls();
    page.reload();
    ASSERT_TRUE(page.wait_for_text(
        "Failed to list archive passwords: the operation ended without a result"));
    // Ten more frames give a page that retries on each frame the time to show it.
    ASSERT_TRUE(host.wait_frames(10));
    EXPECT_FALSE(page.read([](PasswordLibraryState& state) { return state.busy; }));
    // An unchanged count means that the failure came from the dropped task and not from the
    // repository.
    EXPECT_EQ(page.repository().calls(), before);
    EXPECT_TRUE(page.shows("kept")) << "the entries from before stay";
    page.use_runtime(nullptr);
  }));
  // Checked after the run, over the calls of the whole test: loads, the delete and the one that
  // threw.
  for (const std::thread::id thread : page.repository().threads()) {
    EXPECT_NE(thread, page.ui_thread()) << "a repository call on the UI thread";
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, PasswordLibraryOnHost, ::testing::Values("dark", "light"),
                         [](const auto& info) { return info.param; });

// `add` and `show` are the buttons' texts in that language, needed because clicks find a button by
// its text.
struct Look {
  const char* theme;
  const char* language;
  const char* add;
  const char* show;
};

// Printed in the tests' names: the theme and the language, not the bytes of pointers.
void PrintTo(const Look& look, std::ostream* out) { *out << look.theme << " " << look.language; }

class PasswordLibraryLook : public ::testing::TestWithParam<Look> {};

TEST_P(PasswordLibraryLook, AMaskedListLooksTheSameForAnyPasswordOfItsLength) {
  const Look look = GetParam();
  // Set up before the page, so that lines logged while the host starts are captured too.
  platform::logging::LogCapture capture;
  PasswordPageHost page(testing::look_options(look.theme, look.language));
  PageHost& host = page.host();
  const std::string name = std::string(look.theme) + "-" + look.language;
  const ArchivePassword nas = page.store("NAS", "S3ntinel-pw");
  page.store("", "another-pw");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(page.wait_for_text("NAS"));
    ASSERT_TRUE(host.wait_idle());
    // Taken only after the window has settled, since a frame still changing would make the later
    // comparison fail by chance.
    const std::vector<std::uint32_t> sentinel = host.pixels({{0, 0}, {900, 600}});
    host.screenshot("passwords-list-" + name);
    // The new password has eleven characters like the old one. It is written past the page, so
    // nothing but the reload below can change the picture.
    EXPECT_TRUE(page.real().update(nas.id, "NAS", "Xq9-abc_def").has_value());
    page.reload();
    ASSERT_TRUE(host.wait_until([&] {
      // Waits on the state and not on a text, because the masked list is meant to look the same
      // before and after. Without this the old picture could be compared with itself.
      return page.read([&](PasswordLibraryState& state) {
        return state.loaded && !state.busy &&
               std::ranges::any_of(state.entries, [&](const ArchivePassword& entry) {
                 return entry.id == nas.id && entry.password == "Xq9-abc_def";
               });
      });
    }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.pixels({{0, 0}, {900, 600}}), sentinel) << "the mask hides the difference";
    for (const std::string& text : host.log().painted_texts()) {
      EXPECT_EQ(text.find("S3ntinel-pw"), std::string::npos);
      EXPECT_EQ(text.find("Xq9-abc_def"), std::string::npos);
    }
    // Comes after the checks above, since from here on the password is painted in plain text.
    ASSERT_TRUE(page.click(ItemKind::kIconButton, look.show, page.row_of(nas.id)));
    host.screenshot("passwords-revealed-" + name);
    ASSERT_TRUE(page.click(ItemKind::kIconButton, look.add));
    host.screenshot("passwords-editor-" + name);
  }));
  // Read after the run, so the log is also searched for what the reveal and the editor may have
  // written.
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find("S3ntinel-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("Xq9-abc_def"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, PasswordLibraryLook,
                         ::testing::Values(Look{"dark", "en", "Add", "Show password"},
                                           Look{"light", "en", "Add", "Show password"},
                                           Look{"dark", "zh-CN", "添加", "显示密码"},
                                           Look{"light", "zh-CN", "添加", "显示密码"}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                           std::string name = std::string(info.param.theme) + "_" + info.param.language;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "dark_zh-CN" becomes "dark_zh_CN".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace tolvane::ui::library::passwords
