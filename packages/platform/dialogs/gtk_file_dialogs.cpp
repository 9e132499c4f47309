#include "platform/dialogs/gtk_file_dialogs.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/dynlib/dynamic_library.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::platform::dialogs {

namespace {

enum class PickerKind { Folder, Files, Save };

// The chosen paths (empty: cancelled), or why no dialog could be shown.
using Answer = std::expected<std::vector<std::filesystem::path>, std::string>;
using dynlib::DynamicLibrary;

struct Request {
  PickerKind kind;
  runtime::OneshotSender<Answer> reply;
  // The window's title; none for the save dialog.
  std::string title = {};
  // A save dialog's suggested name and filter.
  std::string suggested_name = {};
  FileFilter filter = {};
};

constexpr const char* kClosedText = "Failed to open file dialog: the dialogs were closed";
constexpr const char* kGtkLibrary = "libgtk-3.so.0";

#define TOLVANE_GTK_FUNCTIONS(X)                                                               \
  X(gtk_init_check) X(gdk_get_display_arg_name) X(gtk_file_chooser_dialog_new)                \
  X(gtk_file_chooser_set_select_multiple) X(gtk_file_chooser_set_local_only)                  \
  X(gtk_file_chooser_set_do_overwrite_confirmation) X(gtk_file_chooser_set_current_name)      \
  X(gtk_file_filter_new) X(gtk_file_filter_set_name) X(gtk_file_filter_add_pattern)           \
  X(gtk_file_chooser_add_filter) X(gtk_dialog_set_default_response) X(gtk_window_present)     \
  X(gtk_file_chooser_get_filenames) X(gtk_widget_destroy) X(gtk_file_chooser_set_current_folder) \
  X(gtk_file_chooser_get_current_folder)

// GTK's functions, bound when the first dialog is asked for rather than linked: GTK and the
// libraries only it needs were loaded and relocated before `main` at every start.
struct GtkLibrary {
  DynamicLibrary library;
#define TOLVANE_GTK_POINTER(name) decltype(&::name) name = nullptr;
  TOLVANE_GTK_FUNCTIONS(TOLVANE_GTK_POINTER)
#undef TOLVANE_GTK_POINTER
};

// Binds GTK once per process (never unloaded); the failure text when it cannot. GTK thread.
std::expected<const GtkLibrary*, std::string> gtk_library() {
  static const std::expected<const GtkLibrary*, std::string> bound =
      []() -> std::expected<const GtkLibrary*, std::string> {
    auto library = DynamicLibrary::open(kGtkLibrary);
    if (!library) return std::unexpected(library.error());
    auto* functions = new GtkLibrary{std::move(*library)};
#define TOLVANE_GTK_RESOLVE(name)                                              \
  if (auto found = functions->library.function<decltype(::name)>(#name)) {   \
    functions->name = *found;                                                  \
  } else {                                                                     \
    delete functions;                                                          \
    return std::unexpected(std::move(found.error()));                          \
  }
    TOLVANE_GTK_FUNCTIONS(TOLVANE_GTK_RESOLVE)
#undef TOLVANE_GTK_RESOLVE
    return functions;
  }();
  return bound;
}

// The bound library, once the GTK thread has started GTK through it.
const GtkLibrary& gtk() { return **gtk_library(); }

std::string display_failure_text() {
  const char* name = gtk().gdk_get_display_arg_name();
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
    PickerKind kind;
    runtime::OneshotSender<Answer> reply;
  };

  void run() {
    const auto library = gtk_library();
    if (!library || !(*library)->gtk_init_check(nullptr, nullptr)) {
      std::deque<Request> unanswered;
      {
        std::lock_guard lock(mutex_);
        running_ = false;
        unanswered.swap(queue_);
      }
      refuse(std::move(unanswered),
             library ? display_failure_text()
                     : fmt::format("Failed to open file dialog: {}", library.error()));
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
    GtkWidget* widget = nullptr;
    switch (request.kind) {
      case PickerKind::Folder:
        widget = gtk().gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                             "_Cancel", GTK_RESPONSE_CANCEL, "_Select",
                                             GTK_RESPONSE_ACCEPT, nullptr);
        break;
      case PickerKind::Files:
        widget = gtk().gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                             "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                             GTK_RESPONSE_ACCEPT, nullptr);
        gtk().gtk_file_chooser_set_select_multiple(reinterpret_cast<GtkFileChooser*>(widget), TRUE);
        break;
      case PickerKind::Save:
        widget = gtk().gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                             "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                             GTK_RESPONSE_ACCEPT, nullptr);
        break;
    }
    GtkFileChooser* chooser = reinterpret_cast<GtkFileChooser*>(widget);
    // Paths only: the services read the chosen files through the local file system.
    gtk().gtk_file_chooser_set_local_only(chooser, TRUE);
    // Never "Recent", where a folder cannot be selected and a typed path goes nowhere.
    const auto last = last_folders_.find(request.kind);
    const std::string start = last != last_folders_.end() ? last->second : g_get_home_dir();
    gtk().gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (request.kind == PickerKind::Save) {
      gtk().gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk().gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
      GtkFileFilter* filter = gtk().gtk_file_filter_new();
      gtk().gtk_file_filter_set_name(filter, request.filter.name.c_str());
      for (const std::string& extension : request.filter.extensions) {
        gtk().gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      }
      // The chooser takes the floating reference.
      gtk().gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk().gtk_dialog_set_default_response(reinterpret_cast<GtkDialog*>(widget), GTK_RESPONSE_ACCEPT);
    auto* open = new OpenDialog{this, widget, request.kind, std::move(request.reply)};
    open_.push_back(open);
    g_signal_connect(widget, "response", G_CALLBACK(&GtkDialogThread::on_response), open);
    gtk().gtk_window_present(reinterpret_cast<GtkWindow*>(widget));
  }

  static void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    std::vector<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      auto* chooser = reinterpret_cast<GtkFileChooser*>(dialog);
      GSList* names = gtk().gtk_file_chooser_get_filenames(chooser);
      for (GSList* name = names; name != nullptr; name = name->next) {
        chosen.emplace_back(static_cast<const char*>(name->data));
      }
      g_slist_free_full(names, g_free);
      // A folder dialog starts next in the folder chosen, the others where their files were.
      if (open->kind == PickerKind::Folder && !chosen.empty()) {
        open->owner->last_folders_[open->kind] = chosen.front().string();
      } else if (gchar* folder = gtk().gtk_file_chooser_get_current_folder(chooser)) {
        open->owner->last_folders_[open->kind] = folder;
        g_free(folder);
      }
    }
    open->owner->finish(open, std::move(chosen));
  }

  // GTK thread: answers and closes one dialog.
  void finish(OpenDialog* open, std::vector<std::filesystem::path> chosen) {
    std::erase(open_, open);
    open->reply.send(std::move(chosen));
    gtk().gtk_widget_destroy(open->widget);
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
  // The folder each kind of dialog last accepted in. GTK thread.
  std::map<PickerKind, std::string> last_folders_;
};

}  // namespace internal

namespace {

// What a dialog is asked to show.
struct Ask {
  PickerKind kind;
  std::string title;
  std::string suggested_name;
  FileFilter filter;
};

// No defaulted parameters: with them this coroutine freed a string twice under g++ 12. The
// callers name their `Ask` before the call.
runtime::Task<Answer> ask(internal::GtkDialogThread& thread, Ask what) {
  auto [reply, receiver] = runtime::make_oneshot<Answer>();
  thread.submit(Request{what.kind, std::move(reply), std::move(what.title),
                        std::move(what.suggested_name), std::move(what.filter)});
  std::optional<Answer> answer = co_await receiver.receive();
  if (!answer) co_return std::unexpected(std::string(kClosedText));
  co_return std::move(*answer);
}

}  // namespace

GtkFileDialogs::GtkFileDialogs() : thread_(std::make_unique<internal::GtkDialogThread>()) {}

GtkFileDialogs::~GtkFileDialogs() = default;

runtime::Task<FolderChoice> GtkFileDialogs::pick_folder(std::string title) {
  Ask what{PickerKind::Folder, std::move(title), {}, {}};
  Answer answer = co_await ask(*thread_, std::move(what));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->empty()) co_return std::optional<std::filesystem::path>();
  co_return std::move(answer->front());
}

runtime::Task<FilesChoice> GtkFileDialogs::pick_files(std::string title) {
  Ask what{PickerKind::Files, std::move(title), {}, {}};
  co_return co_await ask(*thread_, std::move(what));
}

runtime::Task<SaveChoice> GtkFileDialogs::save_file(std::string suggested_name, FileFilter filter) {
  Ask what{PickerKind::Save, {}, std::move(suggested_name), std::move(filter)};
  Answer answer = co_await ask(*thread_, std::move(what));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->empty()) co_return std::optional<std::filesystem::path>();
  co_return std::move(answer->front());
}

}  // namespace tolvane::platform::dialogs
