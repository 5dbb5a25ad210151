// The PostgreSQL backend when the network or the server's session fails under it: through a
// proxy the test holds still, a deadline holds however silent the link; a session the server
// ends is never replaced by a new one; the server's last words are shown; and a COMMIT whose
// answer is lost says that its outcome is unknown.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "db/database.hpp"
#include "db/postgres/postgres.hpp"
#include "platform/socket.hpp"
#include "support/postgres_fixture.hpp"
#include "support/tcp_proxy.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kGrace = 300ms;

class PostgresNetwork : public PostgresTest {
 protected:
  // A handle whose connection passes through `proxy`.
  std::unique_ptr<db::Database> Through(const TcpProxy& proxy) const {
    auto settings = Settings();
    settings.port = proxy.Port();
    settings.cancelGrace = kGrace;
    return db::postgres::Open(settings);
  }

  // The server process of a handle's session.
  static int BackendOf(db::Database& db) {
    auto rows = db.QueryAll(db::DeadlineIn(10s), "SELECT pg_backend_pid()");
    if (!rows) return -1;
    return static_cast<int>(std::get<int64_t>(rows->at(0).at(0)));
  }

  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

// Whatever the statement was doing when the link went silent (waiting for its answer, sending
// COPY data, reading rows), it ends within its deadline and the grace after the cancel, says
// that the database stopped answering, and the handle never connects again.
TEST_F(PostgresNetwork, ADeadlineHoldsOnASilentLink) {
  Exec("CREATE TABLE t (a text)");
  struct Case {
    const char* name;
    // Runs under `deadline` with the proxy held from `hold` on; returns the failure.
    std::function<Error(db::Database&, TcpProxy&, db::Deadline)> run;
  };
  const Case cases[] = {
      {"waiting for the answer",
       [](db::Database& db, TcpProxy& proxy, db::Deadline deadline) {
         proxy.Hold();
         auto r = db.QueryAll(deadline, "SELECT 1");
         return r ? Error("answered") : r.error();
       }},
      {"sending COPY data",
       [](db::Database& db, TcpProxy& proxy, db::Deadline deadline) {
         auto tx = db.Begin(deadline);
         if (!tx) return Error("no transaction: " + tx.error().message());
         auto bulk = (*tx)->BeginBulkInsert("public.t", {"a"});
         if (!bulk) return Error("no COPY: " + bulk.error().message());
         proxy.Hold();
         // Far more than the socket buffers on both sides hold.
         const db::Row row = {db::Value{std::string(1 << 20, 'x')}};
         for (int i = 0; i < 256; ++i) {
           if (auto st = (*bulk)->Send(row); !st) return st.error();
         }
         auto done = (*bulk)->Complete();
         return done ? Error("stored") : done.error();
       }},
      {"reading rows",
       [](db::Database& db, TcpProxy& proxy, db::Deadline deadline) {
         // Rows that stream from the first on: far more than the socket buffers hold.
         auto reader = db.Query(deadline,
                                "SELECT repeat('x', 1000) FROM pg_class AS a, pg_class AS b, "
                                "pg_class AS c");
         if (!reader) return Error("no rows: " + reader.error().message());
         auto first = (*reader)->Next();
         if (!first) return Error("no first row: " + first.error().message());
         proxy.Hold();
         for (;;) {
           auto row = (*reader)->Next();
           if (!row) return row.error();
           if (!*row) return Error("read to the end");
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpProxy proxy(Settings().port);
    auto db = Through(proxy);
    ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
    const auto started = Clock::now();
    const Error failure = c.run(*db, proxy, db::DeadlineIn(1s));
    const auto took = Clock::now() - started;
    EXPECT_TRUE(failure.Is(db::ConnectionLost())) << failure.message();
    EXPECT_NE(failure.message().find("the database stopped answering: nothing came back within "
                                     "300ms of cancelling the statement whose deadline of 1s "
                                     "passed, so the connection was closed"),
              std::string::npos)
        << failure.message();
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 1s + kGrace + 2s);
    // The session is gone, and with it whatever it held: the handle says so and stays away.
    const int accepted = proxy.Accepted();
    auto again = db->QueryAll(db::DeadlineIn(5s), "SELECT 1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), failure.message());
    EXPECT_EQ(proxy.Accepted(), accepted);
  }
}

// The server ends the session (pg_terminate_backend, as a DBA does, or a crash of the server):
// the next call fails with what the server said as it went, and no new session takes its place.
TEST_F(PostgresNetwork, AnEndedSessionIsNeverReplacedAndItsLastWordsAreShown) {
  struct Case {
    const char* name;
    std::string said;
  };
  const Case cases[] = {
      {"terminated", "FATAL:  terminating connection due to administrator command"},
      {"crash of another server process",
       "WARNING:  terminating connection because of crash of another server process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = Connect();
    const int backend = BackendOf(*db);
    ASSERT_GT(backend, 0);
    if (std::string(c.name) == "terminated") {
      Exec("SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
    } else {
      // A server process that dies takes the whole server down with it, as a failed write to a
      // full disk does; every other session is told why before it is ended.
      auto other = Connect();
      const int victim = BackendOf(*other);
      ASSERT_GT(victim, 0);
      ASSERT_EQ(::kill(victim, SIGKILL), 0);
    }
    std::this_thread::sleep_for(300ms);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = db->QueryAll(db::DeadlineIn(10s), "SELECT 1");
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(db::ConnectionLost())) << r.error().message();
      EXPECT_TRUE(r.error().message().starts_with("the connection to the database was lost"))
          << r.error().message();
      EXPECT_NE(r.error().message().find("before it went, the server said: " + c.said),
                std::string::npos)
          << r.error().message();
      auto tx = db->Begin(db::DeadlineIn(10s));
      EXPECT_FALSE(tx);
    }
    // The server is back for the rest of the tests (after a crash it restarts on its own).
    ASSERT_TRUE(WaitUntil([&] { return Scalar("SELECT 1") == "1"; }, 60s));
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                     "'korvel-cli' AND datname = current_database() AND pid <> pg_backend_pid()"),
              "0");
  }
}

// The server stores the transaction, but the answer to COMMIT never arrives: the commit fails
// saying that whether it was stored is unknown, not that it was not.
TEST_F(PostgresNetwork, ACommitWhoseAnswerIsLostSaysItsOutcomeIsUnknown) {
  // A deferred trigger makes COMMIT itself take a second, during which the link goes silent.
  Exec(R"(CREATE TABLE t (a int);
CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN PERFORM pg_sleep(1); RETURN NULL; END $$;
CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW EXECUTE FUNCTION slow_commit())");
  TcpProxy proxy(Settings().port);
  auto db = Through(proxy);
  auto tx = db->Begin(db::DeadlineIn(1500ms));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES (1)"));
  std::thread silence([&] {
    std::this_thread::sleep_for(400ms);
    proxy.Hold();
  });
  const Status committed = (*tx)->Commit();
  silence.join();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().Is(db::CommitOutcomeUnknown())) << committed.error().message();
  EXPECT_TRUE(committed.error().message().starts_with(
      "the answer to COMMIT never came, so whether the transaction was stored is unknown: the "
      "database stopped answering"))
      << committed.error().message();
  // It was stored.
  EXPECT_TRUE(WaitUntil([&] { return Scalar("SELECT count(*) FROM t") == "1"; }, 10s));
}

// A role whose own settings would cancel, time out or end korvel-cli's work early: the session
// keeps korvel-cli's deadlines instead.
TEST_F(PostgresNetwork, TheRolesTimeoutsGiveWayToTheProgramsDeadlines) {
  const std::string role = database_ + "_impatient";
  Exec("CREATE ROLE " + role + " LOGIN PASSWORD 'impatient'");
  for (const char* setting :
       {"statement_timeout = '50ms'", "lock_timeout = '50ms'", "idle_session_timeout = '200ms'",
        "idle_in_transaction_session_timeout = '200ms'"}) {
    Exec("ALTER ROLE " + role + " SET " + setting);
  }
  Exec("GRANT ALL ON SCHEMA public TO " + role);
  auto settings = Settings();
  settings.user = role;
  settings.password = "impatient";
  {
    auto db = db::postgres::Open(settings);
    auto slow = db->QueryAll(db::DeadlineIn(10s), "SELECT pg_sleep(0.3)");
    EXPECT_TRUE(slow) << slow.error().message();
    std::this_thread::sleep_for(500ms);  // idle, beyond the role's idle_session_timeout
    auto tx = db->Begin(db::DeadlineIn(10s));
    ASSERT_TRUE(tx) << tx.error().message();
    std::this_thread::sleep_for(500ms);  // idle in a transaction
    auto again = (*tx)->Exec("SELECT pg_sleep(0.1)");
    EXPECT_TRUE(again) << again.error().message();
    EXPECT_TRUE((*tx)->Commit());
  }
  Exec("REVOKE ALL ON SCHEMA public FROM " + role + "; DROP ROLE " + role);
}

// A bulk insert up a slow link: each chunk of COPY data (a megabyte at most; a long text goes
// in pieces of that size) has the whole budget of its step, so a COPY that keeps moving is never
// cut however long the whole takes (about 7 s here, against a budget of 2 s).
TEST_F(PostgresNetwork, ACopyThatKeepsMovingIsNeverCut) {
  Exec("CREATE TABLE t (a text, b text)");
  TcpProxy proxy(Settings().port);
  auto db = Through(proxy);
  ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
  proxy.SetRate(1 << 20);
  const std::string text(1000, 'x');
  const std::string longText(3 << 20, 'y');
  const auto started = Clock::now();
  auto tx = db->Begin(db::DeadlineIn(2s));
  ASSERT_TRUE(tx);
  auto bulk = (*tx)->BeginBulkInsert("t", {"a", "b"});
  ASSERT_TRUE(bulk);
  for (int i = 0; i < 2000; ++i) {
    auto sent = (*bulk)->Send({db::Value{db::TextRef{text}}, db::Value{db::TextRef{text}}});
    ASSERT_TRUE(sent) << sent.error().message();
  }
  auto sent = (*bulk)->Send({db::Value{db::TextRef{longText}}, db::kNull});
  ASSERT_TRUE(sent) << sent.error().message();
  auto stored = (*bulk)->Complete();
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, 2001);
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_GT(Clock::now() - started, 2s + kGrace) << "the link was not slow enough to show it";
  EXPECT_EQ(Scalar("SELECT sum(length(a)) FROM t"), std::to_string(2000 * 1000 + (3 << 20)));
}

// The system notices a dead server by itself too, whatever the program is waiting for: the
// session's socket probes an idle peer after 30 s, three times 10 s apart, and gives up data
// left unacknowledged for 60 s.
TEST_F(PostgresNetwork, TheSessionsSocketProbesForADeadPeer) {
  const std::vector<intptr_t> before = platform::OpenTCPSockets();
  auto db = Connect();
  ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
  std::vector<intptr_t> opened;
  for (intptr_t s : platform::OpenTCPSockets())
    if (std::find(before.begin(), before.end(), s) == before.end()) opened.push_back(s);
  ASSERT_EQ(opened.size(), 1u);
  const auto option = [&](int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(static_cast<int>(opened[0]), level, name, &value, &size) == 0 ? value : -1;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 60000);
}

}  // namespace
}  // namespace korvel::testing
