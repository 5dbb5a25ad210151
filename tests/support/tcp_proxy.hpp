#pragma once
// A TCP proxy between the program and its database server that the test controls: it passes
// bytes both ways until it is told to hold still. A held proxy is a network gone silent: every
// connection stays open and nothing moves either way, not even on connections opened while it
// holds (a cancel request through it waits as long as the statement it cancels). It can also be
// a slow link (a rate per connection and way) and a gateway or firewall that closes
// connections idle past a limit, as Azure SQL's gateway and NAT devices do.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing {

class TcpProxy {
 public:
  // Forwards 127.0.0.1:Port() to the server at 127.0.0.1:`targetPort`.
  explicit TcpProxy(int targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  // From now on no byte moves.
  void Hold();
  void Release();
  // Each connection passes at most this many bytes a second each way; 0: as fast as it can.
  void SetRate(size_t bytesPerSecond);
  // Connections on which no byte moved either way for this long are closed; 0: never.
  void DropIdleAfter(std::chrono::milliseconds idle);
  // Connections accepted so far.
  int Accepted() const { return accepted_; }
  // Bytes passed from the clients to the server so far.
  long long BytesUp() const { return bytesUp_; }
  // Connections closed for being idle.
  int Dropped() const { return dropped_; }
  // The longest time a connection that is still open or was closed by its ends stayed idle.
  std::chrono::milliseconds LongestIdle() const {
    return std::chrono::milliseconds(longestIdleMs_.load());
  }

 private:
  struct Pipe;
  void Run();
  void Wake();

  int targetPort_;
  int port_ = 0;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> held_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<long long> bytesUp_{0};
  std::atomic<size_t> rate_{0};
  std::atomic<long long> idleLimitMs_{0};
  std::atomic<int> dropped_{0};
  std::atomic<long long> longestIdleMs_{0};
  std::thread thread_;
};

}  // namespace korvel::testing
