#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "platform/socket.hpp"

namespace korvel::platform {
namespace {

// Sets one option, or adds what the system said to `refused`.
void SetOption(int fd, int level, int name, int value, const char* what,
               std::vector<std::string>& refused) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
    refused.push_back(std::string(what) + " (" + SystemErrorText(errno) + ")");
}

}  // namespace

Result<bool> WaitForSocket(intptr_t socket, SocketWait want, std::chrono::milliseconds limit) {
  short events = 0;
  if (want != SocketWait::kWrite) events |= POLLIN;
  if (want != SocketWait::kRead) events |= POLLOUT;
  pollfd pfd{static_cast<int>(socket), events, 0};
  const int ready =
      ::poll(&pfd, 1, static_cast<int>(std::clamp<int64_t>(limit.count(), 0, INT32_MAX)));
  if (ready > 0) return true;
  if (ready == 0 || errno == EINTR) return false;
  return Fail(SystemErrorText(errno));
}

Status KeepSocketAlive(intptr_t socket, const KeepAlive& k) {
  const int fd = static_cast<int>(socket);
  std::vector<std::string> refused;
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "keep-alive", refused);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(k.idle.count()), "idle time", refused);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(k.interval.count()), "probe interval",
            refused);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, k.probes, "probe count", refused);
  SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(k.unacknowledged.count()),
            "user timeout", refused);
  if (refused.empty()) return {};
  return Fail("the system refused the socket's " + Join(refused, ", "));
}

std::vector<intptr_t> OpenTCPSockets() {
  std::vector<intptr_t> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int type = 0;
    socklen_t typeSize = sizeof type;
    sockaddr_storage address{};
    socklen_t addressSize = sizeof address;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 ||
        type != SOCK_STREAM ||
        ::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &addressSize) !=
            0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
      continue;
    }
    out.push_back(static_cast<intptr_t>(fd));
  }
  ::closedir(dir);
  return out;
}

void ShutDownSocket(intptr_t socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

std::optional<uint64_t> SocketBytesMoved(intptr_t socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return info.tcpi_bytes_acked + info.tcpi_bytes_received;
}

}  // namespace korvel::platform
