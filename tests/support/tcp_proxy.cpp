/*
 * Forwards loopback TCP connections to a target port from a single thread, under test control.
 * `Run` rebuilds a poll set every round: a wake pipe, the listening socket, then a read entry and
 * a write entry for each way of each connection. The setters store atomics and write to the wake
 * pipe, so a change takes effect in the next round instead of after a poll timeout. Each way
 * buffers at most 64 KiB and sends through a token bucket when a rate is set. A connection is
 * closed when a way ends and its buffer is empty, on a hangup or send error, or when it has been
 * idle past the limit.
 */
#include "support/tcp_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "support/test_support.hpp"

namespace korvel::testing {
namespace {

// Also the most one way may hold unsent; a full buffer stops reading from its sender.
constexpr size_t kBuffer = 1 << 16;
using Clock = std::chrono::steady_clock;

void NonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A link's own buffers are small: with the system's (megabytes on loopback) a slow link would
// take a whole chunk at once and then look silent to the sender while it passes it on.
void SmallBuffers(int fd) {
  const int size = 64 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// The connect blocks; the socket is made non-blocking only afterwards, by the caller. Returns -1
// on any failure.
int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) SmallBuffers(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

// One way of a connection: bytes read from `from` wait in `buffer` until `to` takes them.
struct Half {
  int from;
  int to;
  std::string buffer;
  // Set once the sending side has ended or a read failed; the bytes already buffered are still
  // sent.
  bool eof = false;
  // Bytes this way may still send now, at the proxy's rate.
  double allowance = 0;
  // The time up to which `allowance` has been refilled.
  Clock::time_point refilled = Clock::now();

  // The bytes `to` may take now; with no rate, all that wait.
  size_t Allowed(size_t rate) {
    if (rate == 0) return buffer.size();
    const auto now = Clock::now();
    // The bucket holds a 50 ms share of the rate, but never less than 512 bytes. For example, rate
    // 4000 gives a burst of 512 (4000 / 20 = 200), and rate 100000 gives 5000.
    const double burst = std::max<double>(static_cast<double>(rate) / 20, 512);
    // Elapsed seconds times the rate is added, then capped at the burst, so a quiet way cannot
    // save up more than one burst.
    allowance = std::min(burst, allowance + std::chrono::duration<double>(now - refilled).count() *
                                                static_cast<double>(rate));
    refilled = now;
    return std::min(buffer.size(), static_cast<size_t>(allowance));
  }
};

struct TcpProxy::Pipe {
  int client;
  int server;
  Half up;
  Half down;
  bool closed = false;
  Clock::time_point lastMoved = Clock::now();
  // `up` reads from the client and writes to the server; `down` is the reverse.
  Pipe(int c, int s) : client(c), server(s), up{c, s, {}}, down{s, c, {}} {}
  ~Pipe() {
    ::close(client);
    ::close(server);
  }
};

TcpProxy::TcpProxy(int targetPort) : targetPort_(targetPort) {
  listenFd_ = ListenOnLoopback(port_);
  SmallBuffers(listenFd_);
  NonBlocking(listenFd_);
  // A non-blocking wake pipe lets `Wake` never block and lets the drain loop in `Run` stop when it
  // is empty.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
  stop_ = true;
  Wake();
  thread_.join();
  ::close(listenFd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpProxy::Hold() {
  held_ = true;
  Wake();
}

void TcpProxy::Release() {
  held_ = false;
  Wake();
}

void TcpProxy::SetRate(size_t bytesPerSecond) {
  rate_ = bytesPerSecond;
  Wake();
}

void TcpProxy::DropIdleAfter(std::chrono::milliseconds idle) {
  idleLimitMs_ = idle.count();
  Wake();
}

// The write result is ignored: if the pipe is full, a wake is already waiting.
void TcpProxy::Wake() {
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
}

void TcpProxy::Run() {
  std::vector<std::unique_ptr<Pipe>> pipes;
  while (!stop_) {
    // Index 0: the wake pipe, 1: the listening socket, then two entries per pipe.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    // The atomics are read once per round, so the poll set and the handling below agree.
    const bool held = held_;
    const size_t rate = rate_;
    const long long idleLimitMs = idleLimitMs_;
    for (const auto& p : pipes) {
      for (Half* h : {&p->up, &p->down}) {
        short events = 0;
        // Neither reading nor writing is asked for while held, so bytes stay wherever they are.
        if (!held && !h->eof && h->buffer.size() < kBuffer) events |= POLLIN;
        fds.push_back({h->from, events, 0});
        // Past its rate a way waits for the next look instead of being told it can write.
        const bool send = !held && !h->buffer.empty() && h->Allowed(rate) > 0;
        fds.push_back({h->to, static_cast<short>(send ? POLLOUT : 0), 0});
      }
    }
    // A rate or an idle limit is kept by looking often.
    const int timeout = rate > 0 || idleLimitMs > 0 ? 10 : 1000;
    // Any poll error other than EINTR ends the thread; connections are then no longer served.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    // Connections accepted in this round have no entries in `fds`, so the loop below covers only
    // those that were polled.
    const size_t polled = pipes.size();
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ConnectTo(targetPort_);
        if (server < 0) {
          ::close(client);
        } else {
          NonBlocking(client);
          NonBlocking(server);
          pipes.push_back(std::make_unique<Pipe>(client, server));
          ++accepted_;
        }
      }
    }
    // While held, nothing is read, sent or checked for idleness, so a held proxy never drops a
    // connection as idle.
    if (held) continue;
    const auto now = Clock::now();
    // Entries 0 and 1 are the wake pipe and the listener; each way then takes a read entry and a
    // write entry.
    size_t at = 2;
    for (size_t i = 0; i < polled; ++i) {
      Pipe* p = pipes[i].get();
      bool moved = false;
      for (Half* h : {&p->up, &p->down}) {
        const short readable = fds[at].revents;
        const short writable = fds[at + 1].revents;
        at += 2;
        // Hangups and errors are also read, so that `read` returns 0 or fails and marks the way
        // ended.
        if (readable & (POLLIN | POLLHUP | POLLERR)) {
          char buf[kBuffer];
          // The read size is capped at the room left, so the buffer never exceeds kBuffer.
          const ssize_t n = ::read(h->from, buf, kBuffer - h->buffer.size());
          if (n > 0) {
            moved = true;
            h->buffer.append(buf, static_cast<size_t>(n));
            if (h == &p->up) bytesUp_ += n;
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            h->eof = true;
          }
        }
        // Calling `Allowed` again refills by the time spent since the poll was built.
        const size_t allowed = (writable & POLLOUT) ? h->Allowed(rate) : 0;
        if (allowed > 0) {
          const ssize_t n = ::send(h->to, h->buffer.data(), allowed, MSG_NOSIGNAL);
          if (n > 0) {
            moved = true;
            // The bucket is charged only for the bytes actually sent.
            h->allowance -= static_cast<double>(n);
            h->buffer.erase(0, static_cast<size_t>(n));
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            p->closed = true;
          }
        }
        if (writable & (POLLHUP | POLLERR)) p->closed = true;
        // An ended way with nothing left to send closes the whole connection, both ways.
        if (h->eof && h->buffer.empty()) p->closed = true;
      }
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - p->lastMoved);
      if (moved) {
        // An idle span is recorded only when it ends with bytes moving; spans ended by a drop are
        // not counted.
        longestIdleMs_ = std::max<long long>(longestIdleMs_, idle.count());
        p->lastMoved = now;
      } else if (idleLimitMs > 0 && idle.count() >= idleLimitMs && !p->closed) {
        p->closed = true;
        ++dropped_;
      }
    }
    // Erasing a Pipe closes both of its sockets.
    std::erase_if(pipes, [](const std::unique_ptr<Pipe>& p) { return p->closed; });
  }
}

}  // namespace korvel::testing
