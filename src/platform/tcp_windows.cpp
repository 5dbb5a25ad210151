#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/tcp.hpp"
#include "platform/win32.hpp"

namespace korvel::platform {
namespace {

bool StartWinsock(int& err) {
  static std::once_flag once;
  static int started = -1;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data);
  });
  err = started;
  return started == 0;
}

}  // namespace

Status ConnectTCP(const std::string& host, int64_t port, const std::string& address,
                  std::chrono::milliseconds limit) {
  if (int err = 0; !StartWinsock(err))
    return Fail("dial tcp " + address + ": " + win32::ErrorText(static_cast<DWORD>(err)));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::wstring service = std::to_wstring(port);
  if (const int rc = GetAddrInfoW(win32::Wide(host).c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    return Fail("dial tcp " + address + ": lookup " + host + ": " +
                win32::ErrorText(static_cast<DWORD>(rc)));
  }
  std::string lastError = "no address";
  bool connected = false;
  for (ADDRINFOW* a = found; a != nullptr && !connected; a = a->ai_next) {
    SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                          WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      lastError = win32::ErrorText(static_cast<DWORD>(WSAGetLastError()));
      continue;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int rc = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval wait{static_cast<long>(limit.count() / 1000),
                   static_cast<long>((limit.count() % 1000) * 1000)};
      rc = select(0, nullptr, &writable, &failed, &wait);
      if (rc == 0) {
        lastError = "i/o timeout";
        rc = -1;
      } else if (rc > 0) {
        int err = 0;
        int len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        rc = err == 0 && FD_ISSET(s, &writable) ? 0 : -1;
        if (rc != 0)
          lastError = win32::ErrorText(static_cast<DWORD>(err != 0 ? err : WSAECONNREFUSED));
      } else {
        lastError = win32::ErrorText(static_cast<DWORD>(WSAGetLastError()));
      }
    } else if (rc != 0) {
      lastError = win32::ErrorText(static_cast<DWORD>(WSAGetLastError()));
    }
    connected = rc == 0;
    if (closesocket(s) != 0 && connected) {
      FreeAddrInfoW(found);
      return Fail("close: " + win32::ErrorText(static_cast<DWORD>(WSAGetLastError())));
    }
  }
  FreeAddrInfoW(found);
  if (!connected) return Fail("dial tcp " + address + ": " + lastError);
  return {};
}

}  // namespace korvel::platform
