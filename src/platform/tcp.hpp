#pragma once
// A plain TCP connection test: is anything listening at a host and port?

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace korvel::platform {

// Connects to `host`:`port` within `limit` (trying each address the name resolves to) and closes
// the connection at once. Failures read "dial tcp <address>: <reason>", with `address` as the
// caller writes it; a failure to close reads "close: <reason>".
Status ConnectTCP(const std::string& host, int64_t port, const std::string& address,
                  std::chrono::milliseconds limit);

// The TCP sockets this process holds open, by the system's handle: what one taken before a
// library connects lacks afterwards is the library's (an ODBC driver keeps its socket to itself).
// Empty where the system cannot list them (Windows).
std::vector<intptr_t> OpenTCPSockets();

// Shuts a socket down both ways without closing it (closing stays its owner's to do), so that a
// wait on it returns at once.
void ShutDownSocket(intptr_t socket);

// The bytes that have moved on a TCP socket so far, both ways (what the peer acknowledged and
// what arrived): a wait that sees this grow is on a link that still carries its work, however
// slowly. nullopt where the system does not tell.
std::optional<uint64_t> SocketBytesMoved(intptr_t socket);

}  // namespace korvel::platform
