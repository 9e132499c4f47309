#pragma once

// `GtkFileDialogs`: the pickers as GTK 3 file-chooser dialogs. Every GTK call runs on one thread
// of its own ("gtk-dialogs"), started by the first request, since the window's toolkit owns the
// main thread; a task that asks for a dialog waits on a one-shot reply, never blocking a worker.
// Dialogs are not modal and several may be open at once.
//
// When GTK cannot open the display the request fails with "Failed to open file dialog: cannot
// open display {}" (the display's name) and the next request tries again. One instance per
// process: GTK keeps its state process-wide. Destroying it closes the dialogs still open (their
// tasks get the cancelled answer) and ends the thread; it blocks until the thread has ended.

#include <memory>

#include "platform/dialogs/file_dialogs.hpp"

namespace tolvane::platform::dialogs {

namespace internal {
class GtkDialogThread;
}  // namespace internal

class GtkFileDialogs final : public FileDialogs {
 public:
  GtkFileDialogs();
  ~GtkFileDialogs() override;
  GtkFileDialogs(const GtkFileDialogs&) = delete;
  GtkFileDialogs& operator=(const GtkFileDialogs&) = delete;

  [[nodiscard]] runtime::Task<FolderChoice> pick_folder(std::string title) override;
  [[nodiscard]] runtime::Task<FilesChoice> pick_files(std::string title) override;
  [[nodiscard]] runtime::Task<SaveChoice> save_file(std::string suggested_name,
                                                    FileFilter filter) override;

 private:
  std::unique_ptr<internal::GtkDialogThread> thread_;
};

}  // namespace tolvane::platform::dialogs
