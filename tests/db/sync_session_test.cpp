// The built program when its database session is ended under it, when the network to the
// database goes silent, and when the login's own settings are impatient: a run never goes on
// without its sync lock on a new connection, never waits past its deadline, says what happened,
// and is not cut short by the role's timeouts.

#include <gtest/gtest.h>

#include <thread>

#include "support/sync_fixture.hpp"
#include "support/tcp_proxy.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

using SyncSession = SyncTest;

// A DBA ends the pull's session in the middle of publishing and a second pull starts at once:
// the first fails saying its connection was lost (not blaming a record), and it does not go on
// over a new connection beside the second, which runs alone and ends with the mirror that
// uninterrupted pulls make.
TEST_F(SyncSession, AnEndedSessionEndsTheRunAndTheNextPullRunsAlone) {
  const Dataset dataset = SmallDataset();
  Serve(dataset);
  const std::vector<std::string>& uninterrupted = UninterruptedMirrors(dataset);

  service_.SetDelivery("GET", PullPath(), Delivery::PausedAfter(answers_.firstPull->size() / 2));
  const auto first = cli_->Start(SyncCli::kPull);
  ASSERT_TRUE(WaitUntilDownloading(*first)) << first->Wait().err;
  const int backend = SyncLockHolder();
  ASSERT_GT(backend, 0);
  service_.SetDelivery("GET", PullPath(), {});
  // Publishing waits on a lock the test holds; the raw import before it does not.
  auto locker = Connect();
  auto lock = locker->Begin(db::DeadlineIn(300s));
  ASSERT_TRUE(lock) << lock.error().message();
  ASSERT_TRUE((*lock)->Exec("LOCK TABLE public.korvel_assets IN SHARE MODE"));
  service_.ResumeDeliveries();
  ASSERT_TRUE(WaitUntil([&] { return WaitsForTable(backend, "korvel_assets") || first->Ended(); }));
  ASSERT_FALSE(first->Ended()) << first->Wait().out;

  Exec("SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
  const auto second = cli_->Start(SyncCli::kPull);
  // Still locked: a first pull that carried on over a new connection would wait here again.
  ASSERT_TRUE(WaitUntil([&] { return first->Ended(); }, 60s)) << "the first pull carried on";
  const RunResult r = first->Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("imported, but assets/components publishing failed; pending raw batches "
                       "will be retried on the next pull: publishing of batch "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" stopped: the connection to the database was lost; before it went, the "
                       "server said: FATAL:  terminating connection due to administrator command"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("could not publish"), std::string::npos) << r.out;

  (void)(*lock)->Rollback();
  const RunResult s = second->Wait();
  EXPECT_EQ(s.exitCode, 0) << s.out << s.err;
  EXPECT_EQ(MirrorContents(), uninterrupted[1]);
}

// The network to the database goes silent while `sync rebuild` waits on a lock: the program
// cancels at its deadline, gives the server a short grace and then closes the connection and
// says that the database stopped answering, long before the network comes back.
TEST_F(SyncSession, ASilentLinkEndsTheRunAtItsDeadline) {
  Serve(SmallDataset());
  TcpProxy proxy(Settings().port);
  auto settings = Settings();
  settings.port = proxy.Port();
  const SyncCli user(settings, service_.BaseURL(), kToken);
  RunResult r = user.Configure();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = user.Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  user.SetDefaultTimeout(3s);

  auto locker = Connect();
  auto lock = locker->Begin(db::DeadlineIn(300s));
  ASSERT_TRUE(lock) << lock.error().message();
  ASSERT_TRUE((*lock)->Exec("LOCK TABLE public.korvel_assets IN ACCESS SHARE MODE"));
  const auto rebuild = user.Start(SyncCli::kRebuild);
  int backend = 0;
  ASSERT_TRUE(WaitUntil([&] {
    backend = SyncLockHolder();
    return (backend > 0 && WaitsForTable(backend, "korvel_assets")) || rebuild->Ended();
  }));
  ASSERT_FALSE(rebuild->Ended()) << rebuild->Wait().out;
  proxy.Hold();
  const auto held = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return rebuild->Ended(); }, 60s)) << "still waiting";
  const auto took = std::chrono::steady_clock::now() - held;
  r = rebuild->Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("could not reset PostgreSQL published data for rebuild: the database "
                       "stopped answering: nothing came back within 5s of cancelling the "
                       "statement whose deadline of 3s passed, so the connection was closed"),
            std::string::npos)
      << r.out;
  EXPECT_LT(took, 3s + 5s + 5s);
  (void)(*lock)->Rollback();
}

// The login's role cancels statements after 10 ms and ends sessions idle for half a second; the
// pull, whose sync lock idles while the answer downloads, runs as with any other login.
TEST_F(SyncSession, TheRolesShortTimeoutsDoNotEndThePull) {
  // A database of the role's own, so the role makes and owns the whole mirror.
  const TestDatabase database;
  ASSERT_EQ(database.Problem(), "");
  const std::string role = database.Name() + "_impatient";
  Exec("CREATE ROLE " + role + " LOGIN PASSWORD 'impatient'");
  for (const char* setting :
       {"statement_timeout = '10ms'", "lock_timeout = '10ms'", "idle_session_timeout = '500ms'",
        "idle_in_transaction_session_timeout = '500ms'"}) {
    Exec("ALTER ROLE " + role + " SET " + setting);
  }
  Exec("ALTER DATABASE " + database.Name() + " OWNER TO " + role);
  const Dataset dataset = SmallDataset();
  Serve(dataset);
  auto settings = database.Settings();
  settings.user = role;
  settings.password = "impatient";
  const SyncCli user(settings, service_.BaseURL(), kToken);
  RunResult r = user.Configure();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  service_.SetDelivery("GET", PullPath(), Delivery::PausedAfter(answers_.firstPull->size() / 2));
  const auto pull = user.Start(SyncCli::kPull);
  ASSERT_TRUE(WaitUntilDownloading(*pull)) << pull->Wait().err;
  std::this_thread::sleep_for(1500ms);
  service_.SetDelivery("GET", PullPath(), {});
  service_.ResumeDeliveries();
  r = pull->Wait();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(testing::MirrorContents(*database.Connect()), UninterruptedMirrors(dataset)[0]);
}

}  // namespace
}  // namespace korvel::testing
