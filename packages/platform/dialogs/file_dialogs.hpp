#pragma once

// `FileDialogs`: the desktop's native pickers, as the services ask for a folder to add or for
// files to import. The answer comes back to a task without blocking a worker while the user
// chooses; the dialogs themselves run wherever the implementation keeps its toolkit.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/task.hpp"

namespace tolvane::platform::dialogs {

// A chosen folder, or none when the user cancelled; the error says why no dialog could be shown.
using FolderChoice = std::expected<std::optional<std::filesystem::path>, std::string>;
// The chosen files, empty when the user cancelled; the error says why no dialog could be shown.
using FilesChoice = std::expected<std::vector<std::filesystem::path>, std::string>;
// The file to write, or none when the user cancelled; the error says why no dialog could be shown.
using SaveChoice = std::expected<std::optional<std::filesystem::path>, std::string>;

// A file-type filter of a dialog: its name as shown and the extensions it lists (without ".").
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// Implementations are shared by handle and callable from any task, several dialogs at once.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // A folder dialog titled `title` (the action it is for). Every dialog opens in the folder last
  // chosen in a dialog of its kind, else in the home folder. A task.
  [[nodiscard]] virtual runtime::Task<FolderChoice> pick_folder(std::string title) = 0;

  // An open-file dialog titled `title` in which several files can be chosen (folders cannot): no
  // file-type filter, no parent window. A task.
  [[nodiscard]] virtual runtime::Task<FilesChoice> pick_files(std::string title) = 0;

  // A save-file dialog offering `suggested_name` in one file-type filter: no title, no parent
  // window. Choosing a file that exists asks the user before it is given. The
  // file is not written or created. A task.
  [[nodiscard]] virtual runtime::Task<SaveChoice> save_file(std::string suggested_name,
                                                            FileFilter filter) = 0;
};

}  // namespace tolvane::platform::dialogs
