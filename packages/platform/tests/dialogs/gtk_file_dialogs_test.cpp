// The GTK pickers on a real X server (an Xvfb of the test's own): the dialog must appear as
// a window, a key pressed in it must answer the waiting task, and closing the pickers must answer
// every task still waiting.

#include "platform/dialogs/gtk_file_dialogs.hpp"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "platform/testing/gtk_dialog_windows.hpp"
#include "platform/testing/mapped_libraries.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/xvfb_server.hpp"

namespace tolvane::platform::dialogs {
namespace {

using namespace std::chrono_literals;
using testing::library_mapped;
using testing::wait_for_dialog_window;
using testing::xdotool;

// First in the file: GTK keeps the display it opened for the rest of the process. GTK itself is
// loaded by the first request, not with the program.
TEST(GtkFileDialogsTest, WithoutADisplayTheRequestFailsWithAClearText) {
  EXPECT_FALSE(library_mapped("libgtk-3.so"));
  testing::ScopedEnv env;
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  env.set("GDK_BACKEND", "x11");
  auto runtime = runtime::Runtime::create({.worker_threads = 1});
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  GtkFileDialogs dialogs;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = (*runtime)->block_on(dialogs.pick_files("Open comics"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "Failed to open file dialog: cannot open display (none set)");
  }
  EXPECT_TRUE(library_mapped("libgtk-3.so"));
  (*runtime)->shutdown();
}

// One X server for the suite: GTK keeps the display it opened first for the whole process.
class GtkFileDialogsOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing::XvfbServer;
    display_ = xvfb_->start();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(display_.has_value()) << "Xvfb did not start (is the xvfb package installed?)";
    env_.set("DISPLAY", *display_);
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("GDK_BACKEND", "x11");
    // No session bus for the test: no accessibility bridge, settings kept in memory, and no bus
    // launched on the test's X server.
    env_.set("NO_AT_BRIDGE", "1");
    env_.set("GSETTINGS_BACKEND", "memory");
    env_.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    auto runtime = runtime::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
    dialogs_ = std::make_unique<GtkFileDialogs>();
  }

  void TearDown() override {
    dialogs_.reset();
    if (runtime_) runtime_->shutdown();
  }

  static inline testing::XvfbServer* xvfb_ = nullptr;
  static inline std::optional<std::string> display_;
  testing::ScopedEnv env_;
  std::shared_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<GtkFileDialogs> dialogs_;
};

// Presses `keys` in `window` until `answer` has finished; whether it did.
template <class Handle>
bool answer_with(const std::string& window, const std::string& keys, const Handle& answer) {
  return testing::answer_with(window, keys, [&] { return answer.is_finished(); });
}

TEST_F(GtkFileDialogsOnXvfb, TheFolderAndSaveDialogsAppearAndEscapeCancelsThem) {
  // Each dialog shows its window, answers nothing until Escape, then answers "none chosen".
  std::string answered;
  const auto cancelled_by_escape = [&](auto answer, const char* what) {
    const std::string window = wait_for_dialog_window(answered);
    ASSERT_FALSE(window.empty()) << "no " << what << " dialog window appeared";
    answered = window;
    EXPECT_FALSE(answer.is_finished()) << "answered before anyone chose";
    ASSERT_TRUE(answer_with(window, "Escape", answer)) << "Escape did not close the dialog";
    auto result = answer.wait();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(result->has_value()) << result->error();
    EXPECT_EQ(**result, std::nullopt);
  };
  cancelled_by_escape(runtime_->spawn(dialogs_->pick_folder("Choose a folder")), "folder");
  cancelled_by_escape(runtime_->spawn(dialogs_->save_file("001.jpg", {"jpg images", {"jpg"}})),
                      "save");
}

// GLib reads HOME once per process: the test needs a process of its own, as CTest gives each.
TEST_F(GtkFileDialogsOnXvfb, TheFolderDialogOpensAtHomeTitledWithItsActionThenWhereItLastChose) {
  const testing::TempDir home;
  env_.set("HOME", home.path().string());
  const std::filesystem::path comics = home.path() / "Comics";
  std::filesystem::create_directories(comics);
  const std::string title = "Choose a folder to add as a source";

  auto first = runtime_->spawn(dialogs_->pick_folder(title));
  const std::string window = wait_for_dialog_window();
  ASSERT_FALSE(window.empty()) << "no folder dialog window appeared";
  EXPECT_EQ(xdotool("getwindowname " + window), title + "\n");
  // Its first frames drawn, then the screen as it is.
  std::this_thread::sleep_for(1s);
  std::filesystem::create_directories("screenshots");
  EXPECT_EQ(std::system(("import -display " + *display_ +
                         " -window root screenshots/gtk-folder-chooser-home.png").c_str()),
            0);
  // Select with nothing marked takes the folder shown: the home folder, not "Recent".
  ASSERT_TRUE(answer_with(window, "Return", first));
  auto chosen = first.wait();
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
  ASSERT_TRUE(chosen->has_value()) << chosen->error();
  ASSERT_TRUE(chosen->value().has_value()) << "cancelled";
  EXPECT_EQ(std::filesystem::weakly_canonical(*chosen->value()), home.path());

  // Into Comics by its typed location, chosen there: the next dialog opens in Comics. A window
  // just mapped may not take keys yet on a loaded machine, and then Return takes the folder
  // shown; such a try is made again, as a person would.
  std::optional<std::filesystem::path> chose_comics;
  std::string answered = window;
  for (int attempt = 0; attempt < 3 && chose_comics != comics; ++attempt) {
    auto second = runtime_->spawn(dialogs_->pick_folder(title));
    const std::string again = wait_for_dialog_window(answered);
    ASSERT_FALSE(again.empty());
    answered = again;
    (void)xdotool("windowfocus " + again);
    std::this_thread::sleep_for(500ms * (attempt + 1));
    (void)xdotool("key --window " + again + " --clearmodifiers ctrl+l");
    (void)xdotool("type --window " + again + " --delay 20 '" + comics.string() + "/'");
    std::this_thread::sleep_for(1s * (attempt + 1));
    ASSERT_TRUE(answer_with(again, "Return", second));
    auto into = second.wait();
    ASSERT_TRUE(into.has_value() && into->has_value() && into->value().has_value());
    chose_comics = std::filesystem::weakly_canonical(*into->value());
  }
  ASSERT_EQ(chose_comics, comics);

  auto third = runtime_->spawn(dialogs_->pick_folder(title));
  const std::string last = wait_for_dialog_window(answered);
  ASSERT_FALSE(last.empty());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(answer_with(last, "Return", third));
  auto opened = third.wait();
  ASSERT_TRUE(opened.has_value() && opened->has_value() && opened->value().has_value());
  EXPECT_EQ(std::filesystem::weakly_canonical(*opened->value()), comics)
      << "it opened where the last one chose";
}

TEST_F(GtkFileDialogsOnXvfb, ClosingThePickersAnswersTheOpenDialogsAsCancelled) {
  auto folder = runtime_->spawn(dialogs_->pick_folder("Choose a folder"));
  auto files = runtime_->spawn(dialogs_->pick_files("Open comics"));
  ASSERT_FALSE(wait_for_dialog_window().empty()) << "no dialog window appeared";
  dialogs_.reset();

  auto folder_result = folder.wait();
  ASSERT_TRUE(folder_result.has_value()) << folder_result.error().message;
  ASSERT_TRUE(folder_result->has_value()) << folder_result->error();
  EXPECT_EQ(**folder_result, std::nullopt);
  auto files_result = files.wait();
  ASSERT_TRUE(files_result.has_value()) << files_result.error().message;
  // The second dialog may not have been shown yet when the pickers closed.
  if (files_result->has_value()) {
    EXPECT_TRUE((*files_result)->empty());
  }
}

}  // namespace
}  // namespace tolvane::platform::dialogs
