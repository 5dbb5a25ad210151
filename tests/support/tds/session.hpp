#pragma once
// One connection to the TDS stand-in, from the pre-login to the end: the encryption it agrees
// to, the login, then every request answered as the script says and recorded as it arrived.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/tds/requests.hpp"
#include "support/tds/script.hpp"

namespace korvel::testing::tds {

// What the connections saw of encryption, for the tests of the login's protection.
struct EncryptionSeen {
  int clientEncryption = -1;   // the client's pre-login encryption option
  bool handshakeDone = false;  // the client accepted our certificate
  bool loginUnderTls = false;  // a login packet arrived encrypted
  bool loginInClear = false;   // a login packet arrived as plain TDS
};

// What the stand-in says about encryption in its pre-login answer.
enum class EncryptionOffer {
  LikeSqlServer,  // encrypts what the client asks: login only, or everything
  NoEncryption,   // "not supported": whatever sits in the middle may say so
};

// The server a session belongs to.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual const std::atomic<bool>& Stopping() const = 0;
  virtual EncryptionOffer Offer() const = 0;
  virtual const std::string& CertFile() const = 0;
  virtual const std::string& KeyFile() const = 0;
  virtual void NoteEncryption(const std::function<void(EncryptionSeen&)>& change) = 0;
  // A login arrived: its connection number, or the message that refuses it.
  virtual int LoggedIn(const Login& login, std::optional<Message>& refusal) = 0;
  // How a statement is answered; recorded first.
  virtual Reply Decide(const Request& request) = 0;
  // The error a transaction request gets instead of its outcome, if any.
  virtual std::optional<Message> Refusal(const Request& request) = 0;
  virtual void Record(const Request& request) = 0;
  virtual void CountSent(size_t bytes) = 0;
  // A message the stand-in could not read: the connection ends, and the test can say why.
  virtual void Problem(const std::string& what) = 0;
  // Grows each time the test lets stalled statements go on.
  virtual uint64_t Releases() const = 0;
};

// Serves the connection until the client leaves or the stand-in stops; closes `fd`.
void Serve(int fd, SessionHost& host);

}  // namespace korvel::testing::tds
