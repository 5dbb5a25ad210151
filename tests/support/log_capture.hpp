#pragma once
// Captures what the process-wide logger writes, at debug level, as JSON lines, while it lives.

#include <string>

#include "support/test_support.hpp"

namespace korvel::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Every event so far, one JSON object per line.
  std::string Lines() const;

 private:
  TempDir dir_;
  int openError_ = 0;
  int fd_;
};

}  // namespace korvel::testing
