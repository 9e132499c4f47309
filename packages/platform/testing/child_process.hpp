#pragma once

// Test support: a check run in a child process of its own, for what must not touch the test
// process (its limits, its locks, its descriptors, its rights), and the wait for its end.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::platform::testing {

// Forks; the child runs `body` and ends with the status it returns (0: every check held)
// through _exit, so that none of the parent's objects is destroyed twice. The parent goes on at
// once with the child's id, or -1 when fork failed.
inline pid_t fork_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  return child;
}

// Waits for `child`: success when it exited with status 0, otherwise how it ended.
inline ::testing::AssertionResult child_succeeded(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    return ::testing::AssertionFailure() << "waitpid failed for child " << child;
  }
  if (!WIFEXITED(status)) {
    return ::testing::AssertionFailure() << "the child did not exit (wait status " << status << ")";
  }
  if (WEXITSTATUS(status) != 0) {
    return ::testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
  }
  return ::testing::AssertionSuccess();
}

// Runs the checks in a child process that has given up root's rights (tests run as root in
// CI, and root reads everything); each check writes one line to a pipe.
inline std::vector<std::string> run_unprivileged(
    const std::function<std::vector<std::string>()>& checks) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {"pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    std::string report;
    for (const std::string& line : checks()) report += line + "\n";
    const bool written =
        ::write(pipe_fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    // _exit: the parent's objects (its runtime among them) are not this process's to destroy.
    ::_exit(written ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t count; (count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(report.substr(start, end - start));
  }
  return lines;
}

}  // namespace tolvane::platform::testing
