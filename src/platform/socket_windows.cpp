#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "platform/socket.hpp"
#include "platform/win32.hpp"

// Options of Windows 10 that the mingw-w64 headers do not name yet (values from ws2ipdef.h):
// the retransmission limit in seconds (since Vista) and the probe count (since 1703).
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace korvel::platform {
namespace {

std::string LastError() {
  return win32::ErrorText(static_cast<DWORD>(WSAGetLastError()));
}

// Sets one option, or adds what the system said to `refused`.
void SetOption(SOCKET s, int level, int name, DWORD value, const char* what,
               std::vector<std::string>& refused) {
  if (setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    refused.push_back(std::string(what) + " (" + LastError() + ")");
}

}  // namespace

Result<bool> WaitForSocket(intptr_t socket, SocketWait want, std::chrono::milliseconds limit) {
  SHORT events = 0;
  if (want != SocketWait::kWrite) events |= POLLRDNORM;
  if (want != SocketWait::kRead) events |= POLLWRNORM;
  WSAPOLLFD pfd{static_cast<SOCKET>(socket), events, 0};
  const int ready =
      WSAPoll(&pfd, 1, static_cast<INT>(std::clamp<int64_t>(limit.count(), 0, INT32_MAX)));
  if (ready > 0) return true;
  if (ready == 0) return false;
  return Fail(LastError());
}

// Idle time and interval through SIO_KEEPALIVE_VALS, which every Windows 10 has; the probe count
// (1703 and later) and the limit on unacknowledged data (TCP_MAXRT, in whole seconds) as options.
Status KeepSocketAlive(intptr_t socket, const KeepAlive& k) {
  const auto s = static_cast<SOCKET>(socket);
  std::vector<std::string> refused;
  SetOption(s, SOL_SOCKET, SO_KEEPALIVE, TRUE, "keep-alive", refused);
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(k.idle).count());
  values.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(k.interval).count());
  DWORD returned = 0;
  if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
               nullptr) != 0) {
    refused.push_back("idle time and probe interval (" + LastError() + ")");
  }
  SetOption(s, IPPROTO_TCP, TCP_KEEPCNT, static_cast<DWORD>(k.probes), "probe count", refused);
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(k.unacknowledged).count();
  SetOption(s, IPPROTO_TCP, TCP_MAXRT, static_cast<DWORD>(seconds), "retransmission limit",
            refused);
  if (refused.empty()) return {};
  return Fail("the system refused the socket's " + Join(refused, ", "));
}

std::vector<intptr_t> OpenTCPSockets() {
  return {};
}

void ShutDownSocket(intptr_t socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// The driver's sockets are not listed on Windows (OpenTCPSockets), so none is asked about.
std::optional<uint64_t> SocketBytesMoved(intptr_t) {
  return std::nullopt;
}

}  // namespace korvel::platform
