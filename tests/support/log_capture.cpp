#include "support/log_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/log.hpp"

namespace korvel::testing {

LogCapture::LogCapture() : fd_(::open((dir_ / "log.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {
  Log().SetDestinations({nullptr, fd_});
  Log().SetLevel(LogLevel::Debug);
}

LogCapture::~LogCapture() {
  Log().SetDestinations({});
  Log().SetLevel(LogLevel::Info);
  ::close(fd_);
}

std::string LogCapture::Lines() const { return ReadFile(dir_ / "log.jsonl"); }

}  // namespace korvel::testing
