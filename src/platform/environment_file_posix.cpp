#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/environment_file.hpp"
#include "platform/files.hpp"

namespace korvel::platform {

Result<std::unique_ptr<EnvironmentFile>> EnvironmentFile::Create(const std::string& variable,
                                                                 const std::string& text) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvel-XXXXXX";
  const int fd = ::mkstemp(path.data());  // created 0600, ours alone
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(SystemError("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  std::optional<std::string> saved;
  if (const char* old = std::getenv(variable.c_str())) saved = old;
  ::setenv(variable.c_str(), path.c_str(), 1);
  return std::unique_ptr<EnvironmentFile>(
      new EnvironmentFile(variable, std::move(path), std::move(saved)));
}

EnvironmentFile::~EnvironmentFile() {
  if (saved_) {
    ::setenv(variable_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(variable_.c_str());
  }
  ::unlink(path_.c_str());
}

}  // namespace korvel::platform
