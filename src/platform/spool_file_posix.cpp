#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/spool_file.hpp"

namespace korvel::platform {

struct SpoolFile::Native {
  int fd = -1;
  ~Native() {
    if (fd >= 0) ::close(fd);
  }
};

SpoolFile::SpoolFile(std::unique_ptr<Native> native, std::string path)
    : native_(std::move(native)), path_(std::move(path)) {}
SpoolFile::~SpoolFile() = default;

Result<std::unique_ptr<SpoolFile>> SpoolFile::Create(std::string_view purpose) {
  std::string folder = GetEnv("TMPDIR").value_or("");
  if (folder.empty()) folder = "/tmp";
  std::string path = folder + "/" + std::string(purpose) + "-XXXXXX";
  auto native = std::make_unique<Native>();
  // mkostemp makes the file readable by its owner only.
  native->fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (native->fd < 0) return std::unexpected(SystemError("create", path, errno));
  // Unnamed from the start: nothing is left behind however the program ends.
  if (::unlink(path.c_str()) != 0) return std::unexpected(SystemError("remove", path, errno));
  return std::unique_ptr<SpoolFile>(new SpoolFile(std::move(native), std::move(path)));
}

Status SpoolFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(native_->fd, bytes.data(), bytes.size(), static_cast<off_t>(written_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(SystemError("write", path_, n < 0 ? errno : ENOSPC));
    written_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status SpoolFile::Read(uint64_t offset, size_t size, std::string& out) const {
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(native_->fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("read", path_, errno));
    if (n == 0) return Fail("read " + Quote(path_) + ": the file ends early");
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace korvel::platform
