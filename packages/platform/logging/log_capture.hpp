#pragma once

// Test support: while a LogCapture lives, every event that passes its filter is also kept in
// memory as its formatted line (without the time stamp), whatever the process filter says.

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform::logging {

class LogCapture {
 public:
  // filter: directives as for the log-filter variable, such as "debug" or "tolvane_x=trace".
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines of the form "<LEVEL> <target>: <message>", level right-aligned in five characters.
  [[nodiscard]] std::vector<std::string> lines() const;
  [[nodiscard]] bool contains(std::string_view text) const;
  [[nodiscard]] std::size_t count(std::string_view text) const;
  void clear();
};

}  // namespace tolvane::platform::logging
