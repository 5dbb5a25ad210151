/*
 * Runs the built korvel-cli as a user would and compares what it leaves in PostgreSQL. `SyncCli`
 * gives each run the same private HOME and working folder, so settings written by `Configure` are
 * read by later `Run`, `Start` and `Pull` calls. `SyncTest::SetUp` configures one such CLI against
 * the test database, and `Serve` puts a data set behind the service double. `MirrorContents`
 * reduces a mirror to one line per table, with its row count and an md5 digest.
 * `UninterruptedMirrors` caches reference mirrors per data set, and the remaining helpers inspect
 * pg_locks and pg_stat_activity to follow a pull in progress.
 */
#include "support/sync_fixture.hpp"

#include <map>
#include <thread>
#include <utility>

#include "db/postgres/settings.hpp"
#include "platform/secret_store.hpp"
#include "raw_import/raw_import.hpp"

namespace korvel::testing {

using namespace std::chrono_literals;

SyncCli::SyncCli(db::postgres::ConnectionSettings database, std::string apiBaseURL,
                 std::string token)
    : database_(std::move(database)),
      apiBaseURL_(std::move(apiBaseURL)),
      token_(std::move(token)) {}

// Every call returns the same home and work paths, which is what lets configuration persist
// between runs; TZ is fixed to UTC for every run.
RunOptions SyncCli::Options(const std::string& input) const {
  RunOptions options;
  options.workDir = work_.path();
  options.stdinText = input;
  options.env = {{"HOME", home_.path()},
                 {"KORVEL_AUTH_TOKEN", token_},
                 {"KORVEL_DEVICE_ID", "device-1"},
                 {"KORVEL_CLI_LOG", "true"},
                 {"KORVEL_API_BASE_URL", apiBaseURL_},
                 {"TZ", "UTC"}};
  return options;
}

// The stdin text holds one answer per line, in the order the configure prompts ask: host, port,
// database name, the fixed 28355, user, password, then "disable".
RunResult SyncCli::Configure() const {
  const auto& d = database_;
  return Run({"sync", "configure", "--database", "postgres"},
             d.host + "\n" + std::to_string(d.port) + "\n" + d.database + "\n28355\n" + d.user +
                 "\n" + d.password + "\ndisable\n");
}

RunResult SyncCli::Run(const std::vector<std::string>& args, const std::string& input) const {
  return RunProgram(KORVEL_CLI_PATH, args, Options(input));
}

// A started program gets empty stdin, so it must not need any prompt answered.
std::unique_ptr<RunningProgram> SyncCli::Start(const std::vector<std::string>& args) const {
  return std::make_unique<RunningProgram>(KORVEL_CLI_PATH, args, Options(""));
}

std::string SyncCli::Log() const {
  return ReadFile(work_ / "korvelcli.log");
}

// Edits the JSON text in place rather than parsing it; if the key is absent, the file is left
// unchanged.
void SyncCli::SetDefaultTimeout(std::chrono::nanoseconds timeout) const {
  const std::string path = home_ / ".korvel-cli/postgres.json";
  std::string text = ReadFile(path);
  const std::string key = "\"DefaultTimeout\": ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return;
  // The digits after the key end at the first non-digit. For example, `"DefaultTimeout":
  // 30000000000,` has its 11 digits replaced by `timeout.count()`, a count of nanoseconds.
  const size_t end = text.find_first_not_of("0123456789", at + key.size());
  text.replace(at + key.size(), end - at - key.size(), std::to_string(timeout.count()));
  WriteFile(path, text);
}

void SyncTest::SetUp() {
  PostgresTest::SetUp();
  if (IsSkipped()) return;
  // This clears any stored password from an earlier test before `Configure` runs.
  ASSERT_TRUE(platform::UserSecretStore().Remove(db::kPostgresPasswordAccount));
  cli_ = std::make_unique<SyncCli>(Settings(), service_.BaseURL(), kToken);
  const RunResult r = cli_->Configure();
  // A failed ASSERT in SetUp stops the test before its body runs, so every test body starts with a
  // configured `cli_`.
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

std::string SyncTest::PullPath() {
  return std::string(FakeService::kApiPrefix) + kSyncPullApiPath;
}

void SyncTest::Serve(const Dataset& dataset) {
  // `secondPull` also serves the incremental answer for a following pull.
  answers_ = ServeDataset(service_, dataset, {.token = kToken, .secondPull = true});
}

namespace {

// One row text per stored row of every table a pull writes, under the table's name.
std::string MirrorRowsQuery(bool withLayerViews) {
  // These columns are removed from each row's JSON because they differ between two mirrors of the
  // same data.
  const std::string renewed = " - 'fid' - 'published_at' - 'refreshed_at'";
  std::string rows =
      "SELECT 'korvel_assets' AS part, (to_jsonb(t)" + renewed +
      ")::text AS row FROM public.korvel_assets t\n"
      "UNION ALL SELECT 'korvel_components', (to_jsonb(t)" +
      renewed +
      ")::text FROM public.korvel_components t\n"
      "UNION ALL SELECT 'korvel_geometry', concat_ws(' ', shape_record_id, shape_type, "
      "encode(ST_AsEWKB(shape), 'hex')) FROM public.korvel_geometry\n"
      "UNION ALL SELECT 'korvel_classifications', (to_jsonb(t)" +
      renewed +
      ")::text FROM public.korvel_classifications t\n"
      "UNION ALL SELECT '_korvel_sync_batches', concat_ws(' ', server_timestamp, "
      "coalesce(requested_since, -1), "
      "md5(payload_json), geometry_epsg, applied_at IS NOT NULL, asset_components_published_at IS "
      "NOT NULL) "
      "FROM public._korvel_sync_batches\n";
  // Each raw type gets its own branch, with its fid, batch_id and stored_at removed.
  for (const raw_import::SyncRawType& type : raw_import::SyncRawTypes()) {
    const std::string table = "_korvel_raw_" + std::string(type.key);
    rows += "UNION ALL SELECT '" + table +
            "', (to_jsonb(t) - 'fid' - 'batch_id' - 'stored_at')::text FROM public." + table +
            " t\n";
  }
  // This branch is added only when the table exists; `MirrorContents` checks that first, since
  // naming a missing table would fail the whole query.
  if (withLayerViews) {
    rows +=
        "UNION ALL SELECT 'layer views', view_schema || '.' || view_name FROM "
        "public._korvel_managed_views\n";
  }
  // Rows are sorted before hashing, so storage order does not change the digest. Parts are joined
  // in name order, giving lines such as "korvel_assets 600 <md5>", and the result is "empty" when
  // no table has rows.
  return "SELECT coalesce(string_agg(part || ' ' || n || ' ' || digest, E'\\n' ORDER BY part), "
         "'empty') FROM (\n"
         "  SELECT part, count(*) AS n, md5(string_agg(row, E'\\n' ORDER BY row)) AS digest FROM "
         "(\n" +
         rows + ") r GROUP BY part) s";
}

}  // namespace

std::string MirrorContents(db::Database& database) {
  // Each query gets its own 60-second deadline, computed when it starts.
  const auto deadline = [] { return db::DeadlineIn(60s); };
  auto views = database.QueryAll(deadline(),
                                 "SELECT to_regclass('public._korvel_managed_views') IS NOT NULL");
  if (!views) return "error: " + views.error().message();
  // The first cell is compared against a boolean true.
  auto rows = database.QueryAll(deadline(), MirrorRowsQuery(views->at(0).at(0) == db::Value{true}));
  if (!rows) return "error: " + rows.error().message();
  // The text "no text" appears when the aggregate cell is not text.
  return std::string(db::TextOf(rows->at(0).at(0)).value_or("no text"));
}

std::string SyncTest::MirrorContents() {
  return testing::MirrorContents(*Connect());
}

// Each matching prefix ends in a space, so "korvel_assets " cannot match another table whose name
// merely begins the same way. Lines for raw tables and batches are dropped.
std::string SyncTest::PublishedPart(const std::string& contents) {
  std::string part;
  size_t at = 0;
  while (at < contents.size()) {
    size_t end = contents.find('\n', at);
    if (end == std::string::npos) end = contents.size();
    const std::string_view line(contents.data() + at, end - at);
    for (std::string_view table :
         {"korvel_assets ", "korvel_components ", "korvel_geometry ", "layer views "}) {
      if (line.starts_with(table)) part.append(line).append("\n");
    }
    at = end + 1;
  }
  return part;
}

// The static cache lives for the whole process and is keyed by record count and seed alone.
const std::vector<std::string>& SyncTest::UninterruptedMirrors(const Dataset& dataset) {
  static std::map<std::pair<int64_t, uint64_t>, std::vector<std::string>> made;
  const auto key = std::make_pair(dataset.Options().records, dataset.Options().seed);
  if (const auto it = made.find(key); it != made.end()) return it->second;

  // A database of its own beside the test's, pulled into by a user of its own.
  std::vector<std::string> mirrors;
  // A second database, so the reference pulls never touch the test's own mirror.
  const TestDatabase database;
  EXPECT_EQ(database.Problem(), "");
  if (database.Problem().empty()) {
    const SyncCli user(database.Settings(), service_.BaseURL(), kToken);
    RunResult r = user.Configure();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Pulls stop after the first failing one; the mirror is taken after each pull that ran.
    for (int i = 0; i < 3 && r.exitCode == 0; ++i) {
      r = user.Pull();
      EXPECT_EQ(r.exitCode, 0) << "uninterrupted pull " << i + 1 << ": " << r.out << r.err;
      mirrors.push_back(testing::MirrorContents(*database.Connect()));
    }
  }
  // The vector is padded to three entries, so callers can always index 0 to 2.
  mirrors.resize(3, "no uninterrupted mirror");
  // A failed run is stored under {-1, 0} instead of the data set's key, so a later call pulls
  // again. A std::map keeps references to its entries valid, so the returned reference stays
  // usable.
  if (HasFailure()) return made[{-1, 0}] = mirrors;
  return made[key] = mirrors;
}

void SyncTest::ExpectOnlyWholeBatches() {
  // No batch may be left unapplied.
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE applied_at IS NULL"), "0");
  for (const raw_import::SyncRawType& type : raw_import::SyncRawTypes()) {
    const std::string table = "_korvel_raw_" + std::string(type.key);
    // Every raw row must belong to an applied batch; a failure message names the table.
    EXPECT_EQ(Scalar("SELECT count(*) FROM " + table +
                     " r WHERE NOT EXISTS (SELECT 1 FROM _korvel_sync_batches b WHERE b.batch_id = "
                     "r.batch_id AND "
                     "b.applied_at IS NOT NULL)"),
              "0")
        << table;
  }
  // A batch is stored with every record of its answer, or not at all.
  EXPECT_EQ(Scalar(R"(SELECT count(*) FROM _korvel_sync_batches b
                      WHERE (SELECT count(*) FROM _korvel_raw_originals r WHERE r.batch_id = b.batch_id)
                          + (SELECT count(*) FROM _korvel_raw_shapes r WHERE r.batch_id = b.batch_id)
                         <> (SELECT sum(jsonb_array_length(c.value -> 'created')
                                        + jsonb_array_length(c.value -> 'updated')
                                        + jsonb_array_length(c.value -> 'deleted'))
                             FROM jsonb_each(b.payload_json::jsonb -> 'changes') c
                             WHERE c.key IN ('originals', 'shapes') AND jsonb_typeof(c.value) = 'object'))"),
            "0");
}

// `done` is checked before the clock, so it returns true if `done` already holds, even with a zero
// timeout; otherwise it checks every 20 ms.
bool SyncTest::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Returns the highest pid holding a granted advisory lock in this database, 0 when none does, and
// -1 when `Scalar` reports an error.
int SyncTest::SyncLockHolder() {
  const std::string pid = Scalar(
      "SELECT coalesce(max(pid), 0) FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
      "database = (SELECT oid FROM pg_database WHERE datname = current_database())");
  return pid.starts_with("error") ? -1 : std::stoi(pid);
}

// True only when exactly one ungranted lock of that backend is on the table.
bool SyncTest::WaitsForTable(int pid, const std::string& table) {
  return Scalar("SELECT count(*) FROM pg_locks WHERE NOT granted AND pid = " + std::to_string(pid) +
                " AND relation = 'public." + table + "'::regclass") == "1";
}

bool SyncTest::BackendGone(int pid) {
  return Scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == "0";
}

// Each check waits up to 50 ms for a delivery the service double holds; the default 120 s limit of
// `WaitUntil` applies.
bool SyncTest::WaitUntilDownloading(const RunningProgram& program) {
  bool held = false;
  WaitUntil([&] {
    held = service_.WaitForPausedDelivery(50ms);
    return held || program.Ended();
  });
  return held;
}

}  // namespace korvel::testing
