#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace korvel::platform
