#pragma once
// The sockets a library owns (libpq's, an ODBC driver's): waiting on one, the system's detection
// of a dead peer on it, finding and shutting down a driver's, and whether bytes still move on
// one: what a connection needs so that no wait outlasts its deadline, whatever the network does.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace korvel::platform {

// What a wait on a socket is for.
enum class SocketWait { kRead, kWrite, kReadOrWrite };

// Waits until `socket` can be read or written (as `want` says), or has failed or been closed by
// its peer (a read then says so), for at most `limit`. False when the time ran out or a signal
// ended the wait early; an error only when the system refused the wait itself.
Result<bool> WaitForSocket(intptr_t socket, SocketWait want, std::chrono::milliseconds limit);

// The system's dead-peer detection on one TCP connection.
struct KeepAlive {
  // An idle connection is probed after `idle`, every `interval`, and given up after `probes`
  // unanswered probes.
  std::chrono::seconds idle;
  std::chrono::seconds interval;
  int probes;
  // Data the peer does not acknowledge within this ends the connection.
  std::chrono::milliseconds unacknowledged;
};

// Turns keep-alive probes on for `socket` with these figures. Every option is tried; an error
// names those the system refused (older systems lack some), and the others stay set.
Status KeepSocketAlive(intptr_t socket, const KeepAlive& keepAlive);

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
