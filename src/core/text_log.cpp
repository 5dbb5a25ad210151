#include "core/text_log.hpp"

#include <chrono>
#include <ctime>

#include "core/local_time.hpp"

namespace korvel {

void TextLog::Println(std::string_view message) const {
  if (out_ == nullptr) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm tm = ToLocalTime(now).fields;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = prefix_ + stamp + " " + std::string(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  *out_ << line << std::flush;
}

}  // namespace korvel
