#pragma once
// Where a GDAL program's output goes, chunk by chunk as the pipe delivers it: a chunk that
// begins with "Warning" is logged as a warning, one that begins with "Error" as an error
// (GDAL's own "ERROR 1:" is neither), anything else (the progress line) goes to the console as
// it is. Secrets in the output are masked first, also when a chunk ends inside one. The first
// error GDAL wrote is kept, so a failure can name its cause before GDAL's many lines.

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

  // GDAL's first error line ("ERROR 1: ..."), with secrets masked; empty when it wrote none.
  const std::string& FirstError() const { return firstError_; }
  // Whether a line said the disk is full, in SQLite's words or the system's.
  bool DiskFull() const { return diskFull_; }

 private:
  void Route(std::string_view chunk);
  // Looks at each whole line for the errors above.
  void Note(std::string_view chunk);
  // How many bytes at the end of `text` could begin a secret.
  size_t PossibleSecretStart(std::string_view text) const;

  std::ostream& console_;
  std::vector<std::string> secrets_;
  std::string held_;
  std::string line_;  // the line the last chunk ended inside
  std::string firstError_;
  bool diskFull_ = false;
};

}  // namespace korvel::cache
