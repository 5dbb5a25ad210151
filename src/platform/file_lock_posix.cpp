#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"

namespace korvel::platform {

struct ByteLock::Native {
  int fd = -1;
};

ByteLock::ByteLock(std::unique_ptr<Native> native, std::string path)
    : native_(std::move(native)), path_(std::move(path)) {}

ByteLock::~ByteLock() {
  if (native_->fd >= 0) ::close(native_->fd);
}

Result<std::unique_ptr<ByteLock>> ByteLock::Open(const std::string& path) {
  if (HoldsNul(path)) return std::unexpected(SystemError("open", path, EINVAL));
  auto native = std::make_unique<Native>();
  native->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (native->fd < 0) return std::unexpected(SystemError("open", path, errno));
  return std::unique_ptr<ByteLock>(new ByteLock(std::move(native), path));
}

Result<bool> ByteLock::TryLock(uint64_t offset) {
  if (held_ == offset) return true;
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  if (::fcntl(native_->fd, F_OFD_SETLK, &range) == 0) {
    held_ = offset;
    return true;
  }
  if (errno == EAGAIN || errno == EACCES) return false;
  return std::unexpected(SystemError("lock", path_, errno));
}

void ByteLock::Unlock() {
  if (!held_) return;
  struct flock range = {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(*held_);
  range.l_len = 1;
  (void)::fcntl(native_->fd, F_OFD_SETLK, &range);
  held_.reset();
}

}  // namespace korvel::platform
