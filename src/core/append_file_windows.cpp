#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/append_file.hpp"
#include "core/utf8.hpp"

namespace korvel {

// Windows has no group or other permission bits: the file takes the access rules of its folder,
// and `mode` only decides whether it may be written at all.
int OpenAppendOnly(const std::string& path, unsigned mode, int& errorNumber) {
  const std::u16string wide = ToUtf16(path);
  const std::wstring name(wide.begin(), wide.end());
  // Binary: lines end in "\n" as written, never "\r\n".
  const int fd = ::_wopen(name.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                          (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD);
  if (fd < 0) {
    errorNumber = errno;
    return -1;
  }
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    errorNumber = 0;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const unsigned part = static_cast<unsigned>(std::min<size_t>(left, INT_MAX));
    const int n = ::_write(fd, p, part);
    if (n < 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFile(int fd) {
  ::_close(fd);
}

}  // namespace korvel
