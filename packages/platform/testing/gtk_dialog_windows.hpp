#pragma once

// Test support: the GTK pickers' windows on the test's X server, found and answered through
// xdotool as a person's keys would answer them.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tolvane::platform::testing {

// Runs a fixed command line of xdotool and gives what it printed, or none when it failed.
inline std::optional<std::string> xdotool(const std::string& arguments) {
  // Bounded: a window that never takes the focus must fail the test, not hang it.
  const std::string command = "timeout 10 xdotool " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  return output;
}

// The id of the first visible window of this program (GTK names its windows' class after the
// program) other than `answered` that appears within ten seconds, or "". A dialog that has
// answered may stay mapped for a moment while the next one opens.
inline std::string wait_for_dialog_window(const std::string& answered = {}) {
  using namespace std::chrono_literals;
  const std::string search =
      std::string("search --onlyvisible --classname '") + program_invocation_short_name + "'";
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (auto found = xdotool(search)) {
      std::istringstream ids(*found);
      for (std::string id; std::getline(ids, id);) {
        if (!id.empty() && id != answered) return id;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

// Presses `keys` (xdotool's names) in `window` until `answered` holds (a window just mapped may
// not take keys yet on a loaded machine); whether it did.
inline bool answer_with(const std::string& window, const std::string& keys,
                        const std::function<bool()>& answered) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 20 && !answered(); ++attempt) {
    (void)xdotool("windowfocus " + window);
    (void)xdotool("key --window " + window + " --clearmodifiers " + keys);
    for (int wait = 0; wait < 10 && !answered(); ++wait) std::this_thread::sleep_for(50ms);
  }
  return answered();
}

}  // namespace tolvane::platform::testing
