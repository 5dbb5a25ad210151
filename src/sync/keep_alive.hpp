#pragma once
// The sync lock lives in its database session, which says nothing while the pull's answer
// downloads. Azure SQL's gateway, NAT devices and firewalls close a connection idle for about
// half an hour, and a first pull of a large data set can download for longer: the lock and the
// session's work would go with it. A cheap statement (the handle's ping) now and then keeps the
// session in use.

#include <chrono>

#include "core/error.hpp"
#include "db/database.hpp"

namespace korvel::sync {

// The setting that says how often, as a duration ("1m" when unset or empty).
inline constexpr const char* kKeepAliveSetting = "KORVEL_CLI_DB_KEEPALIVE";

// How often the session is kept in use; a setting that is no positive duration is an error
// naming it.
Result<std::chrono::nanoseconds> KeepAliveInterval();

class SessionKeepAlive {
 public:
  // `timeout` bounds each statement.
  SessionKeepAlive(db::Database& db, std::chrono::nanoseconds every,
                   std::chrono::nanoseconds timeout);

  // Called as the download moves; runs the statement once `every` has passed since the last.
  void Tick();

 private:
  db::Database& db_;
  std::chrono::nanoseconds every_;
  std::chrono::nanoseconds timeout_;
  std::chrono::steady_clock::time_point last_;
  bool failed_ = false;
};

}  // namespace korvel::sync
