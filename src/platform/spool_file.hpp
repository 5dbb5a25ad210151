#pragma once
// A temporary file for data larger than the program should hold in memory (a first pull's
// answer): in the user's temporary folder, readable by the user only, and removed when it is
// closed or the program ends in any way, a kill included.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel::platform {

class SpoolFile {
 public:
  // A new, empty file; `purpose` starts its name ("korvel-cli-pull").
  static Result<std::unique_ptr<SpoolFile>> Create(std::string_view purpose);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Adds bytes at the end; they are written in pieces of a few megabytes.
  Status Append(std::string_view bytes);
  // Writes out what Append still holds.
  Status Flush();
  // `size` bytes from `offset` into `out` (replacing its contents); everything appended is read,
  // so the file must have been flushed since the last Append.
  Status Read(uint64_t offset, size_t size, std::string& out) const;
  uint64_t Size() const { return size_; }
  // Where the file is (or was: on Linux it has no name once created), for messages.
  const std::string& Path() const { return path_; }

 private:
  struct Native;
  SpoolFile(std::unique_ptr<Native> native, std::string path);
  // Writes `bytes` at the end of what is written (the system's part).
  Status Write(std::string_view bytes);

  std::unique_ptr<Native> native_;
  std::string path_;
  std::string pending_;  // appended, not yet written
  uint64_t written_ = 0;
  uint64_t size_ = 0;
};

}  // namespace korvel::platform
