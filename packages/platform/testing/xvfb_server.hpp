#pragma once

// Test and benchmark support: an X server of the process's own, Xvfb (1920 × 1080 × 24, no TCP,
// Mesa's llvmpipe for OpenGL), on a display number it finds free itself.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tolvane::platform::testing {

inline constexpr const char* kScreen = "1920x1080x24";
inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

// One Xvfb on a free display number; stopped when the object goes away. Also for benchmarks.
class XvfbServer {
 public:
  // The server's display name (":N"), or none when it did not start within 20 s.
  [[nodiscard]] std::optional<std::string> start() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The display number comes back on descriptor 3; dup2 leaves the copy open across exec.
      if (pipe_fds[1] == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(pipe_fds[1], 3);
      }
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", kScreen, "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&ready, 1, 20'000) == 1 && ::read(pipe_fds[0], &c, 1) == 1 &&
           c != '\n') {
      number += c;
    }
    ::close(pipe_fds[0]);
    if (number.empty()) return std::nullopt;
    return ":" + number;
  }

  ~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tolvane::platform::testing
