#pragma once

// Test support: while a LogCapture lives, every event that passes its filter is also kept in
// memory as its formatted line (without the time stamp), whatever the process filter says.
// Several captures may live at once, each with its own filter; any thread may log into them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform::logging {

namespace internal {
struct CaptureState;
}

class LogCapture {
 public:
  // filter: directives as for the log-filter variable, such as "debug" or "tolvane_x=trace"
  // ("info" when it does not parse).
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines of the form "<LEVEL> <target>: <message>", level right-aligned in five characters,
  // control characters of the message escaped as in the log.
  [[nodiscard]] std::vector<std::string> lines() const;
  [[nodiscard]] bool contains(std::string_view text) const;
  [[nodiscard]] std::size_t count(std::string_view text) const;
  void clear();

 private:
  std::shared_ptr<internal::CaptureState> state_;
};

}  // namespace tolvane::platform::logging
