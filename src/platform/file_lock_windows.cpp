#include <windows.h>

#include "platform/file_lock.hpp"
#include "platform/win32.hpp"

namespace korvel::platform {

struct ByteLock::Native {
  win32::Handle file;
};

ByteLock::ByteLock(std::unique_ptr<Native> native, std::string path)
    : native_(std::move(native)), path_(std::move(path)) {}

ByteLock::~ByteLock() = default;

Result<std::unique_ptr<ByteLock>> ByteLock::Open(const std::string& path) {
  auto native = std::make_unique<Native>();
  // Shared as SQLite shares its own handles, so readers and writers of the file open it as
  // before.
  native->file.Reset(CreateFileW(win32::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!native->file.valid()) {
    return std::unexpected(win32::PathError("open", path, GetLastError()));
  }
  return std::unique_ptr<ByteLock>(new ByteLock(std::move(native), path));
}

Result<bool> ByteLock::TryLock(uint64_t offset) {
  if (held_ == offset) return true;
  OVERLAPPED at = win32::At(offset);
  if (LockFileEx(native_->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at)) {
    held_ = offset;
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return false;
  return std::unexpected(win32::PathError("lock", path_, code));
}

void ByteLock::Unlock() {
  if (!held_) return;
  OVERLAPPED at = win32::At(*held_);
  (void)UnlockFileEx(native_->file.get(), 0, 1, 0, &at);
  held_.reset();
}

}  // namespace korvel::platform
