#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/files.hpp"
#include "platform/host.hpp"

namespace korvel::platform {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::string> HomeDir() {
  if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
  return Fail("$HOME is not defined");
}

Result<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    return std::unexpected(SystemError("gethostname", "", errno));
  }
  return std::string(buf);
}

Result<std::string> ExecutablePath() {
  std::vector<char> buf(PATH_MAX);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return std::unexpected(SystemError("readlink", "/proc/self/exe", errno));
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

const char* BuildOS() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* SqlServerODBCDriver() {
  return "FreeTDS";
}

}  // namespace korvel::platform
