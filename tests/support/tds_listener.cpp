#include "support/tds_listener.hpp"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace korvel::testing {
namespace {

constexpr uint8_t kPreLogin = 0x12;
constexpr uint8_t kLogin7 = 0x10;
constexpr uint8_t kReply = 0x04;
constexpr uint8_t kEncryptOff = 0, kEncryptOn = 1, kEncryptNotSupported = 2;

bool ReadFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0) return false;
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool ReadPacket(int fd, uint8_t& type, std::string& body) {
  uint8_t header[8];
  if (!ReadFull(fd, header, sizeof header)) return false;
  type = header[0];
  const size_t length = (size_t{header[2]} << 8) | header[3];
  if (length < 8) return false;
  body.resize(length - 8);
  return ReadFull(fd, body.data(), body.size());
}

void SendPacket(int fd, uint8_t type, const std::string& body) {
  const size_t length = body.size() + 8;
  std::string packet = {static_cast<char>(type),
                        1,
                        static_cast<char>(length >> 8),
                        static_cast<char>(length & 0xFF),
                        0,
                        0,
                        1,
                        0};
  packet += body;
  (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

}  // namespace

TdsListener::TdsListener(std::string certFile, std::string keyFile, Server server)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)), server_(server) {
  listenFd_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Serve(); });
}

TdsListener::~TdsListener() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  thread_.join();
}

TdsListener::Seen TdsListener::Observed() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void TdsListener::Serve() {
  while (!stopping_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    Handle(fd);  // one connection at a time, as a login test makes them
    ::close(fd);
  }
}

void TdsListener::Handle(int fd) {
  uint8_t type = 0;
  std::string body;
  // The reachability probe connects and leaves without a word.
  if (!ReadPacket(fd, type, body)) return;
  auto record = [&](auto&& change) {
    std::lock_guard lock(mutex_);
    change(seen_);
  };
  if (type == kLogin7) {
    record([](Seen& s) { s.loginInClear = true; });
    return;
  }
  if (type != kPreLogin) return;
  int client = -1;
  for (size_t i = 0; i + 4 < body.size() && static_cast<uint8_t>(body[i]) != 0xFF; i += 5) {
    const size_t offset =
        (size_t{static_cast<uint8_t>(body[i + 1])} << 8) | static_cast<uint8_t>(body[i + 2]);
    if (body[i] == 1 && offset < body.size()) client = static_cast<uint8_t>(body[offset]);
  }
  record([client](Seen& s) { s.clientEncryption = client; });

  // As SQL Server answers: "not supported" to a client that supports none, else what it asked.
  uint8_t answer = client == kEncryptNotSupported ? kEncryptNotSupported
                   : client == kEncryptOff        ? kEncryptOff
                                                  : kEncryptOn;
  if (server_ == Server::NoEncryption) answer = kEncryptNotSupported;
  std::string reply = {0,
                       0,
                       11,
                       0,
                       6,
                       1,
                       0,
                       17,
                       0,
                       1,
                       static_cast<char>(0xFF),
                       15,
                       0,
                       7,
                       static_cast<char>(0xD0),
                       0,
                       0,
                       static_cast<char>(answer)};
  SendPacket(fd, kReply, reply);

  if (answer == kEncryptNotSupported) {
    if (ReadPacket(fd, type, body)) {
      record([type](Seen& s) { s.loginInClear = s.loginInClear || type == kLogin7; });
    }
    return;
  }

  // The handshake travels inside pre-login packets; SQL Server speaks TLS 1.2 there.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_use_certificate_file(ctx, certFile_.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, keyFile_.c_str(), SSL_FILETYPE_PEM);
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  bool done = false;
  while (!done) {
    if (!ReadPacket(fd, type, body)) break;  // the client gave up: certificate refused
    BIO_write(in, body.data(), static_cast<int>(body.size()));
    const int r = SSL_do_handshake(ssl);
    std::string pending;
    char buf[16384];
    for (int n; (n = BIO_read(out, buf, sizeof buf)) > 0;)
      pending.append(buf, static_cast<size_t>(n));
    if (!pending.empty()) SendPacket(fd, kPreLogin, pending);
    if (r == 1) {
      done = true;
    } else if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) {
      break;
    }
  }
  record([done](Seen& s) { s.handshakeDone = done; });
  if (done) {
    // From here TLS records come straight over TCP, the login packet inside them.
    std::string plain;
    char buf[16384];
    while (plain.empty()) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 10000) <= 0) break;
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      BIO_write(in, buf, static_cast<int>(r));
      for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
        plain.append(buf, static_cast<size_t>(n));
    }
    const bool login = !plain.empty() && static_cast<uint8_t>(plain[0]) == kLogin7;
    record([login](Seen& s) { s.loginUnderTls = s.loginUnderTls || login; });
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

}  // namespace korvel::testing
