#pragma once
// An exclusive lock on one byte of a file, held through a handle of its own until it is released
// or the process ends (a killed process included), and never waited for. Another process trying
// for the same byte is refused; reading and writing the file are not affected, as long as the
// byte lies where nobody reads or writes (far past the end of the file).
//
// On Linux the lock belongs to the open file (F_OFD_SETLK), not to the process, so another
// handle on the file opened and closed meanwhile does not lose it. Closing this handle still
// drops the process-wide locks other code holds on the file (SQLite's), as closing any handle
// does: it is closed only once nothing else uses the file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace korvel::platform {

class ByteLock {
 public:
  // Opens the existing file at `path` for reading and writing.
  static Result<std::unique_ptr<ByteLock>> Open(const std::string& path);
  ~ByteLock();
  ByteLock(const ByteLock&) = delete;
  ByteLock& operator=(const ByteLock&) = delete;

  // True when the byte at `offset` is now held by this handle (also when it was already); false
  // when another holder has it. An error when the file system keeps no such locks.
  Result<bool> TryLock(uint64_t offset);
  // Lets the byte go; the handle stays open.
  void Unlock();

 private:
  struct Native;
  ByteLock(std::unique_ptr<Native> native, std::string path);

  std::unique_ptr<Native> native_;
  std::string path_;
  std::optional<uint64_t> held_;
};

}  // namespace korvel::platform
