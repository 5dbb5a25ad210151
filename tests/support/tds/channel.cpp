/*
 * Carries TDS messages over one accepted TCP socket, with optional TLS run through OpenSSL memory
 * BIOs. `Handshake` runs TLS inside packets of type kPreLogin, read and written in clear; after
 * it, TLS records travel directly over TCP. `Fill` keeps plaintext in `buffer_`, read from offset
 * `at_`, fetching and decrypting more bytes as needed. `ReadPacket` cuts one packet off by its
 * header and `ReadMessage` joins packets until the last-packet bit. `SendMessage` splits a body
 * into packets of at most `packetSize_` bytes and sends them through `SendRaw`.
 */
#include "support/tds/channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/tds/wire.hpp"

namespace korvel::testing::tds {
namespace {

// The status bit that marks the last packet of a message.
constexpr uint8_t kLastPacket = 0x01;

}  // namespace

Channel::~Channel() {
  Close();
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees the BIOs too
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

void Channel::Close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

// Polls in 100 ms steps so `stopping_` is seen; a negative `milliseconds` waits with no limit. For
// 250 ms the waits are 100, 100, then 50, then it gives up. Returns empty on timeout, or on end of
// stream or error, which also set `closed_`.
std::string Channel::Receive(int milliseconds) {
  const int step = 100;
  for (int waited = 0; fd_ >= 0 && !stopping_; waited += step) {
    pollfd pfd{fd_, POLLIN, 0};
    const int wait = milliseconds < 0 ? step : std::min(step, milliseconds - waited);
    if (milliseconds >= 0 && wait <= 0) break;
    const int ready = ::poll(&pfd, 1, wait);
    if (ready == 0) continue;
    char buf[65536];
    const ssize_t got = ready < 0 ? -1 : ::recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) {
      closed_ = true;
      break;
    }
    return std::string(buf, static_cast<size_t>(got));
  }
  return {};
}

// In TLS mode, already-received records are decrypted first; new bytes are read from the socket
// only when OpenSSL asks for more input.
bool Channel::Fill(size_t n) {
  while (buffer_.size() - at_ < n) {
    if (tls_) {
      char buf[16384];
      const int r = SSL_read(ssl_, buf, sizeof buf);
      if (r > 0) {
        buffer_.append(buf, static_cast<size_t>(r));
        continue;
      }
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
    }
    const std::string raw = Receive(-1);
    if (raw.empty()) return false;
    if (tls_) {
      BIO_write(in_, raw.data(), static_cast<int>(raw.size()));
    } else {
      buffer_ += raw;
    }
  }
  return true;
}

bool Channel::Waiting(int milliseconds) {
  // Plaintext already buffered or decrypted counts as waiting, with no socket read needed.
  if (buffer_.size() > at_ || (tls_ && SSL_pending(ssl_) > 0)) return true;
  const std::string raw = Receive(milliseconds);
  if (raw.empty()) return closed_ || stopping_;  // the read that follows finds the end
  if (tls_) {
    BIO_write(in_, raw.data(), static_cast<int>(raw.size()));
  } else {
    buffer_ += raw;
  }
  return true;
}

bool Channel::ReadPacket(uint8_t& type, uint8_t& status, std::string& body) {
  if (!Fill(8)) return false;
  const std::string_view header(buffer_.data() + at_, 8);
  type = static_cast<uint8_t>(header[0]);
  status = static_cast<uint8_t>(header[1]);
  // The length is big-endian and includes the 8-byte header: bytes 0x00 0x20 give 32, so 24 bytes
  // of body.
  const size_t length =
      (size_t{static_cast<uint8_t>(header[2])} << 8) | static_cast<uint8_t>(header[3]);
  // A length below 8 cannot even cover its own header.
  if (length < 8) return false;
  if (!Fill(length)) return false;
  body.append(buffer_, at_ + 8, length - 8);
  at_ += length;
  // A fully consumed buffer is reset; otherwise the consumed front is erased only past 1 MiB, to
  // limit copying.
  if (at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  } else if (at_ > (1u << 20)) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  return true;
}

bool Channel::ReadMessage(uint8_t& type, std::string& body, size_t& wireBytes) {
  body.clear();
  wireBytes = 0;
  for (;;) {
    uint8_t status = 0;
    const size_t before = body.size();
    if (!ReadPacket(type, status, body)) return false;
    // Counts the body bytes this packet added plus its 8-byte header.
    wireBytes += body.size() - before + 8;
    if ((status & kLastPacket) != 0) break;
  }
  if (loginOnly_ && tls_) {
    // Only the login travels encrypted; the rest of the session is in clear.
    tls_ = false;
    loginOnly_ = false;
  }
  return true;
}

void Channel::SendRaw(std::string_view bytes) {
  if (tls_) {
    // SSL_write puts records into `out_`, and the loop below drains them for sending.
    SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    std::string records;
    char buf[16384];
    for (int n; (n = BIO_read(out_, buf, sizeof buf)) > 0;)
      records.append(buf, static_cast<size_t>(n));
    bytes = records;
    while (!bytes.empty() && fd_ >= 0) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return;
  }
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

void Channel::SendMessage(uint8_t type, std::string_view body) {
  // Each packet carries at most `packetSize_` minus its 8-byte header of body.
  const size_t room = packetSize_ - 8;
  uint8_t id = 1;
  std::string out;
  do {
    const std::string_view part = body.substr(0, room);
    body.remove_prefix(part.size());
    const size_t length = part.size() + 8;
    out += static_cast<char>(type);
    // Only the final part gets the last-packet bit; an empty body still goes out as one
    // header-only packet.
    out += static_cast<char>(body.empty() ? kLastPacket : 0);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += std::string("\0\0", 2);
    // Packet ids count from 1 within each message.
    out += static_cast<char>(id++);
    out += '\0';
    out += part;
  } while (!body.empty());
  SendRaw(out);
}

bool Channel::Handshake(const std::string& certFile, const std::string& keyFile) {
  // SQL Server speaks TLS 1.2 inside its pre-login packets.
  ctx_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_use_certificate_file(ctx_, certFile.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM);
  ssl_ = SSL_new(ctx_);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
  for (;;) {
    uint8_t type = 0, status = 0;
    std::string body;
    // During the handshake, TLS bytes arrive as the bodies of clear TDS packets.
    if (!ReadPacket(type, status, body)) return false;  // the client gave up
    BIO_write(in_, body.data(), static_cast<int>(body.size()));
    const int r = SSL_do_handshake(ssl_);
    std::string pending;
    char buf[16384];
    for (int n; (n = BIO_read(out_, buf, sizeof buf)) > 0;)
      pending.append(buf, static_cast<size_t>(n));
    // OpenSSL's replies go back wrapped in the same packet type.
    if (!pending.empty()) SendMessage(kPreLogin, pending);
    if (r == 1) break;
    // Anything but a need for more input ends the handshake as failed.
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
  }
  // From here TLS records come straight over TCP, the TDS packets inside them.
  tls_ = true;
  return true;
}

}  // namespace korvel::testing::tds
