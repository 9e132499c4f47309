// The password library page: the UI-thread cost of a frame of its list of 1,000 saved passwords
// against 1,000 ImGui child frames of four labels and three buttons in the same region, and
// against the same rows as plain items of that region; and its list task (blocking pool,
// one-shot, wake-up) against the repository's list alone, over a real library file and cipher.

#include <imgui.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_library.hpp"
#include "bench_list_frames.hpp"
#include "bench_runtime.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "ui/library/passwords/password_library.hpp"
#include "ui/library/passwords/password_library_view.hpp"

namespace {

using tolvane::domain::entities::ArchivePassword;
using tolvane::persistence::repositories::SqliteArchivePasswordRepository;
using tolvane::ui::theme::kDarkPalette;
namespace passwords = tolvane::ui::library::passwords;

constexpr int kPasswords = 1000;

std::vector<ArchivePassword> saved_passwords() {
  std::vector<ArchivePassword> entries;
  for (int i = 0; i < kPasswords; ++i) {
    ArchivePassword entry =
        ArchivePassword::create("Label " + std::to_string(i), "password-" + std::to_string(i));
    entry.use_count = i;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void BM_PasswordRowsFrame(benchmark::State& state) {
  passwords::PasswordLibraryState page;
  page.entries = saved_passwords();
  page.loaded = true;
  tolvane::bench::run_list_frames(state, [&] { passwords::show_password_list(page, kDarkPalette); });
}
BENCHMARK(BM_PasswordRowsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

// A row's four labels and, beside them, its three buttons, as plain ImGui items.
void row_texts(const ArchivePassword& entry) {
  ImGui::TextUnformatted(entry.label.c_str());
  ImGui::TextUnformatted("\u2022\u2022\u2022\u2022\u2022\u2022");
  ImGui::TextUnformatted("Never used");
  ImGui::TextUnformatted("Used 0 times");
}

void row_buttons() {
  ImGui::SameLine();
  ImGui::Button("eye");
  ImGui::SameLine();
  ImGui::Button("edit");
  ImGui::SameLine();
  ImGui::Button("x");
}

void BM_ImGuiPasswordRowsFrame(benchmark::State& state) {
  const std::vector<ArchivePassword> entries = saved_passwords();
  tolvane::bench::run_list_frames(state, [&] {
    for (const ArchivePassword& entry : entries) {
      ImGui::PushID(entry.id.c_str());
      ImGui::BeginChild("row", {0, 106}, true);
      row_texts(entry);
      row_buttons();
      ImGui::EndChild();
      ImGui::PopID();
    }
  });
}
BENCHMARK(BM_ImGuiPasswordRowsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

// The same rows without a child window each: four labels in a group, three buttons beside them
// and a gap, all items of the one list region, out-of-view ones clipped by ImGui itself.
void BM_ImGuiPlainPasswordRowsFrame(benchmark::State& state) {
  const std::vector<ArchivePassword> entries = saved_passwords();
  tolvane::bench::run_list_frames(state, [&] {
    for (const ArchivePassword& entry : entries) {
      ImGui::PushID(entry.id.c_str());
      ImGui::BeginGroup();
      row_texts(entry);
      ImGui::EndGroup();
      row_buttons();
      ImGui::Dummy({0, 8});
      ImGui::PopID();
    }
  });
}
BENCHMARK(BM_ImGuiPlainPasswordRowsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

// A library file of its own holding the 1,000 passwords, sealed.
struct PasswordLibrary {
  PasswordLibrary() {
    for (const ArchivePassword& entry : saved_passwords()) {
      if (!repository->add(entry)) throw std::runtime_error("add password failed");
    }
  }

  tolvane::bench::LibraryFile file;
  std::shared_ptr<SqliteArchivePasswordRepository> repository =
      std::make_shared<SqliteArchivePasswordRepository>(file.db, file.cipher);
};

void BM_ListPasswordsTask(benchmark::State& state) {
  PasswordLibrary library;
  const passwords::PasswordTasks tasks{library.repository,
                                       tolvane::bench::runtime().shared_from_this(), [] {}};
  for (auto _ : state) {
    passwords::RunningOperation running = passwords::spawn_list_passwords(tasks);
    auto message = running.receiver.wait();
    if (!message) throw std::runtime_error("no message");
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_ListPasswordsTask)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_RepositoryList(benchmark::State& state) {
  PasswordLibrary library;
  for (auto _ : state) {
    auto listed = library.repository->list();
    if (!listed) throw std::runtime_error(listed.error());
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_RepositoryList)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
