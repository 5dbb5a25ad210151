#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/append_file.hpp"

namespace korvel {

int OpenAppendOnly(const std::string& path, unsigned mode, int& errorNumber) {
  // O_NONBLOCK: a FIFO in the file's place must not block the program.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) {
    errorNumber = errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errorNumber = 0;
    return -1;
  }
  if (created) ::fchmod(fd, static_cast<mode_t>(mode));
  ::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

bool WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFile(int fd) {
  ::close(fd);
}

}  // namespace korvel
