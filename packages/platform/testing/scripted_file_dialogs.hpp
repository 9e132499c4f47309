#pragma once

// Test support: pickers that answer from a script instead of showing a dialog. Each request takes
// the next scripted answer of its kind; with none left it answers as a cancelled dialog. Counts
// the dialogs asked for. Thread-safe.

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/dialogs/file_dialogs.hpp"

namespace tolvane::platform::testing {

class ScriptedFileDialogs final : public dialogs::FileDialogs {
 public:
  void answer_folder(dialogs::FolderChoice answer) {
    std::lock_guard lock(mutex_);
    folder_answers_.push_back(std::move(answer));
  }
  void answer_files(dialogs::FilesChoice answer) {
    std::lock_guard lock(mutex_);
    files_answers_.push_back(std::move(answer));
  }

  [[nodiscard]] runtime::Task<dialogs::FolderChoice> pick_folder() override {
    co_return next(folder_answers_, folder_requests_, dialogs::FolderChoice(std::nullopt));
  }
  [[nodiscard]] runtime::Task<dialogs::FilesChoice> pick_files() override {
    co_return next(files_answers_, files_requests_, dialogs::FilesChoice());
  }

  [[nodiscard]] std::size_t folder_requests() const {
    std::lock_guard lock(mutex_);
    return folder_requests_;
  }
  [[nodiscard]] std::size_t files_requests() const {
    std::lock_guard lock(mutex_);
    return files_requests_;
  }

 private:
  template <class T>
  T next(std::deque<T>& answers, std::size_t& requests, T cancelled) {
    std::lock_guard lock(mutex_);
    ++requests;
    if (answers.empty()) return cancelled;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<dialogs::FolderChoice> folder_answers_;
  std::deque<dialogs::FilesChoice> files_answers_;
  std::size_t folder_requests_ = 0;
  std::size_t files_requests_ = 0;
};

}  // namespace tolvane::platform::testing
