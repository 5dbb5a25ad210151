#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/strings.hpp"
#include "platform/files.hpp"

namespace korvel::platform {

namespace {

Error NulError(std::string_view op, std::string_view path) {
  return Error(std::string(op) + " " + Quote(path) + ": " + SystemErrorText(EINVAL));
}

}  // namespace

Result<std::optional<std::string>> ReadRegularFile(const std::string& path, uint64_t maxBytes,
                                                   int* errorNumber) {
  auto fail = [&](std::string_view op, int err) {
    if (errorNumber != nullptr) *errorNumber = err;
    return std::unexpected(SystemError(op, path, err));
  };
  if (HoldsNul(path)) {
    if (errorNumber != nullptr) *errorNumber = EINVAL;
    return std::unexpected(NulError("open", path));
  }
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail("open", errno);
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat", errno);
  // These two have no system error number of their own.
  if (!S_ISREG(st.st_mode)) {
    if (errorNumber != nullptr) *errorNumber = 0;
    return std::unexpected(NotRegularFileError(path));
  }
  const auto tooLarge = [&](uint64_t size) {
    if (errorNumber != nullptr) *errorNumber = 0;
    return std::unexpected(FileTooLargeError(path, size, maxBytes));
  };
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    return tooLarge(static_cast<uint64_t>(st.st_size));
  ::fcntl(fd, F_SETFL, 0);
  std::string data;
  data.reserve(std::min(static_cast<size_t>(st.st_size), kMaxSettingsFileBytes));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read", errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The size from stat is not the last word (files in /proc report 0), so the limit also
    // holds while reading.
    if (data.size() > maxBytes) return tooLarge(data.size());
  }
  return data;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  if (HoldsNul(path)) return std::unexpected(NulError("open", path));
  // The temporary name is short and fixed in length, so any name that fits in the folder
  // also fits while it is being written.
  const size_t slash = path.rfind('/');
  std::string tmp =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".korvel-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  auto failWith = [&](std::string_view op, int err) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(SystemError(op, path, err));
  };
  if (::fchmod(fd, mode) != 0) return failWith("chmod", errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith("write", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failWith("write", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(SystemError("write", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(SystemError("rename", path, err));
  }
  return {};
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (HoldsNul(path)) return std::unexpected(NulError("mkdir", path));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(SystemError("mkdir", path, ENOTDIR));
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto st2 = MakeDirs(path.substr(0, slash), mode); !st2) return st2;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(SystemError("mkdir", path, errno));
  }
  return {};
}

Status MakePrivateDir(const std::string& path) {
  if (auto st = MakeDirs(path, 0700); !st) return st;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SystemError("stat", path, errno));
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    return std::unexpected(SystemError("chmod", path, errno));
  }
  return {};
}

Result<bool> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(SystemError("remove", path, errno));
  }
  return true;
}

}  // namespace korvel::platform
