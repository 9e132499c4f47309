#pragma once

// Test support: pickers that answer from a script instead of showing a dialog. Each request takes
// the next scripted answer of its kind; with none left it answers as a cancelled dialog. Counts
// the dialogs asked for, and keeps what each save dialog was asked to offer. Thread-safe.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
  void answer_save(dialogs::SaveChoice answer) {
    std::lock_guard lock(mutex_);
    save_answers_.push_back(std::move(answer));
  }

  // What one save dialog offered.
  struct SaveRequest {
    std::string suggested_name;
    dialogs::FileFilter filter;
    friend bool operator==(const SaveRequest&, const SaveRequest&) = default;
  };

  [[nodiscard]] runtime::Task<dialogs::FolderChoice> pick_folder(std::string title) override {
    record_title(std::move(title));
    co_return next(folder_answers_, folder_requests_, dialogs::FolderChoice(std::nullopt));
  }
  [[nodiscard]] runtime::Task<dialogs::FilesChoice> pick_files(std::string title) override {
    record_title(std::move(title));
    co_return next(files_answers_, files_requests_, dialogs::FilesChoice());
  }
  // The titles of the folder and file dialogs asked for, in order.
  [[nodiscard]] std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  [[nodiscard]] runtime::Task<dialogs::SaveChoice> save_file(std::string suggested_name,
                                                             dialogs::FileFilter filter) override {
    {
      std::lock_guard lock(mutex_);
      save_offers_.push_back({std::move(suggested_name), std::move(filter)});
    }
    co_return next(save_answers_, save_count_, dialogs::SaveChoice(std::nullopt));
  }

  [[nodiscard]] std::size_t folder_requests() const {
    std::lock_guard lock(mutex_);
    return folder_requests_;
  }
  [[nodiscard]] std::size_t files_requests() const {
    std::lock_guard lock(mutex_);
    return files_requests_;
  }
  [[nodiscard]] std::vector<SaveRequest> save_requests() const {
    std::lock_guard lock(mutex_);
    return save_offers_;
  }

 private:
  void record_title(std::string title) {
    std::lock_guard lock(mutex_);
    titles_.push_back(std::move(title));
  }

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
  std::deque<dialogs::SaveChoice> save_answers_;
  std::vector<SaveRequest> save_offers_;
  std::size_t save_count_ = 0;
  std::size_t folder_requests_ = 0;
  std::size_t files_requests_ = 0;
  std::vector<std::string> titles_;
};

}  // namespace tolvane::platform::testing
