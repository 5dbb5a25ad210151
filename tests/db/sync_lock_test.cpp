// One sync at a time: while a `korvel-cli sync pull` runs against a database, another pull or a
// rebuild against it, from another user's korvel-cli too, stops at once and says why, and
// leaves the running pull untouched.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/sync_fixture.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

using SyncLock = SyncTest;

constexpr const char* kAnotherSync =
    "another sync pull or rebuild is running against this PostgreSQL database; try again when it "
    "has finished";

TEST_F(SyncLock, ASecondPullOrRebuildWhileOnePullsFailsAtOnceAndTheFirstFinishesUntouched) {
  const Dataset dataset = SmallDataset();
  Serve(dataset);
  RunResult r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Another user's korvel-cli on the same database.
  const SyncCli other(Settings(), service_.BaseURL(), kToken);
  ASSERT_EQ(other.Configure().exitCode, 0);

  // The incremental pull is held in the middle of its download.
  service_.SetDelivery("GET", PullPath(), Delivery::PausedAfter(answers_.secondPull->size() / 2));
  const auto first = cli_->Start(SyncCli::kPull);
  ASSERT_TRUE(WaitUntilDownloading(*first)) << first->Wait().err;
  // Were the lock not there, the others would run to their end rather than wait.
  service_.SetDelivery("GET", PullPath(), {});
  const std::string before = MirrorContents();

  for (const SyncCli* user : {static_cast<const SyncCli*>(cli_.get()), &other}) {
    for (const auto& args : {SyncCli::kPull, SyncCli::kRebuild}) {
      SCOPED_TRACE(args[1]);
      const size_t logged = user->Log().size();
      r = user->Run(args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.out.find(kAnotherSync), std::string::npos) << r.out << r.err;
      EXPECT_NE(user->Log().find(std::string("\"error\":\"") + kAnotherSync + "\"", logged),
                std::string::npos);
    }
  }
  EXPECT_EQ(service_.RequestsTo("GET", PullPath()).size(), 2u);  // the refused pulls asked nothing
  EXPECT_EQ(MirrorContents(), before);

  service_.ResumeDeliveries();
  r = first->Wait();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_assets"),
            std::to_string(answers_.secondFacts.publishedAfter.assets));
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_components"),
            std::to_string(answers_.secondFacts.publishedAfter.components));
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE asset_components_published_at "
                   "IS NOT NULL"),
            "2");
  EXPECT_EQ(MirrorContents(), UninterruptedMirrors(dataset)[1]);

  // Once it has ended, the others run again. The server ends the finished pull's session (and
  // its lock) only after the program has exited, a moment later on a busy machine.
  for (int i = 0; i < 100 && SyncLockHolder() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(SyncLockHolder(), 0);
  r = other.Run(SyncCli::kRebuild);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  r = cli_->Pull();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
}  // namespace korvel::testing
