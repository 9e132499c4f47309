#include "platform/dialogs/gtk_file_dialogs.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/runtime/oneshot.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::platform::dialogs {

namespace {

enum class PickerKind { Folder, Files };

// The chosen paths (empty: cancelled), or why no dialog could be shown.
using Answer = std::expected<std::vector<std::filesystem::path>, std::string>;

struct Request {
  PickerKind kind;
  runtime::OneshotSender<Answer> reply;
};

constexpr const char* kClosedText = "Failed to open file dialog: the dialogs were closed";

std::string display_failure_text() {
  const char* name = gdk_get_display_arg_name();
  if (name == nullptr) name = std::getenv("DISPLAY");
  return fmt::format("Failed to open file dialog: cannot open display {}",
                     name == nullptr || *name == '\0' ? "(none set)" : name);
}

void refuse(std::deque<Request> requests, const std::string& text) {
  for (Request& request : requests) request.reply.send(std::unexpected(text));
}

}  // namespace

namespace internal {

// The GTK thread and what it shares with the callers. Members marked "GTK thread" are touched
// only there; the rest under `mutex_`.
class GtkDialogThread {
 public:
  GtkDialogThread() = default;
  GtkDialogThread(const GtkDialogThread&) = delete;
  GtkDialogThread& operator=(const GtkDialogThread&) = delete;

  ~GtkDialogThread() {
    std::deque<Request> unanswered;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      unanswered.swap(queue_);
      if (loop_ != nullptr) g_idle_add(&GtkDialogThread::close_all, this);
    }
    refuse(std::move(unanswered), kClosedText);
    if (thread_.joinable()) thread_.join();
  }

  // Queues the request and wakes (or starts) the GTK thread. Any thread.
  void submit(Request request) {
    std::unique_lock lock(mutex_);
    if (closing_) {
      lock.unlock();
      request.reply.send(std::unexpected(std::string(kClosedText)));
      return;
    }
    queue_.push_back(std::move(request));
    if (loop_ != nullptr) {
      g_idle_add(&GtkDialogThread::show_queued, this);
    } else if (!running_) {
      // A thread whose GTK start failed has ended by now, or is about to: it clears `running_`
      // as its last step under the lock.
      if (thread_.joinable()) thread_.join();
      running_ = true;
      thread_ = threads::start_thread("gtk-dialogs", [this] { run(); });
    }
  }

 private:
  struct OpenDialog {
    GtkDialogThread* owner;
    GtkWidget* widget;
    runtime::OneshotSender<Answer> reply;
  };

  void run() {
    if (!gtk_init_check(nullptr, nullptr)) {
      std::deque<Request> unanswered;
      {
        std::lock_guard lock(mutex_);
        running_ = false;
        unanswered.swap(queue_);
      }
      refuse(std::move(unanswered), display_failure_text());
      return;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
      std::lock_guard lock(mutex_);
      if (!closing_) {
        loop_ = loop;
        g_idle_add(&GtkDialogThread::show_queued, this);
      }
    }
    if (loop_for_this_thread(loop)) g_main_loop_run(loop);
    // What was queued for this loop still runs, so that no callback outlives this object.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop);
  }

  bool loop_for_this_thread(GMainLoop* loop) {
    std::lock_guard lock(mutex_);
    return loop_ == loop;
  }

  static gboolean show_queued(gpointer data) {
    auto* self = static_cast<GtkDialogThread*>(data);
    std::deque<Request> requests;
    bool closing = false;
    {
      std::lock_guard lock(self->mutex_);
      requests.swap(self->queue_);
      closing = self->closing_;
    }
    if (closing) {
      refuse(std::move(requests), kClosedText);
    } else {
      for (Request& request : requests) self->show(std::move(request));
    }
    return G_SOURCE_REMOVE;
  }

  // GTK thread.
  void show(Request request) {
    const bool folder = request.kind == PickerKind::Folder;
    GtkWidget* widget = gtk_file_chooser_dialog_new(
        nullptr, nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    // Paths only: the services read the chosen files through the local file system.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, folder ? FALSE : TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    auto* open = new OpenDialog{this, widget, std::move(request.reply)};
    open_.push_back(open);
    g_signal_connect(widget, "response", G_CALLBACK(&GtkDialogThread::on_response), open);
    gtk_window_present(GTK_WINDOW(widget));
  }

  static void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    std::vector<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* name = names; name != nullptr; name = name->next) {
        chosen.emplace_back(static_cast<const char*>(name->data));
      }
      g_slist_free_full(names, g_free);
    }
    open->owner->finish(open, std::move(chosen));
  }

  // GTK thread: answers and closes one dialog.
  void finish(OpenDialog* open, std::vector<std::filesystem::path> chosen) {
    std::erase(open_, open);
    open->reply.send(std::move(chosen));
    gtk_widget_destroy(open->widget);
    delete open;
  }

  static gboolean close_all(gpointer data) {
    auto* self = static_cast<GtkDialogThread*>(data);
    while (!self->open_.empty()) self->finish(self->open_.back(), {});
    GMainLoop* loop = nullptr;
    {
      std::lock_guard lock(self->mutex_);
      loop = std::exchange(self->loop_, nullptr);
    }
    if (loop != nullptr) g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<Request> queue_;
  bool running_ = false;
  bool closing_ = false;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::vector<OpenDialog*> open_;  // GTK thread
};

}  // namespace internal

namespace {

runtime::Task<Answer> ask(internal::GtkDialogThread& thread, PickerKind kind) {
  auto [reply, receiver] = runtime::make_oneshot<Answer>();
  thread.submit(Request{kind, std::move(reply)});
  std::optional<Answer> answer = co_await receiver.receive();
  if (!answer) co_return std::unexpected(std::string(kClosedText));
  co_return std::move(*answer);
}

}  // namespace

GtkFileDialogs::GtkFileDialogs() : thread_(std::make_unique<internal::GtkDialogThread>()) {}

GtkFileDialogs::~GtkFileDialogs() = default;

runtime::Task<FolderChoice> GtkFileDialogs::pick_folder() {
  Answer answer = co_await ask(*thread_, PickerKind::Folder);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->empty()) co_return std::optional<std::filesystem::path>();
  co_return std::move(answer->front());
}

runtime::Task<FilesChoice> GtkFileDialogs::pick_files() {
  co_return co_await ask(*thread_, PickerKind::Files);
}

}  // namespace tolvane::platform::dialogs
