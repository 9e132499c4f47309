#pragma once

// Starting another program with an argument vector, never through a shell.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::platform::process {

// How a program ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  [[nodiscard]] bool success() const noexcept { return code == 0; }
};

namespace internal {
struct ChildState;
}

// A started program. Its exit is collected by a small thread of its own ("tolvane-reaper"), so
// the child never lingers as a zombie, whether or not anyone waits for it; dropping the object
// leaves the program running. Copies refer to the same child. Any thread.
class ChildProcess {
 public:
  [[nodiscard]] pid_t pid() const noexcept;
  // Blocks until the program has ended.
  [[nodiscard]] ExitStatus wait() const;
  // How the program ended, or nothing while it runs; never blocks.
  [[nodiscard]] std::optional<ExitStatus> try_wait() const;

 private:
  friend std::expected<ChildProcess, std::error_code> spawn(
      const std::string& program, const std::vector<std::string>& arguments);
  explicit ChildProcess(std::shared_ptr<internal::ChildState> state) : state_(std::move(state)) {}

  std::shared_ptr<internal::ChildState> state_;
};

// Starts `program` (a path, or a name looked up in PATH) with `arguments` as its arguments after
// the program name. Each argument reaches the program exactly as given: no shell sees it, so
// spaces, quotes, "*", "$" and a leading "-" are never interpreted here (whether the program
// itself reads "-x" as an option is its own affair). The child inherits standard input, output
// and error but no other descriptor of this process, default signal handling and an empty
// signal mask. Fails with the system's error, e.g. ENOENT for a program that is not found.
[[nodiscard]] std::expected<ChildProcess, std::error_code> spawn(
    const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tolvane::platform::process
