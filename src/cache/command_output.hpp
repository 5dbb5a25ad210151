#pragma once
// Where a GDAL program's output goes, chunk by chunk as the pipe delivers it: a chunk that
// begins with "Warning" is logged as a warning, one that begins with "Error" as an error
// (GDAL's own "ERROR 1:" is neither), anything else (the progress line) goes to the console as
// it is. Secrets in the output are masked first, also when a chunk ends inside one.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cache {

class CommandOutput {
 public:
  CommandOutput(std::ostream& console, std::vector<std::string> secrets);

  void Write(std::string_view chunk);
  // Passes on what was held back because it could have been the start of a secret.
  void Flush();

 private:
  void Route(std::string_view chunk);
  // How many bytes at the end of `text` could begin a secret.
  size_t PossibleSecretStart(std::string_view text) const;

  std::ostream& console_;
  std::vector<std::string> secrets_;
  std::string held_;
};

}  // namespace korvel::cache
