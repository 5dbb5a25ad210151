#pragma once
// A TCP proxy between the program and its database server that the test controls: it passes
// bytes both ways until it is told to hold still. A held proxy is a network gone silent: every
// connection stays open and nothing moves either way, not even on connections opened while it
// holds (a cancel request through it waits as long as the statement it cancels).

#include <atomic>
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
  // Connections accepted so far.
  int Accepted() const { return accepted_; }
  // Bytes passed from the clients to the server so far.
  long long BytesUp() const { return bytesUp_; }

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
  std::thread thread_;
};

}  // namespace korvel::testing
