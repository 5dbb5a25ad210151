#pragma once
// A stand-in for a SQL Server on 127.0.0.1 that the real FreeTDS ODBC driver logs in to and
// talks TDS 7.4 with: the pre-login with or without encryption (TLS inside TDS packets, with a
// certificate of its own that nobody trusts), the login, SQL batches, RPC calls (sp_executesql
// with its typed parameters), transaction requests and attentions. It answers each statement
// from a script (row counts, errors and messages, result sets; or it stalls, or cuts the
// connection) and records every request as it arrived. It runs no T-SQL: what a statement
// means on a real server is for the tests to know from the server's documentation.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/tds/script.hpp"
#include "support/tds/session.hpp"

namespace korvel::testing {

class TdsListener final : private tds::SessionHost {
 public:
  using Server = tds::EncryptionOffer;
  using Seen = tds::EncryptionSeen;

  // Listens on 127.0.0.1, or on another loopback `address`.
  TdsListener(std::string certFile, std::string keyFile, Server server = Server::LikeSqlServer,
              const std::string& address = "127.0.0.1");
  ~TdsListener() override;
  TdsListener(const TdsListener&) = delete;
  TdsListener& operator=(const TdsListener&) = delete;

  int Port() const { return port_; }
  Seen Observed() const;

  // --- The script. A statement is a batch's text or the statement of an sp_executesql call.
  // Statements exactly equal to `statement` get `reply`: the first `times` of them, or all
  // when `times` is 0. Later rules for the same text go first.
  void Answer(std::string statement, tds::Reply reply, int times = 0);
  // A rule asked before the texts, newest first; it answers or lets the next rule answer.
  void Respond(tds::Responder responder);
  // What a statement no rule answers gets; DONE without a count unless set.
  void SetDefault(tds::Reply reply);
  // Logins are refused with this message (SQL Server's 18456 for a wrong password).
  void RefuseLogins(tds::Message message);
  // The next `times` transaction requests of `kind` (Commit or Rollback) fail with `message`,
  // the session's transaction left as it was.
  void RefuseTransactions(tds::Request::Kind kind, tds::Message message, int times = 1);
  // Statements stalled by Reply::Stall answer now (their outcomes, or plain DONE).
  void ReleaseStalls();

  // --- What arrived.
  std::vector<tds::Request> Requests() const;
  // Batches and RPC calls only, in the order they arrived.
  std::vector<tds::Request> Statements() const;
  std::vector<tds::Login> Logins() const;
  // Messages the stand-in could not read (empty when all went as TDS says).
  std::vector<std::string> Problems() const;
  size_t BytesReceived() const;
  size_t BytesSent() const;
  // Waits until a request for which `match` holds has arrived; false after `timeout`.
  bool WaitFor(const std::function<bool(const tds::Request&)>& match,
               std::chrono::milliseconds timeout);
  void ClearRequests();

 private:
  void AcceptLoop();

  // SessionHost
  const std::atomic<bool>& Stopping() const override { return stopping_; }
  Server Offer() const override { return server_; }
  const std::string& CertFile() const override { return certFile_; }
  const std::string& KeyFile() const override { return keyFile_; }
  void NoteEncryption(const std::function<void(Seen&)>& change) override;
  int LoggedIn(const tds::Login& login, std::optional<tds::Message>& refusal) override;
  tds::Reply Decide(const tds::Request& request) override;
  std::optional<tds::Message> Refusal(const tds::Request& request) override;
  void Record(const tds::Request& request) override;
  void CountSent(size_t bytes) override;
  void Problem(const std::string& what) override;
  uint64_t Releases() const override { return releases_; }

  struct TextRule {
    std::string statement;
    tds::Reply reply;
    int left;  // -1: always
  };

  std::string certFile_, keyFile_;
  Server server_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> releases_{0};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  Seen seen_;
  std::vector<TextRule> texts_;
  std::vector<tds::Responder> responders_;
  tds::Reply default_ = tds::Reply::Done();
  std::optional<tds::Message> refusal_;
  struct TransactionRefusal {
    tds::Request::Kind kind;
    tds::Message message;
    int left;
  };
  std::vector<TransactionRefusal> transactionRefusals_;
  std::vector<tds::Request> requests_;
  std::vector<tds::Login> logins_;
  std::vector<std::string> problems_;
  size_t received_ = 0;
  size_t sent_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
};

}  // namespace korvel::testing
