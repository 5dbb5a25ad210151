#pragma once
// The deadline of a statement, held whatever the network does. The driver's query timeout is the
// time left: when it passes, the driver cancels the statement (an attention goes to the server)
// and a server that answers ends it at once. A silent one never answers, and the driver waits
// for it as long again (FreeTDS restarts its timeout for the cancel). So a statement still
// running a grace after its deadline has its connection's socket shut down from a thread of
// its own: the driver's wait returns and the connection is gone. A statement whose bytes are
// still moving then (a long text going up a slow link, many rows coming down) is not silent:
// it goes on for as long as they keep moving, and is shut down once a whole grace passes
// without a byte.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace korvel::db::odbc {

// While it lives, the sockets are shut down once `at` has passed and then `quiet` goes by
// without a byte moving on them; `Fired` tells whether they were.
class ShutDownAt {
 public:
  ShutDownAt(const std::vector<intptr_t>& sockets, std::chrono::steady_clock::time_point at,
             std::chrono::milliseconds quiet);
  ~ShutDownAt();
  ShutDownAt(const ShutDownAt&) = delete;
  ShutDownAt& operator=(const ShutDownAt&) = delete;

  bool Fired() const { return fired_.load(); }

 private:
  friend class Watchdog;
  // The bytes moved on the sockets so far, summed; 0 where the system does not tell.
  uint64_t Moved() const;

  const std::vector<intptr_t>& sockets_;
  std::chrono::steady_clock::time_point at_;
  std::chrono::milliseconds quiet_;
  uint64_t moved_ = 0;  // at the last look
  std::atomic<bool> fired_{false};
};

}  // namespace korvel::db::odbc
