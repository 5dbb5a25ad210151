#include "support/log_capture.hpp"

#include "core/append_file.hpp"
#include "core/log.hpp"

namespace korvel::testing {

LogCapture::LogCapture() : fd_(OpenAppendOnly(dir_ / "log.jsonl", 0600, openError_)) {
  Log().SetDestinations({nullptr, fd_});
  Log().SetLevel(LogLevel::Debug);
}

LogCapture::~LogCapture() {
  Log().SetDestinations({});
  Log().SetLevel(LogLevel::Info);
  if (fd_ >= 0) CloseFile(fd_);
}

std::string LogCapture::Lines() const {
  return ReadFile(dir_ / "log.jsonl");
}

}  // namespace korvel::testing
