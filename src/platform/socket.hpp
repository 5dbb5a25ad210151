#pragma once
// Waiting on a socket that a library owns (libpq's), and the system's detection of a dead peer on
// it: what a connection needs so that no wait outlasts its deadline, whatever the network does.

#include <chrono>
#include <cstdint>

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

}  // namespace korvel::platform
