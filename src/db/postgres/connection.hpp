#pragma once
// One libpq connection that never waits past a deadline, whatever the network does: the socket
// is non-blocking, every wait is a poll bounded by the deadline, a statement still running at
// the deadline is cancelled, and a server that does not answer within a short grace after the
// cancel is given up with its connection. A connection once made is never replaced: the
// session's sync lock and temporary tables live in it, so once it is lost every later call
// fails and says so.

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/postgres/postgres.hpp"
#include "platform/socket.hpp"

namespace korvel::db::postgres {

// A result freed when it goes out of scope.
struct ResultPtr {
  explicit ResultPtr(PGresult* r = nullptr) : res(r) {}
  ResultPtr(ResultPtr&& o) noexcept : res(std::exchange(o.res, nullptr)) {}
  ResultPtr& operator=(ResultPtr&& o) noexcept {
    if (this != &o) {
      PQclear(res);
      res = std::exchange(o.res, nullptr);
    }
    return *this;
  }
  ~ResultPtr() { PQclear(res); }
  PGresult* res;
};

// The server's error as psql shows it, without the CONTEXT lines (a function's line number or
// the COPY row tell the user nothing they can act on).
std::string ServerMessage(const PGresult* res);

class Connection {
 public:
  explicit Connection(ConnectionSettings settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects on first use and fits the session's timeouts to the program's own deadlines.
  Status Connect(const Deadline& deadline);
  // Fails when the connection was made once and is gone.
  Status Usable() const;

  // Sends a statement: with parameters through the extended protocol, without them as a simple
  // query (which may hold several statements). With `singleRow` its rows arrive one at a time.
  Status Send(std::string_view sql, const std::vector<Value>& params, const Deadline& deadline,
              bool singleRow = false);
  // The next result of the running statement, or a null result once it is complete. A server
  // error is returned as the error; one that came after the deadline's cancel names the deadline.
  Result<ResultPtr> NextResult(const Deadline& deadline);
  // Reads whatever is left of the running statement's results, within the deadline.
  void Drain(const Deadline& deadline);

  // COPY FROM STDIN: data and its end, sent within the deadline.
  Status PutCopyData(std::string_view data, const Deadline& deadline);
  Status PutCopyEnd(const char* failure, const Deadline& deadline);

  PGconn* conn() { return conn_; }

 private:
  Status FitSession(const Deadline& deadline);
  Result<ResultPtr> Receive(const Deadline& deadline);
  Status Flush(const Deadline& deadline);
  Status Wait(platform::SocketWait want, const Deadline& deadline);
  void Cancel();
  // Closes the connection for good; every later call fails with `cause`.
  Error Lose(Error cause);
  // The loss of the connection as libpq saw it, with the server's last words when it had any.
  Error Lost();
  // The error of a libpq call that refused: the lost connection, or libpq's own message.
  Error Refused();
  // Keeps a warning, FATAL or PANIC message: it may be the server's last word before it goes.
  void KeepLastWords(const PGresult* res);

  ConnectionSettings settings_;
  PGconn* conn_ = nullptr;
  std::optional<Error> lost_;
  bool cancelled_ = false;
  std::chrono::steady_clock::time_point cancelledAt_;
  // The last warning, FATAL or PANIC message of the running statement.
  std::string lastWords_;
};

}  // namespace korvel::db::postgres
