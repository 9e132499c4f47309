#pragma once

// Test and benchmark support: the program started as a user would, with a HOME and XDG folders
// of its own, its standard output and error kept in a file.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/testing/files.hpp"
#include "ui/testing/x11_probe.hpp"

extern char** environ;

namespace tolvane::desktop::testing {

using namespace std::chrono_literals;

// One run of `program` with `arguments`, HOME and the XDG folders under `home`, the variables of `changes`
// set (or, when none, unset) over this process's environment. A run still going when the object
// goes away is killed.
class Program {
 public:
  Program(const std::string& program, const std::filesystem::path& home,
          const std::map<std::string, std::optional<std::string>>& changes = {},
          const std::vector<std::string>& arguments = {}) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text(*entry);
      auto equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const char* name : {"TOLVANE_LOG", "XDG_RUNTIME_DIR", "LANGUAGE", "LC_ALL"}) {
      variables.erase(name);
    }
    variables["HOME"] = home.string();
    variables["XDG_DATA_HOME"] = (home / "data").string();
    variables["XDG_CONFIG_HOME"] = (home / "config").string();
    variables["XDG_STATE_HOME"] = (home / "state").string();
    variables["NO_COLOR"] = "1";
    for (const auto& [name, value] : changes) {
      if (value) {
        variables[name] = *value;
      } else {
        variables.erase(name);
      }
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    output_ = home / fmt::format("output-{}.txt", counter_++);
    const std::string output = output_.string();

    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      if (::chdir(home.c_str()) != 0) ::_exit(126);
      std::vector<const char*> argv{program.c_str()};
      for (const std::string& argument : arguments) argv.push_back(argument.c_str());
      argv.push_back(nullptr);
      ::execve(program.c_str(), const_cast<char**>(argv.data()), envp.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code, or none when it did not end in time (or ended by a signal).
  std::optional<int> wait_exit(std::chrono::seconds timeout = 30s) {
    const bool ended = ui::testing::wait_until(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = status;
          return true;
        },
        timeout);
    if (!ended || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  // The signal that ended the run, once `wait_exit` saw it end; none for a normal exit.
  [[nodiscard]] std::optional<int> end_signal() const {
    if (!status_ || !WIFSIGNALED(*status_)) return std::nullopt;
    return WTERMSIG(*status_);
  }

  [[nodiscard]] std::string output() const { return platform::testing::read_file(output_); }
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

inline constexpr const char* kMainWindowTitle = "Tolvane";

// The main window of the program on the probe's display, once it shows; 0 when none came.
inline Window wait_for_main_window(const ui::testing::XProbe& probe) {
  Window found = 0;
  ui::testing::wait_until([&] {
    auto windows = probe.windows_named(kMainWindowTitle);
    if (windows.empty()) return false;
    found = windows.front();
    return true;
  });
  return found;
}

// Today's log file of the program run with HOME `home` (empty when there is none yet).
inline std::string todays_log(const std::filesystem::path& home) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  const auto file = home / "state" / "tolvane" / "logs" / fmt::format("tolvane.{}.log", date);
  return std::filesystem::exists(file) ? platform::testing::read_file(file) : std::string();
}

}  // namespace tolvane::desktop::testing
