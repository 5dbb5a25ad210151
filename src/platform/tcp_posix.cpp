#include <dirent.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "core/strings.hpp"
#include "platform/tcp.hpp"

namespace korvel::platform {

Status ConnectTCP(const std::string& host, int64_t port, const std::string& address,
                  std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Fail("dial tcp " + address + ": lookup " + host + ": " + ::gai_strerror(rc));
  }
  std::string lastError = "no address";
  bool connected = false;
  for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastError = SystemErrorText(errno);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      rc = ::poll(&pfd, 1, static_cast<int>(limit.count()));
      if (rc == 0) {
        lastError = "i/o timeout";
        rc = -1;
      } else if (rc > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        if (err != 0) lastError = SystemErrorText(err);
      } else {
        lastError = SystemErrorText(errno);
      }
    } else if (rc != 0) {
      lastError = SystemErrorText(errno);
    }
    connected = rc == 0;
    if (::close(fd) != 0 && connected) {
      ::freeaddrinfo(found);
      return Fail("close: " + SystemErrorText(errno));
    }
  }
  ::freeaddrinfo(found);
  if (!connected) return Fail("dial tcp " + address + ": " + lastError);
  return {};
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
