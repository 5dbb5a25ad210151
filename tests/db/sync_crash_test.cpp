// `korvel-cli sync pull` killed (SIGKILL) in the middle of each of its phases, and cut off in
// the middle of the service's answer: no batch is ever half-stored, and pulling again ends
// with the mirror an uninterrupted run makes.
//
// The kill lands inside a phase without any timing: the service holds its answer in the middle
// of the download, and the test holds a lock on the table the phase writes next, so the pull
// waits there, its transaction open, until it is killed.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sync_fixture.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

struct KillPoint {
  std::string phase;
  // The table the test locks so that the pull waits inside the phase (none for the download,
  // which the service holds).
  std::string lockedTable;
  // What the pull has logged by then, and what it has not.
  std::string loggedBefore;
  std::string notLogged;
};

class SyncPullKilled : public SyncTest {
 protected:
  // Starts a pull, holds it inside the phase, kills it and waits until its server process and
  // its lock are gone.
  void KillInside(const KillPoint& kill, size_t answerSize) {
    service_.SetDelivery("GET", PullPath(), Delivery::PausedAfter(answerSize / 2));
    const size_t logged = cli_->Log().size();
    const auto pull = cli_->Start(SyncCli::kPull);
    ASSERT_TRUE(WaitUntilDownloading(*pull)) << pull->Wait().err;
    const int backend = SyncLockHolder();
    ASSERT_GT(backend, 0);

    // Later answers go at full speed; this one goes on once the phase's table is locked.
    service_.SetDelivery("GET", PullPath(), {});
    auto locker = Connect();
    std::unique_ptr<db::Transaction> lock;
    if (!kill.lockedTable.empty()) {
      auto tx = locker->Begin(db::DeadlineIn(300s));
      ASSERT_TRUE(tx) << tx.error().message();
      lock = std::move(*tx);
      ASSERT_TRUE(lock->Exec("LOCK TABLE public." + kill.lockedTable + " IN SHARE MODE"));
      service_.ResumeDeliveries();
      ASSERT_TRUE(
          WaitUntil([&] { return WaitsForTable(backend, kill.lockedTable) || pull->Ended(); }));
      ASSERT_FALSE(pull->Ended()) << pull->Wait().err;
    }
    const std::string log = cli_->Log().substr(logged);
    EXPECT_NE(log.find(kill.loggedBefore), std::string::npos);
    EXPECT_EQ(log.find(kill.notLogged), std::string::npos);

    pull->Kill(SIGKILL);
    EXPECT_EQ(pull->Wait().exitCode, 128 + SIGKILL);
    lock.reset();  // rolled back: the killed pull's server process goes on, finds its client gone
                   // and ends
    service_.ResumeDeliveries();
    // Its session's lock goes with it, so the next pull is not told that another one runs.
    ASSERT_TRUE(WaitUntil([&] { return BackendGone(backend); }));
    EXPECT_EQ(SyncLockHolder(), 0);
  }
};

// Killed in the download and in the raw import of the first pull, then pulled; killed in
// publishing the second pull over the published first, then pulled again. After each kill
// nothing of the killed pull is published and no batch is half-stored; at the end the mirror
// is the one uninterrupted pulls make.
TEST_F(SyncPullKilled, StoresNoHalfBatchAndThePullsAfterEndWithTheUninterruptedMirror) {
  const Dataset dataset = SmallDataset();
  Serve(dataset);
  const std::vector<std::string>& uninterrupted = UninterruptedMirrors(dataset);
  ASSERT_NE(uninterrupted[0].find("\nkorvel_assets "), std::string::npos) << uninterrupted[0];

  const KillPoint firstPull[] = {
      // Nothing is stored before the whole answer is in.
      {"download", "", "Fetching data", "Sync pull fetched"},
      // The batch row, the classifications and the originals are written; the shapes wait.
      {"raw import", "_korvel_raw_shapes", "Sync pull fetched", "Raw batch imported"},
  };
  for (const KillPoint& kill : firstPull) {
    SCOPED_TRACE("killed in the " + kill.phase + " of the first pull");
    KillInside(kill, answers_.firstPull->size());
    if (HasFatalFailure()) return;
    ExpectOnlyWholeBatches();
    EXPECT_EQ(MirrorContents(), "empty");
  }
  RunResult r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(MirrorContents(), uninterrupted[0]);

  {
    // The batch is stored; its shapes are replaced in its transaction, its assets wait.
    const KillPoint kill{"publishing", "korvel_assets", "Raw batch imported", "Published batch"};
    SCOPED_TRACE("killed in the publishing of the second pull");
    KillInside(kill, answers_.secondPull->size());
    if (HasFatalFailure()) return;
    ExpectOnlyWholeBatches();
    EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE "
                     "asset_components_published_at IS NULL"),
              "1");
    EXPECT_EQ(PublishedPart(MirrorContents()), PublishedPart(uninterrupted[0]));
  }
  // The next pull finds nothing new and publishes the batch the kill left pending with its own.
  r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ExpectOnlyWholeBatches();
  EXPECT_EQ(MirrorContents(), uninterrupted[2]);
}

// A body longer than the part size is stored in parts inside the batch's transaction: killed
// while they are stored, nothing of the pull stays; the next pull keeps the same body, whole
// once its parts are put together, and ends with the mirror of a body kept in one value. A part
// size that is no size stops the pull before it asks for anything.
TEST_F(SyncPullKilled, KilledWhileTheAnswersPartsAreStoredStoresNothing) {
  const Dataset dataset = SmallDataset();
  Serve(dataset);
  const std::vector<std::string>& uninterrupted = UninterruptedMirrors(dataset);

  // (The uninterrupted mirrors are made, on the first use, by pulls from the same service.)
  const size_t asked = service_.RequestsTo("GET", PullPath()).size();
  cli_->SetEnv("KORVEL_CLI_PAYLOAD_PART_SIZE", "16MB");
  RunResult r = cli_->Pull();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      r.out.find(
          R"(KORVEL_CLI_PAYLOAD_PART_SIZE must be a size from 1KiB to 256MiB (\"64MiB\", \"4096\"), found \"16MB\")"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(service_.RequestsTo("GET", PullPath()).size(), asked);

  // Past 4 KiB the answer is kept in a temporary file while it is stored: a kill leaves none of
  // it behind.
  cli_->SetEnv("KORVEL_CLI_PAYLOAD_PART_SIZE", "4KiB");
  const TempDir temporary;
  // A temporary folder that is not there: the pull says where it could not keep the answer.
  cli_->SetEnv("TMPDIR", temporary.path() + "/missing");
  r = cli_->Pull();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("could not keep the pull answer in a temporary file: create " +
                       temporary.path() + "/missing/korvel-cli-pull-"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(MirrorContents(), "empty");
  cli_->SetEnv("TMPDIR", temporary.path());
  const size_t size = answers_.firstPull->size();
  KillInside({"storing of the answer's parts", "_korvel_sync_payload_parts", "Sync pull fetched",
              "Raw batch imported"},
             size);
  if (HasFatalFailure()) return;
  ExpectOnlyWholeBatches();
  EXPECT_EQ(MirrorContents(), "empty");
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_payload_parts"), "0");
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));

  r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  EXPECT_EQ(MirrorContents(), uninterrupted[0]);
  const std::string parts = Scalar("SELECT count(*) FROM _korvel_sync_payload_parts");
  EXPECT_EQ(parts, std::to_string((size + 4095) / 4096));
  EXPECT_EQ(Scalar("SELECT max(octet_length(part_text)) <= 4096 FROM _korvel_sync_payload_parts"),
            "true");
  // What payload_json says matches the parts put together.
  EXPECT_EQ(Scalar("SELECT concat_ws(' ', payload_json::jsonb->>'parts_table', "
                   "payload_json::jsonb->>'parts', payload_json::jsonb->>'bytes', "
                   "payload_json::jsonb->>'sha256' = (SELECT encode(sha256(convert_to(string_agg("
                   "part_text, '' ORDER BY part_number), 'UTF8')), 'hex') FROM "
                   "_korvel_sync_payload_parts)) FROM _korvel_sync_batches"),
            "public._korvel_sync_payload_parts " + parts + " " + std::to_string(size) + " t");
}

using SyncPullCut = SyncTest;

// The service's connection breaks in the middle of the answer: the pull fails saying so, stores
// nothing, and the next pull takes the whole answer again.
TEST_F(SyncPullCut, AnAnswerCutShortStoresNothingAndSaysSo) {
  Serve(SmallDataset());
  const size_t size = answers_.firstPull->size();
  service_.SetDelivery("GET", PullPath(), Delivery::CutAfter(size / 2));

  RunResult r = cli_->Pull();
  EXPECT_EQ(r.exitCode, 1);
  const std::string failure = "could not read sync pull response: ";
  EXPECT_NE(cli_->Log().find("\"error\":\"" + failure), std::string::npos) << cli_->Log();
  EXPECT_NE(r.out.find(failure), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("transfer closed with " + std::to_string(size - size / 2) +
                       " bytes remaining to read"),
            std::string::npos)
      << r.out;
  for (const char* table : {"_korvel_sync_batches", "korvel_classifications",
                            "_korvel_raw_originals", "_korvel_raw_shapes", "korvel_assets"}) {
    EXPECT_EQ(Scalar(std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
  EXPECT_EQ(SyncLockHolder(), 0);

  service_.SetDelivery("GET", PullPath(), {});
  r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_assets"),
            std::to_string(answers_.firstFacts.publishedAfter.assets));
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE requested_since IS NULL"), "1");
}

}  // namespace
}  // namespace korvel::testing
