#pragma once
// `korvel-cli sync` against a real PostgreSQL + PostGIS database as a user runs it: the built
// program configured with `sync configure --database postgres`, the service double as its API
// root, and what tests compare pulled mirrors by.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "support/postgres_fixture.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {

// One user's korvel-cli: its own home and working folders, its settings pointing at one
// database, and its token for the service.
class SyncCli {
 public:
  SyncCli(db::postgres::ConnectionSettings database, std::string apiBaseURL, std::string token);

  // `sync configure --database postgres`, answered with the database's settings.
  RunResult Configure() const;
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  std::unique_ptr<RunningProgram> Start(const std::vector<std::string>& args) const;
  RunResult Pull() const { return Run(kPull); }

  // Everything in korvelcli.log so far.
  std::string Log() const;
  // Rewrites the stored settings' DefaultTimeout, the deadline of the short steps.
  void SetDefaultTimeout(std::chrono::nanoseconds timeout) const;

  static inline const std::vector<std::string> kPull = {"sync", "pull", "--database", "postgres"};
  static inline const std::vector<std::string> kRebuild = {"sync", "rebuild", "--database",
                                                           "postgres"};

 private:
  RunOptions Options(const std::string& input) const;

  db::postgres::ConnectionSettings database_;
  std::string apiBaseURL_;
  std::string token_;
  TempDir home_;
  TempDir work_;
};

// What a mirror holds, without what differs between two mirrors of the same data (fid,
// timestamps, batch identifiers): one line per table with its row count and a digest.
std::string MirrorContents(db::Database& database);

// A test database, the service double and a configured korvel-cli (cli_) for each test.
class SyncTest : public PostgresTest {
 protected:
  static constexpr const char* kToken = "sync-test-token";

  void SetUp() override;

  // The API path the pull answers are served at, as the service double records it.
  static std::string PullPath();

  // Serves the data set (and its incremental second pull); the answers are kept in answers_.
  void Serve(const Dataset& dataset);

  // A small data set, shared by the tests so that its uninterrupted mirrors are made once.
  static Dataset SmallDataset() { return Dataset({.records = 600, .seed = 5, .faults = {}}); }

  // MirrorContents of the test's database.
  std::string MirrorContents();
  // The lines of MirrorContents about the published tables and the layer views.
  static std::string PublishedPart(const std::string& contents);
  // The mirrors of the data set being served after each of three uninterrupted pulls into a
  // fresh database: the first pull, the second, and one that finds nothing new. Made once per
  // data set.
  const std::vector<std::string>& UninterruptedMirrors(const Dataset& dataset);

  // Every stored batch is whole: marked applied, and raw rows only for such batches.
  void ExpectOnlyWholeBatches();

  // Polls `done` until it holds or `timeout` passes.
  static bool WaitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // The server process holding the one-sync lock on the test database, or 0.
  int SyncLockHolder();
  // Whether the server process `pid` waits for a lock on `table`.
  bool WaitsForTable(int pid, const std::string& table);
  // Whether the server process `pid` has ended.
  bool BackendGone(int pid);
  // Waits until `program` is held in its download (true) or has ended first (false).
  bool WaitUntilDownloading(const RunningProgram& program);

  FakeService service_;
  DatasetAnswers answers_;
  std::unique_ptr<SyncCli> cli_;
};

}  // namespace korvel::testing
