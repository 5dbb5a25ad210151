#pragma once
// A stand-in for a SQL Server on 127.0.0.1 that goes as far as the login: it answers the
// pre-login like a server with a certificate, runs the TLS handshake inside TDS packets with a
// certificate of its own (trusted by nobody), and records whether a login packet arrived, in
// clear or under TLS. Tests use it to prove that no password leaves without the checks asked for.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace korvel::testing {

class TdsListener {
 public:
  // What the server says about encryption in its pre-login answer.
  enum class Server {
    LikeSqlServer,  // encrypts what the client asks: login only, or everything
    NoEncryption,   // "not supported": whatever sits in the middle may say so
  };
  TdsListener(std::string certFile, std::string keyFile, Server server = Server::LikeSqlServer);
  ~TdsListener();
  TdsListener(const TdsListener&) = delete;
  TdsListener& operator=(const TdsListener&) = delete;

  int Port() const { return port_; }

  struct Seen {
    int clientEncryption = -1;   // the client's pre-login encryption option
    bool handshakeDone = false;  // the client accepted our certificate
    bool loginUnderTls = false;  // a login packet arrived encrypted
    bool loginInClear = false;   // a login packet arrived as plain TDS
  };
  Seen Observed() const;

 private:
  void Serve();
  void Handle(int fd);

  std::string certFile_, keyFile_;
  Server server_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  Seen seen_;
  std::thread thread_;
};

}  // namespace korvel::testing
