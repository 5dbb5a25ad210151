#include "support/tcp_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "support/test_support.hpp"

namespace korvel::testing {
namespace {

constexpr size_t kBuffer = 1 << 16;

void NonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  bool eof = false;
};

struct TcpProxy::Pipe {
  int client;
  int server;
  Half up;
  Half down;
  bool closed = false;
  Pipe(int c, int s) : client(c), server(s), up{c, s, {}}, down{s, c, {}} {}
  ~Pipe() {
    ::close(client);
    ::close(server);
  }
};

TcpProxy::TcpProxy(int targetPort) : targetPort_(targetPort) {
  listenFd_ = ListenOnLoopback(port_);
  NonBlocking(listenFd_);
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

void TcpProxy::Wake() {
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
}

void TcpProxy::Run() {
  std::vector<std::unique_ptr<Pipe>> pipes;
  while (!stop_) {
    // Index 0: the wake pipe, 1: the listening socket, then two entries per pipe.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    const bool held = held_;
    for (const auto& p : pipes) {
      for (Half* h : {&p->up, &p->down}) {
        short events = 0;
        if (!held && !h->eof && h->buffer.size() < kBuffer) events |= POLLIN;
        fds.push_back({h->from, events, 0});
        fds.push_back({h->to, static_cast<short>(!held && !h->buffer.empty() ? POLLOUT : 0), 0});
      }
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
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
    if (held) continue;
    size_t at = 2;
    for (size_t i = 0; i < polled; ++i) {
      Pipe* p = pipes[i].get();
      for (Half* h : {&p->up, &p->down}) {
        const short readable = fds[at].revents;
        const short writable = fds[at + 1].revents;
        at += 2;
        if (readable & (POLLIN | POLLHUP | POLLERR)) {
          char buf[kBuffer];
          const ssize_t n = ::read(h->from, buf, kBuffer - h->buffer.size());
          if (n > 0) {
            h->buffer.append(buf, static_cast<size_t>(n));
            if (h == &p->up) bytesUp_ += n;
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            h->eof = true;
          }
        }
        if ((writable & POLLOUT) && !h->buffer.empty()) {
          const ssize_t n = ::send(h->to, h->buffer.data(), h->buffer.size(), MSG_NOSIGNAL);
          if (n > 0) {
            h->buffer.erase(0, static_cast<size_t>(n));
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            p->closed = true;
          }
        }
        if (writable & (POLLHUP | POLLERR)) p->closed = true;
        if (h->eof && h->buffer.empty()) p->closed = true;
      }
    }
    std::erase_if(pipes, [](const std::unique_ptr<Pipe>& p) { return p->closed; });
  }
}

}  // namespace korvel::testing
