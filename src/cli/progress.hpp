#pragma once
// One line of progress for long stages, drawn in place on standard error when it is a terminal
// and nowhere else: never in the log, never into a pipe. A log line clears it first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvel::cli {

class ProgressLine {
 public:
  // Draws on standard error when that is a terminal; otherwise every call does nothing.
  ProgressLine();
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Replaces the line's text; redrawn at most a few times a second unless `now` is set.
  void Show(const std::string& text, bool now = false);
  // Removes the line from the terminal.
  void Clear();

 private:
  bool active_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastDrawn_{};
};

// "12.3 MB", "456 kB", "789 B".
std::string FormatBytes(size_t bytes);
// "37.3 MB of 120.0 MB (31%)" when the whole size is known, else "37.3 MB".
std::string FormatBytesOf(size_t bytes, std::optional<uint64_t> total);
// "1,234,567".
std::string FormatCount(int64_t n);

}  // namespace korvel::cli
