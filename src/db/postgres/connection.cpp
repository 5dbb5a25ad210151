#include "db/postgres/connection.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "core/duration.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/socket.hpp"

namespace korvel::db::postgres {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string Trimmed(const char* message) {
  return std::string(TrimSpace(message != nullptr ? message : ""));
}

// The first line of a libpq message ("server closed the connection unexpectedly" without its
// indented explanation).
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The operating system's dead-peer detection on the client's side: an idle connection is
// probed after 30 s and given up after three unanswered probes 10 s apart, and data the peer
// does not acknowledge within 60 s ends the connection. Set on the socket by the platform layer
// rather than through libpq, which on Windows sets neither the probe count nor the last limit.
constexpr platform::KeepAlive kKeepAlive{.idle = std::chrono::seconds(30),
                                         .interval = std::chrono::seconds(10),
                                         .probes = 3,
                                         .unacknowledged = std::chrono::seconds(60)};

}  // namespace

std::string ServerMessage(const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) return Trimmed(PQresultErrorMessage(res));
  std::string out = std::string(severity != nullptr ? severity : "ERROR") + ":  " + primary;
  if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL))
    out += "\nDETAIL:  " + std::string(detail);
  if (const char* hint = PQresultErrorField(res, PG_DIAG_MESSAGE_HINT))
    out += "\nHINT:  " + std::string(hint);
  return out;
}

Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

Status Connection::Usable() const {
  if (lost_) return Fail(*lost_);
  return {};
}

Status Connection::Connect(const Deadline& deadline) {
  if (lost_) return Fail(*lost_);
  if (conn_ != nullptr) return {};
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(deadline.at - SteadyClock::now()).count();
  const std::string timeout =
      std::to_string(std::clamp<long long>(left, 1, settings_.connectTimeoutSeconds));
  const std::string port = std::to_string(settings_.port);
  const char* keys[] = {"host",
                        "port",
                        "dbname",
                        "user",
                        "password",
                        "sslmode",
                        "connect_timeout",
                        "application_name",
                        "client_encoding",
                        nullptr};
  const char* values[] = {settings_.host.c_str(),
                          port.c_str(),
                          settings_.database.c_str(),
                          settings_.user.c_str(),
                          settings_.password.c_str(),
                          settings_.sslmode.c_str(),
                          timeout.c_str(),
                          "korvel-cli",
                          "UTF8",
                          nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (conn == nullptr) return Fail("could not allocate a PostgreSQL connection");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = Trimmed(PQerrorMessage(conn));
    if (PQconnectionNeedsPassword(conn) && !settings_.passwordNote.empty())
      message += "; " + settings_.passwordNote;
    PQfinish(conn);
    return Fail(message);
  }
  // Every later wait is a poll of our own, bounded by a deadline.
  if (PQsetnonblocking(conn, 1) != 0) {
    const std::string message = Trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return Fail(message);
  }
  // Only helps, so a system that refuses an option is no reason to give up the connection.
  if (auto st = platform::KeepSocketAlive(PQsocket(conn), kKeepAlive); !st)
    Log().Debug("PostgreSQL connection without some keep-alive options",
                {{"error", st.error().message()}});
  // Server notices ("relation already exists, skipping") go to the debug log, not stderr; a
  // warning is also kept, as it may be the server's last word before it goes.
  PQsetNoticeReceiver(
      conn,
      [](void* self, const PGresult* res) {
        // A warning is meant for the user; notices are only the server thinking aloud.
        const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
        const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        if (severity != nullptr && primary != nullptr && std::string_view(severity) == "WARNING") {
          Log().Warn(primary);
        } else {
          Log().Debug("PostgreSQL notice", {{"notice", ServerMessage(res)}});
        }
        static_cast<Connection*>(self)->KeepLastWords(res);
      },
      this);
  conn_ = conn;
  if (auto st = FitSession(deadline); !st) {
    PQfinish(conn_);
    conn_ = nullptr;
    return st;
  }
  return {};
}

// The role's own settings must not end the program's work early: a statement_timeout or
// lock_timeout shorter than a batch's publishing would fail every pull, and an
// idle_session_timeout would end the session that holds the sync lock while the pull's answer
// downloads. The program's deadlines bound every statement and wait instead.
Status Connection::FitSession(const Deadline& deadline) {
  const bool version14 = PQserverVersion(conn_) >= 140000;
  std::string timeouts =
      "SET statement_timeout = 0; SET lock_timeout = 0; SET idle_in_transaction_session_timeout = "
      "0;";
  if (version14) timeouts += " SET idle_session_timeout = 0;";
  if (auto st = Send(timeouts, {}, deadline); !st) return st;
  for (;;) {
    auto next = NextResult(deadline);
    if (!next) {
      return Wrapf(
          "could not set the session's statement_timeout, lock_timeout, "
          "idle_in_transaction_session_timeout and idle_session_timeout to 0 (korvel-cli keeps "
          "its own deadlines, and shorter settings of the role would end its work early): ",
          next.error());
    }
    if (next->res == nullptr) break;
  }
  // A client that is killed or cut off must not leave its session (and the sync lock it holds)
  // behind: the server checks the connection while a statement runs and probes an idle one.
  // These only help, so a server that refuses them is not an error.
  std::string probes =
      "SET tcp_keepalives_idle = 60; SET tcp_keepalives_interval = 10; SET tcp_keepalives_count "
      "= 6;";
  if (version14) probes += " SET client_connection_check_interval = 5000;";
  if (auto st = Send(probes, {}, deadline); !st) return st;
  for (;;) {
    auto next = NextResult(deadline);
    if (!next) {
      if (lost_) return Fail(next.error());
      Log().Debug("PostgreSQL keepalive settings refused", {{"error", next.error().message()}});
      break;
    }
    if (next->res == nullptr) break;
  }
  return {};
}

Status Connection::Send(std::string_view sql, const std::vector<Value>& params,
                        const Deadline& deadline, bool singleRow) {
  if (lost_) return Fail(*lost_);
  if (conn_ == nullptr) return Fail("not connected to the database");
  cancelled_ = false;
  lastWords_.clear();
  const std::string text(sql);
  int sent = 0;
  if (params.empty()) {
    sent = PQsendQuery(conn_, text.c_str());
  } else {
    std::vector<std::string> storage(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& p = params[i];
      if (const auto* s = std::get_if<std::string>(&p)) {
        values[i] = s->c_str();
      } else if (const auto* r = std::get_if<TextRef>(&p)) {
        storage[i] = std::string(r->text);  // libpq reads text parameters up to their NUL
        values[i] = storage[i].c_str();
      } else if (const auto* n = std::get_if<int64_t>(&p)) {
        storage[i] = std::to_string(*n);
        values[i] = storage[i].c_str();
      } else if (const auto* b = std::get_if<bool>(&p)) {
        values[i] = *b ? "true" : "false";
      }
    }
    sent = PQsendQueryParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  }
  if (sent != 1) return Fail(Refused());
  if (singleRow) PQsetSingleRowMode(conn_);  // before anything of the answer is read
  return Flush(deadline);
}

Result<ResultPtr> Connection::NextResult(const Deadline& deadline) {
  auto result = Receive(deadline);
  if (!result || result->res == nullptr) return result;
  const ExecStatusType status = PQresultStatus(result->res);
  if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
    Error error(ServerMessage(result->res));
    KeepLastWords(result->res);
    Drain(deadline);
    if (lost_) return Fail(*lost_);  // the session ended with this error (FATAL, a crash)
    if (cancelled_) return Fail(DeadlineError(deadline, error));
    return Fail(error);
  }
  return result;
}

void Connection::Drain(const Deadline& deadline) {
  for (;;) {
    auto next = Receive(deadline);
    if (!next || next->res == nullptr) return;
  }
}

Result<ResultPtr> Connection::Receive(const Deadline& deadline) {
  if (lost_) return Fail(*lost_);
  if (conn_ == nullptr) return Fail("not connected to the database");
  // Input is read only while no whole result is buffered: reading on every row of a large
  // answer moves libpq's whole unread buffer each time, which grows with the answer.
  while (PQisBusy(conn_)) {
    if (auto st = Wait(platform::SocketWait::kRead, deadline); !st) return Fail(st.error());
    if (PQconsumeInput(conn_) != 1) return Fail(Lost());
  }
  ResultPtr result(PQgetResult(conn_));  // not busy: this does not wait
  if (PQstatus(conn_) == CONNECTION_BAD) {
    if (result.res != nullptr) KeepLastWords(result.res);
    return Fail(Lost());
  }
  return result;
}

Status Connection::PutCopyData(std::string_view data, const Deadline& deadline) {
  if (lost_) return Fail(*lost_);
  for (;;) {
    const int put = PQputCopyData(conn_, data.data(), static_cast<int>(data.size()));
    if (put == 1) break;
    if (put < 0) return Fail(Refused());
    if (auto st = Wait(platform::SocketWait::kWrite, deadline); !st) return st;
  }
  // Sent before more is queued: libpq's buffer would otherwise grow without bound while the
  // network holds still.
  return Flush(deadline);
}

Status Connection::PutCopyEnd(const char* failure, const Deadline& deadline) {
  if (lost_) return Fail(*lost_);
  for (;;) {
    const int put = PQputCopyEnd(conn_, failure);
    if (put == 1) break;
    if (put < 0) return Fail(Refused());
    if (auto st = Wait(platform::SocketWait::kWrite, deadline); !st) return st;
  }
  return Flush(deadline);
}

Status Connection::Flush(const Deadline& deadline) {
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) return {};
    if (flushed < 0) return Fail(Lost());
    // What the server sends meanwhile is read, so neither side waits on a full buffer.
    if (auto st = Wait(platform::SocketWait::kReadOrWrite, deadline); !st) return st;
    if (PQconsumeInput(conn_) != 1) return Fail(Lost());
  }
}

Status Connection::Wait(platform::SocketWait want, const Deadline& deadline) {
  // Past the deadline a connection whose bytes still move is not silent (COPY data still
  // draining up a slow link from the system's buffers): it is cancelled once it has been still
  // for a moment (a second, or the grace when that is shorter) since the deadline passed.
  const auto stillFor =
      std::min<SteadyClock::duration>(settings_.cancelGrace, std::chrono::seconds(1));
  std::optional<uint64_t> moved;
  SteadyClock::time_point movedAt;
  for (;;) {
    const auto now = SteadyClock::now();
    if (!cancelled_ && now >= deadline.at) {
      const uint64_t nowMoved = platform::SocketBytesMoved(PQsocket(conn_)).value_or(0);
      if (nowMoved != moved) {
        moved = nowMoved;
        movedAt = now;
      }
      if (now - movedAt >= stillFor) Cancel();
    }
    if (cancelled_ && now >= cancelledAt_ + settings_.cancelGrace) {
      return Fail(Lose(ConnectionLostError(
          "the database stopped answering: nothing came back within " +
          FormatDuration(settings_.cancelGrace) +
          " of cancelling the statement whose deadline of " + FormatDuration(deadline.budget) +
          " passed, so the connection was closed")));
    }
    auto until = cancelled_ ? cancelledAt_ + settings_.cancelGrace : deadline.at;
    if (!cancelled_ && now >= deadline.at) until = now + std::chrono::milliseconds(100);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    auto ready = platform::WaitForSocket(
        PQsocket(conn_), want, std::chrono::milliseconds(std::clamp<int64_t>(wait, 1, 60000)));
    if (!ready) {
      return Fail(Lose(ConnectionLostError("the connection to the database was lost: " +
                                           ready.error().message())));
    }
    if (*ready) return {};
  }
}

// The statement in progress is cancelled; a text of several statements may report the
// cancellation on a later result than the one being waited for, so it stays known until the
// next statement is sent. The cancel request travels on a connection of its own, which a
// silent network holds as long as this one, so it is sent from a thread that is never waited
// for: the grace after it is kept by this connection's own wait.
void Connection::Cancel() {
  cancelled_ = true;
  cancelledAt_ = SteadyClock::now();
  PGcancel* cancel = PQgetCancel(conn_);
  if (cancel == nullptr) return;
  std::thread([cancel] {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  }).detach();
}

Error Connection::Lose(Error cause) {
  if (conn_ != nullptr) {
    // Nothing more is sent: libpq's goodbye would wait on the same silence.
    platform::ShutDownSocket(PQsocket(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
  }
  lost_ = cause;
  return cause;
}

Error Connection::Refused() {
  if (PQstatus(conn_) == CONNECTION_BAD) return Lost();
  return Error(Trimmed(PQerrorMessage(conn_)));
}

void Connection::KeepLastWords(const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) return;
  const std::string_view s(severity);
  if (s == "WARNING" || s == "FATAL" || s == "PANIC") lastWords_ = ServerMessage(res);
}

Error Connection::Lost() {
  // What arrived before the connection went is read: a FATAL error ("terminating connection due
  // to administrator command") or a warning ("terminating connection because of crash of another
  // server process", as when another session's disk write failed) says why.
  for (int i = 0; i < 8; ++i) {
    ResultPtr result(PQgetResult(conn_));
    if (result.res == nullptr) break;
    KeepLastWords(result.res);
  }
  const std::string said = lastWords_;
  const std::string libpq = FirstLine(Trimmed(PQerrorMessage(conn_)));
  std::string message = "the connection to the database was lost";
  if (!libpq.empty() && said.find(libpq) == std::string::npos) message += " (" + libpq + ")";
  if (!said.empty()) message += "; before it went, the server said: " + said;
  return Lose(ConnectionLostError(message));
}

}  // namespace korvel::db::postgres
