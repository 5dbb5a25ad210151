/*
 * Answers SSRP unicast instance queries over UDP from a background thread. The constructor tries
 * up to 20 random 127.x.y.z addresses on port 1434 and starts `Serve` only once one is bound.
 * `Serve` records every well-formed request in `requests_` under `mutex_`, which `Requests` copies
 * out. It answers only a name matching `instance_`, and only after `AnswerWithPort` has set a
 * nonzero port. The destructor sets `stopping_` and joins the thread before closing the socket, so
 * `Serve` never polls a closed descriptor.
 */
#include "support/ssrp_standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace korvel::testing {

SsrpStandIn::SsrpStandIn(std::string instance) : instance_(std::move(instance)) {
  std::random_device random;
  std::uniform_int_distribution<int> part(1, 254);
  // The loop ends on the first successful bind, or at once on any error other than EADDRINUSE;
  // only an address already taken is worth another random try.
  for (int attempt = 0; attempt < 20 && address_.empty(); ++attempt) {
    const std::string address = "127." + std::to_string(part(random)) + "." +
                                std::to_string(part(random)) + "." + std::to_string(part(random));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1434);
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      address_ = address;
      break;
    }
    const int error = errno;
    if (fd >= 0) ::close(fd);
    failure_ = "could not listen on UDP " + address + ":1434: " + std::strerror(error);
    if (error != EADDRINUSE) break;  // a privileged port: every address fails alike
  }
  // A bound address means success, so any EADDRINUSE message left by an earlier try is cleared.
  if (!address_.empty()) {
    failure_.clear();
    // The thread starts only after `fd_` and `address_` are set, so `Serve` never sees an unbound
    // socket.
    thread_ = std::thread([this] { Serve(); });
  }
}

SsrpStandIn::~SsrpStandIn() {
  stopping_ = true;
  // Joining before closing matters: `Serve` may still be inside `poll` or `recvfrom` on `fd_`.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> SsrpStandIn::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SsrpStandIn::Serve() {
  while (!stopping_) {
    pollfd pfd{fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long the destructor waits for the loop to see `stopping_`.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    char buffer[1024];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // CLNT_UCAST_INST: 0x04 and the instance name, NUL-terminated (at most 32 bytes).
    if (n < 2 || buffer[0] != 0x04) continue;
    // strnlen stops at the NUL or at the received length. For example, bytes 0x04 'A' 'B' 0x00
    // give n = 4, strnlen(buffer + 1, 3) = 2, and asked = "AB".
    const std::string asked(buffer + 1, strnlen(buffer + 1, static_cast<size_t>(n - 1)));
    {
      std::lock_guard lock(mutex_);
      // Names are recorded before the match check, so `Requests` also lists names that got no
      // answer.
      requests_.push_back(asked);
    }
    // Instance names are not case-sensitive.
    if (::strcasecmp(asked.c_str(), instance_.c_str()) != 0 || port_ == 0) continue;
    // SVR_RESP: 0x05, the length of what follows (two bytes, little-endian), then the
    // instance's endpoints as "name;value;" pairs, closed by ";;".
    const std::string data = "ServerName;KORVEL-TEST;InstanceName;" + instance_ +
                             ";IsClustered;No;Version;15.0.2000.5;tcp;" +
                             std::to_string(port_.load()) + ";;";
    // The two length bytes are little-endian: a 300-byte `data` gives 0x2C then 0x01.
    std::string reply = {0x05, static_cast<char>(data.size() & 0xFF),
                         static_cast<char>(data.size() >> 8)};
    reply += data;
    (void)::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   fromLength);
  }
}

}  // namespace korvel::testing
