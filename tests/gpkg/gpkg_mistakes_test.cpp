// Everyday mistakes and interruptions with a GeoPackage mirror, as a user makes them with the
// built program: a wrong EPSG, `sync status` on a file that is not there, Ctrl-C while the
// answer arrives and SIGTERM while publishing. Each says what happened and loses nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "fake_service/dataset.hpp"
#include "support/gpkg_fixture.hpp"

namespace korvel::testing {
namespace {

// Every entry of a folder, by name.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class GpkgMistakes : public GpkgSyncTest {
 protected:
  RunResult AtInfoLevel(const std::vector<std::string>& args) const {
    RunOptions options = Options();
    options.env["KORVEL_CLI_LOG"] = std::nullopt;
    return RunProgram(KORVEL_CLI_PATH, args, options);
  }
};

// EPSG 4326 for data in MGA zone 55: the pull goes through, but it says once, with the count
// and the command that changes it, that the shapes lie outside the EPSG's area of use; sync
// status says so too. The right EPSG gives no such warning.
TEST_F(GpkgMistakes, AWrongEpsgIsSaidOnceAfterThePullAndBySyncStatus) {
  const Dataset dataset({.records = 600, .seed = 3, .faults = {}});
  ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  const std::string warning = "shapes lie outside the area of use of EPSG";

  NewLog();
  RunResult r = Pull();  // 28355, the data's own
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Occurrences(NewLog(), warning), 0);
  r = Run({"sync", "status", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"geometry_epsg\": 28355,\n  \"shapes_outside_epsg_area\": 0\n"),
            std::string::npos)
      << r.out;

  const std::string wrong = work_.path() + "/wrong.gpkg";
  r = Run({"sync", "configure", "--database", "gpkg"}, "y\n" + wrong + "\n4326\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  path_ = wrong;
  NewLog();
  r = AtInfoLevel(kPull);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const int64_t shapes = Number("SELECT count(*) FROM korvel_geometry");
  ASSERT_GT(shapes, 0);
  const std::string log = NewLog();
  EXPECT_EQ(Occurrences(log, warning), 1) << log;
  EXPECT_EQ(Occurrences(r.out, warning), 1) << r.out;
  const std::string count = std::to_string(shapes);  // fewer than 1,000: no thousands separator
  EXPECT_NE(r.out.find(count + " of " + count +
                       " shapes lie outside the area of use of EPSG 4326 "
                       "(WGS 84)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("'korvel-cli sync configure --database gpkg'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" shapes_outside_epsg_area=" + count), std::string::npos) << r.out;

  r = Run({"sync", "status"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Geometry EPSG:    4326; " + count + " of " + count + " " + warning),
            std::string::npos)
      << r.out;
  r = Run({"sync", "status", "--json"});
  EXPECT_NE(r.out.find("\"geometry_epsg\": 4326,\n  \"shapes_outside_epsg_area\": " + count),
            std::string::npos)
      << r.out;
}

// sync status changes nothing: a file that is not there is not created, one that is stays byte
// for byte and gets no side files; where it read is named, and the exit status tells "no
// mirror" (4) and "never published" (5) from "up to date" (0).
TEST_F(GpkgMistakes, StatusCreatesNothingAndTellsNoMirrorAndNeverPublishedApart) {
  for (const char* side : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + side);
  const std::vector<std::string> before = Entries(work_.path());
  RunResult r = Run({"sync", "status"});
  EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("Read from:        " + path_ + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the file does not exist"), std::string::npos) << r.out;
  r = Run({"sync", "status", "--json"});
  EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("\"location\": \"" + path_ + "\",\n  \"mirror_present\": false,"),
            std::string::npos)
      << r.out;
  std::vector<std::string> after = Entries(work_.path());
  after.erase(std::remove(after.begin(), after.end(), "korvelcli.log"), after.end());
  std::vector<std::string> expected = before;
  expected.erase(std::remove(expected.begin(), expected.end(), "korvelcli.log"), expected.end());
  EXPECT_EQ(after, expected);
  EXPECT_FALSE(std::filesystem::exists(path_));

  // A configured, empty mirror: never published. (Keeping the settings makes the file again.)
  ASSERT_EQ(Run({"sync", "configure", "--database", "gpkg"}, "n\n").exitCode, 0);
  r = Run({"sync", "status"});
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_NE(r.out.find("Last published:   never\n"), std::string::npos) << r.out;

  const Dataset dataset({.records = 300, .seed = 4, .faults = {}});
  ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  ASSERT_EQ(Pull().exitCode, 0);
  const std::string bytes = ReadFile(path_);
  const std::vector<std::string> files = Entries(work_.path());
  r = Run({"sync", "status"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(path_), bytes);
  EXPECT_EQ(Entries(work_.path()), files);
}

// Ctrl-C while the answer arrives: the console and the log say what was interrupted and that
// nothing was stored; the program ends as Ctrl-C ends it, and the next pull completes.
TEST_F(GpkgMistakes, CtrlCWhileReceivingSaysNothingWasStored) {
  const Dataset dataset({.records = 600, .seed = 6, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  const std::string pullPath = std::string(FakeService::kApiPrefix) + kSyncPullApiPath;
  service_.SetDelivery("GET", pullPath, Delivery{0, std::nullopt, 4096, {}});
  NewLog();
  RunningProgram pull(KORVEL_CLI_PATH, kPull, Options());
  ASSERT_TRUE(service_.WaitForPausedDelivery(std::chrono::seconds(120)));
  pull.Kill(SIGINT);
  const RunResult r = pull.Wait();
  service_.ResumeDeliveries();
  service_.SetDelivery("GET", pullPath, Delivery{});

  EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.out << r.err;
  const std::string said =
      "Sync pull interrupted (Ctrl-C) while receiving changes from Korvel: nothing was stored, "
      "the mirror is as it was; the next pull fetches these changes again";
  // The console is a pipe here, so its line carries the date.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\n20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]+:[0-9]{2}(AM|PM) ERR " +
                        std::regex_replace(said, std::regex(R"([().])"), R"(\$&)") + "\n$")))
      << r.out;
  const std::string log = NewLog();
  EXPECT_NE(log.find("{\"level\":\"error\",\"time\":"), std::string::npos) << log;
  EXPECT_NE(log.find("\"message\":\"" + said + "\"}"), std::string::npos) << log;
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_sync_batches"), 0);

  ASSERT_EQ(Pull().exitCode, 0);
  EXPECT_EQ(Number("SELECT count(*) FROM korvel_assets"), answers.firstFacts.publishedAfter.assets);
}

// SIGTERM while publishing (on a terminal, at the progress line of the first 10,000 records):
// the batch is stored and waits; both the terminal and the log say so, and the next pull
// publishes it.
TEST_F(GpkgMistakes, SigtermWhilePublishingSaysTheStoredBatchWaits) {
  const Dataset dataset({.records = 24000, .seed = 8, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  NewLog();
  const std::string typescript = work_.path() + "/typescript";
  RunningProgram script(
      "/usr/bin/script",
      {"-qefc", std::string(KORVEL_CLI_PATH) + " sync pull --database gpkg", typescript},
      Options());
  const std::regex publishing("Publishing batch [0-9a-f-]+: 10,000 of ");
  bool signalled = false;
  for (int i = 0; i < 15000 && !script.Ended(); ++i) {
    if (std::regex_search(ReadFile(typescript), publishing)) {
      const int pid = KorvelProcess(script.Pid());
      ASSERT_NE(pid, 0);
      ::kill(pid, SIGTERM);
      signalled = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(signalled) << ReadFile(typescript);
  script.Wait();

  const std::string batch = Scalar(
      "SELECT lower(batch_id) FROM _korvel_sync_batches WHERE "
      "asset_components_published_at IS NULL");
  ASSERT_EQ(batch.size(), 36u);
  const std::string said = "Sync pull interrupted (SIGTERM) while publishing: batch " + batch +
                           " is stored and waits to be published";
  EXPECT_NE(ReadFile(typescript).find(said), std::string::npos) << ReadFile(typescript);
  EXPECT_NE(NewLog().find("\"message\":\"" + said), std::string::npos);
  EXPECT_EQ(Number("SELECT count(*) FROM korvel_geometry"), 0);

  const RunResult r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Number("SELECT count(*) FROM korvel_assets"), answers.firstFacts.publishedAfter.assets);
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_sync_batches WHERE "
                   "asset_components_published_at IS NULL"),
            0);
}

}  // namespace
}  // namespace korvel::testing
