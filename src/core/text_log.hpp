#pragma once
// A plain text log: each line is a prefix, the local date and time ("2025/06/30 14:05:09"), a
// blank and the message. The report runner keeps one beside the structured log.

#include <ostream>
#include <string>
#include <string_view>

namespace korvel {

class TextLog {
 public:
  TextLog(std::string prefix, std::ostream* out) : prefix_(std::move(prefix)), out_(out) {}

  void SetOutput(std::ostream* out) { out_ = out; }
  void Println(std::string_view message) const;

 private:
  std::string prefix_;
  std::ostream* out_;
};

}  // namespace korvel
