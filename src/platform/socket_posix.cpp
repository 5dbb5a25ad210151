#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace korvel::platform
