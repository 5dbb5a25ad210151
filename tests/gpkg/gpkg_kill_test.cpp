// A pull into a GeoPackage killed (SIGKILL) in the middle of the raw import and of publishing:
// the file stays a readable GeoPackage holding only whole batches, and the next pull completes
// it. The kill comes when the progress line shows the phase under way (5,000 raw rows stored,
// the first 10,000 records published), inside its transaction, without any timing.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "fake_service/dataset.hpp"
#include "support/gpkg_fixture.hpp"

namespace korvel::testing {
namespace {

class GpkgSyncKilled : public GpkgSyncTest {
 protected:
  // Starts a pull on a terminal (script(1)), waits until its progress line shows what `marker`
  // matches, and kills korvel-cli there. False when the pull ended first.
  bool KillPullAt(const std::string& marker) {
    const std::regex shown(marker);
    const std::string typescript = work_.path() + "/typescript";
    RunningProgram script(
        "/usr/bin/script",
        {"-qefc", std::string(KORVEL_CLI_PATH) + " sync pull --database gpkg", typescript},
        Options());
    for (int i = 0; i < 6000; ++i) {
      if (std::regex_search(ReadFile(typescript), shown)) {
        const int pid = KorvelProcess(script.Pid());
        if (pid == 0) return false;
        ::kill(pid, SIGKILL);
        script.Wait();
        return true;
      }
      if (script.Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void ExpectReadableWithWholeBatches() {
    EXPECT_EQ(Scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Number("SELECT count(*) FROM _korvel_sync_batches WHERE applied_at IS NULL"), 0);
    EXPECT_EQ(Number("SELECT count(*) FROM _korvel_raw_originals WHERE batch_id NOT IN (SELECT "
                     "batch_id FROM _korvel_sync_batches)"),
              0);
  }

  void ExpectPublished(const DatasetPublished& expected) {
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_assets"), expected.assets);
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_components"), expected.components);
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_geometry"), expected.shapes);
    EXPECT_EQ(Number("SELECT count(*) FROM rtree_korvel_geometry_shape"), expected.shapes);
  }
};

TEST_F(GpkgSyncKilled, InTheRawImportAndInPublishingAndTheNextPullCompletes) {
  const Dataset dataset({.records = 24000, .seed = 9, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});

  ASSERT_TRUE(KillPullAt("Storing raw originals: 5,000 of "));
  ExpectReadableWithWholeBatches();
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_sync_batches"), 0);
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_raw_originals"), 0);

  ASSERT_TRUE(KillPullAt("Publishing batch [0-9a-fA-F-]+: 10,000 of "));
  ExpectReadableWithWholeBatches();
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_sync_batches WHERE asset_components_published_at "
                   "IS NULL"),
            1);
  EXPECT_EQ(Number("SELECT count(*) FROM korvel_geometry"), 0);
  EXPECT_EQ(ValidateGeoPackage(path_), "");

  const RunResult r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ExpectPublished(answers.firstFacts.publishedAfter);
  // The interrupted batch, and the pull's own (with nothing new), both published.
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_sync_batches WHERE asset_components_published_at "
                   "IS NOT NULL"),
            2);
  EXPECT_EQ(ValidateGeoPackage(path_), "");
}

}  // namespace
}  // namespace korvel::testing
