#pragma once
// One client connection of the TDS stand-in: TDS packets over the socket, in clear or inside
// TLS. The TLS handshake itself travels inside pre-login packets, as SQL Server's does.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::testing::tds {

class Channel {
 public:
  Channel(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Reads one message (its packets up to the last). `wireBytes` gets its size on the wire with
  // the packet headers. False when the client left or the stand-in stops.
  bool ReadMessage(uint8_t& type, std::string& body, size_t& wireBytes);
  void SendMessage(uint8_t type, std::string_view body);
  // Whether a message has started to arrive, within `milliseconds`.
  bool Waiting(int milliseconds);

  // The TLS handshake inside pre-login packets, with the stand-in's certificate. False when
  // the client gave up (it refused the certificate).
  bool Handshake(const std::string& certFile, const std::string& keyFile);
  // After the handshake: everything travels under TLS; or only the next message (the login)
  // does and the connection goes on in clear.
  void EncryptOnlyNextMessage() { loginOnly_ = true; }
  bool Encrypted() const { return tls_; }

  void SetPacketSize(size_t size) { packetSize_ = size; }
  void Close();

 private:
  bool Fill(size_t n);
  // Raw bytes from the socket, waiting at most `milliseconds` for the first (-1: until the
  // client sends or the stand-in stops). Empty when nothing came.
  std::string Receive(int milliseconds);
  void SendRaw(std::string_view bytes);
  bool ReadPacket(uint8_t& type, uint8_t& status, std::string& body);

  int fd_;
  const std::atomic<bool>& stopping_;
  size_t packetSize_ = 4096;
  std::string buffer_;  // received plain bytes not read yet
  size_t at_ = 0;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // TLS records from the client
  BIO* out_ = nullptr;  // TLS records for the client
  bool tls_ = false;
  bool loginOnly_ = false;
  bool closed_ = false;  // the client left
};

}  // namespace korvel::testing::tds
