// `korvel-cli sync pull` and `sync rebuild` as a user runs them: the built program, the service
// double serving a generated data set, a real PostgreSQL + PostGIS server and the real secret
// store.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "db/postgres/backend.hpp"
#include "db/postgres/settings.hpp"
#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "platform/secret_store.hpp"
#include "support/postgres_fixture.hpp"
#include "support/publishing_failure.hpp"
#include "support/test_support.hpp"
#include "sync/status.hpp"

namespace korvel::testing {
namespace {

constexpr const char* kToken = "sync-pull-test-token";

// The published tables' contents without the columns each write renews (fid, published_at).
constexpr const char* kPublishedContents = R"(
SELECT md5(string_agg(row, E'\n' ORDER BY row)) FROM (
  SELECT 'a' || (a.*)::text AS row FROM (SELECT asset_record_id, asset_config_id, asset_description, asset_class,
    asset_type, asset_subtype, asset_group, asset_custom_data FROM korvel_assets) a
  UNION ALL
  SELECT 'c' || (c.*)::text FROM (SELECT component_record_id, asset_record_id, component_config_id,
    component_description, asset_class, asset_type, asset_subtype, asset_group, component_group,
    component_custom_data, shape_record_id, component_status_code, condition_label, condition_raw,
    condition_function_id, condition_factors, condition_information, condition_modified_at, condition_modified_by,
    treatment_uid, treatment_label, treatment_description, treatment_cost_units, treatment_unit_of_measure,
    treatment_unit_rate, treatment_cost_method, treatment_cost_label, treatment_default_life,
    next_treatment_description, next_treatment_reason, next_treatment_fixed_price,
    next_treatment_cost_units_override, next_treatment_cost_unit_factor, next_treatment_expected_date,
    next_treatment_type, next_treatment_uid, next_treatment_label, next_treatment_unit_of_measure,
    next_treatment_unit_rate, next_treatment_cost_units, next_treatment_type_label,
    next_treatment_cost_units_label, next_treatment_cost_label FROM korvel_components) c
  UNION ALL
  SELECT 'g' || shape_record_id || ' ' || ST_AsEWKT(shape) FROM korvel_geometry) t)";

class SyncPull : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(platform::UserSecretStore().Remove(db::kPostgresPasswordAccount));
    const auto s = Settings();
    const RunResult r = Run({"sync", "configure", "--database", "postgres"},
                            s.host + "\n" + std::to_string(s.port) + "\n" + database_ +
                                "\n28355\n" + s.user + "\n" + s.password + "\ndisable\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  // The built program with `args`; when the first is a path, that program instead. `env` is set
  // (or with nullopt removed) on top of the user's.
  RunResult Run(std::vector<std::string> args, const std::string& input = "",
                const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::string program = KORVEL_CLI_PATH;
    if (!args.empty() && args.front().starts_with("/")) {
      program = args.front();
      args.erase(args.begin());
    }
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = input;
    options.env = {{"HOME", home_.path()},
                   {"KORVEL_AUTH_TOKEN", kToken},
                   {"KORVEL_DEVICE_ID", "device-1"},
                   {"KORVEL_CLI_LOG", "true"},
                   {"KORVEL_API_BASE_URL", service_.BaseURL()}};
    for (const auto& [name, value] : env) options.env[name] = value;
    return RunProgram(program, args, options);
  }
  RunResult Pull() { return Run({"sync", "pull", "--database", "postgres"}); }

  // The log's lines since the last call.
  std::string NewLog() {
    const std::string log = ReadFile(work_.path() + "/korvelcli.log");
    std::string fresh = log.substr(std::min(logRead_, log.size()));
    logRead_ = log.size();
    return fresh;
  }
  static int64_t Count(const std::string& text, const std::string& what) {
    int64_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  int64_t Number(const std::string& sql) { return std::stoll(Scalar(sql)); }

  void ExpectPublished(const DatasetPublished& expected) {
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_assets"), expected.assets);
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_components"), expected.components);
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_geometry"), expected.shapes);
    for (const auto& [type, n] : expected.shapesByType) {
      EXPECT_EQ(Number("SELECT count(*) FROM korvel_geometry WHERE shape_type = '" + type + "'"), n)
          << type;
    }
  }
  void ExpectWarnings(const std::string& log, const DatasetPullFacts& facts) {
    EXPECT_EQ(Count(log, "repaired with MakeValid"), facts.repairedShapes);
    EXPECT_EQ(Count(log, "unknown option value"), facts.unknownOptionValues);
    EXPECT_EQ(Count(log, "colliding attribute labels"), Dataset::CollidingForms());
  }

  TempDir home_;
  TempDir work_;
  FakeService service_;
  size_t logRead_ = 0;
};

TEST_F(SyncPull, FirstPullSecondPullAndRebuildOfAGeneratedDataSet) {
  const Dataset dataset({.records = 3000, .seed = 7, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = true});
  NewLog();

  RunResult r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");  // no progress line into a pipe
  std::string log = NewLog();
  EXPECT_NE(log.find("Sync pull completed successfully."), std::string::npos);
  ExpectPublished(answers.firstFacts.publishedAfter);
  ExpectWarnings(log, answers.firstFacts);
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_raw_originals") +
                Number("SELECT count(*) FROM _korvel_raw_shapes"),
            answers.firstFacts.liveRecords + answers.firstFacts.deletedRecords);
  // Every record stored as the text it was received as, inside the stored answer.
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_raw_originals r JOIN _korvel_sync_batches b USING "
                   "(batch_id) "
                   "WHERE NOT r.is_deleted AND position(r.record_json IN b.payload_json) = 0"),
            "0");
  EXPECT_EQ(Scalar("SELECT md5(payload_json) FROM _korvel_sync_batches"),
            Scalar("SELECT md5($answer$" + *answers.firstPull + "$answer$)"));
  EXPECT_NE(Number("SELECT count(*) FROM _korvel_managed_views"), 0);

  // The second pull asks from the first's timestamp and applies updates and deletions. It runs
  // on a terminal: the progress line is drawn there, and cleared, but never logged.
  r = Run({"/usr/bin/script", "-qefc",
           std::string(KORVEL_CLI_PATH) + " sync pull --database postgres", "/dev/null"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\r\033[KPublishing batch "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\033[KStoring raw originals: "), std::string::npos) << r.out;
  // With their totals: the answer's declared size, the rows of each type, the batch's records.
  for (const char* drawn :
       {R"(\r\x1b\[KReceiving changes: [0-9.]+ k?M?B of [0-9.]+ k?M?B \([0-9]+%\))",
        R"(\r\x1b\[KStoring raw originals: [0-9,]+ of [0-9,]+ rows)",
        R"(\r\x1b\[KPublishing batch [0-9a-f-]{36}: [0-9,]+ of [0-9,]+ records)"}) {
    EXPECT_TRUE(std::regex_search(r.out, std::regex(drawn))) << drawn << "\n" << r.out;
  }
  log = NewLog();
  EXPECT_EQ(log.find("Publishing batch"), std::string::npos);
  const auto pulls =
      service_.RequestsTo("GET", std::string(FakeService::kApiPrefix) + kSyncPullApiPath);
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].query.find("last_pulled_at"), std::string::npos);
  EXPECT_NE(pulls[1].query.find("last_pulled_at=" + std::to_string(dataset.FirstTimestamp())),
            std::string::npos);
  ExpectPublished(answers.secondFacts.publishedAfter);
  ExpectWarnings(log, answers.secondFacts);
  EXPECT_EQ(
      Scalar(
          "SELECT count(*) FROM _korvel_sync_batches WHERE asset_components_published_at IS NULL"),
      "0");
  const std::string published = Scalar(kPublishedContents);

  // A rebuild publishes both stored batches again, to the same rows.
  r = Run({"sync", "rebuild", "--database", "postgres"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  log = NewLog();
  EXPECT_EQ(Scalar(kPublishedContents), published);
  EXPECT_EQ(Count(log, "repaired with MakeValid"),
            answers.firstFacts.repairedShapes + answers.secondFacts.repairedShapes);
  EXPECT_EQ(Count(log, "colliding attribute labels"), Dataset::CollidingForms());
  EXPECT_EQ(Scalar("SELECT min(fid) FROM korvel_assets"), "1");  // numbering starts again
  EXPECT_NE(log.find("Sync rebuild completed successfully."), std::string::npos);
}

// A batch whose publishing fails stays stored and pending, the checkpoint moves past it, and
// the next pull publishes it together with its own batch once the cause is gone (here a form
// whose labels conflict, mended in the next configuration list).
TEST_F(SyncPull, APublishingFailureKeepsTheBatchAndTheNextPullPublishesBoth) {
  ScriptPublishingFailureMendedNextPull(service_);

  RunResult r = Pull();
  EXPECT_EQ(r.exitCode, 1);
  const std::string batch = Scalar("SELECT batch_id::text FROM _korvel_sync_batches");
  EXPECT_NE(NewLog().find(JSONEscaped(PublishingFailureMessage("PostgreSQL", batch))),
            std::string::npos);
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE applied_at IS NOT NULL AND "
                   "asset_components_published_at IS NULL"),
            "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_assets"), "0");
  // The summary comes first, then the failure.
  const size_t summary =
      r.out.find(" INF Sync pull summary batches=0 records=0 shapes=0 warnings=0");
  EXPECT_NE(summary, std::string::npos) << r.out;
  EXPECT_LT(summary, r.out.find(" ERR "));

  // `sync status` says a batch waits, and that nothing was published yet: with a status of its
  // own, and the batch named.
  r = Run({"sync", "status"}, "", {{"KORVEL_CLI_LOG", std::nullopt}});
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_NE(r.out.find("Pending batches:  1 received but not yet published"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  " + batch + "  received "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Last published:   never\n"), std::string::npos) << r.out;
  r = Run({"sync", "status", "--json"});
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_NE(r.out.find("\"pending\": 1,\n  \"pending_batches\": [\n    {\n      \"batch_id\": \"" +
                       batch + "\",\n      \"received_at\": \""),
            std::string::npos)
      << r.out;

  r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Run({"sync", "status", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"pending\": 0,\n  \"pending_batches\": [],"), std::string::npos) << r.out;
  const auto pulls =
      service_.RequestsTo("GET", std::string(FakeService::kApiPrefix) + kSyncPullApiPath);
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_NE(pulls[1].query.find("last_pulled_at=1000"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT string_agg(asset_record_id, ',' ORDER BY 1) FROM korvel_assets"),
            "a1,a2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE asset_components_published_at "
                   "IS NOT NULL"),
            "2");
}

// A scheduled pull: only errors and the one summary line on the console, every event in
// korvelcli.log; a pull that brings nothing new lists no view it left as it was.
TEST_F(SyncPull, QuietPullShowsOnlyTheSummaryAndTheLogKeepsEverything) {
  const Dataset dataset({.records = 600, .seed = 5, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  NewLog();
  const std::map<std::string, std::optional<std::string>> infoLevel = {
      {"KORVEL_CLI_LOG", std::nullopt}};
  // No --database: PostgreSQL is the one configured.
  RunResult r = Run({"sync", "pull", "--quiet"}, "", infoLevel);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const DatasetPullFacts& facts = answers.firstFacts;
  const int64_t warnings =
      facts.repairedShapes + facts.unknownOptionValues + Dataset::CollidingForms();
  std::string fields =
      "batches=1 records=" + Scalar("SELECT count(*) FROM _korvel_raw_originals") +
      " shapes=" + Scalar("SELECT count(*) FROM _korvel_raw_shapes") + " layer_views=" +
      Scalar("SELECT count(*) FROM _korvel_managed_views WHERE view_schema = 'kr'") +
      " warnings=" + std::to_string(warnings);
  for (const auto& [kind, n] : {std::pair{"repaired_shapes", facts.repairedShapes},
                                {"unknown_option_values", facts.unknownOptionValues},
                                {"colliding_labels", int64_t{Dataset::CollidingForms()}}}) {
    if (n > 0) fields += std::string(" ") + kind + "=" + std::to_string(n);
  }
  fields += "\n";
  ASSERT_GT(facts.repairedShapes, 0);
  // Standard output is a pipe here, so the line carries its date.
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]+:[0-9]{2}[AP]M INF Sync pull summary; every "
                 "warning is in korvelcli\\.log " +
                 fields)))
      << r.out << "\nwanted " << fields;
  const std::string log = NewLog();
  ExpectWarnings(log, facts);
  EXPECT_NE(log.find("\"message\":\"Created View\""), std::string::npos);
  EXPECT_NE(log.find("Sync pull completed successfully."), std::string::npos);
  EXPECT_NE(log.find("\"message\":\"Sync pull summary; every warning is in korvelcli.log\""),
            std::string::npos);

  // Nothing new: no view changes, so no "Created View" line on the console or in the log.
  r = Run({"sync", "pull"}, "", infoLevel);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Created View"), std::string::npos) << r.out;
  EXPECT_EQ(NewLog().find("Created View"), std::string::npos);
  EXPECT_NE(r.out.find(" INF Sync pull summary; every warning is in korvelcli.log batches=1 "
                       "records=0 shapes=0 layer_views="),
            std::string::npos)
      << r.out;
  // With debug logging they are there, at debug level.
  r = Run({"sync", "rebuild"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(NewLog().find("{\"level\":\"debug\",\"name\":\"\\\"kr\\\"."), std::string::npos);

  // KORVEL_CLI_QUIET does what --quiet does.
  r = Run({"sync", "rebuild"}, "",
          {{"KORVEL_CLI_LOG", std::nullopt}, {"KORVEL_CLI_QUIET", "true"}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.find(" INF Sync rebuild summary") != std::string::npos &&
              r.out.find('\n') == r.out.size() - 1)
      << r.out;
}

// `sync status` on a mirror with no schema, an empty one and one that is up to date: read-only,
// without --database (PostgreSQL is the one configured), as text and as JSON.
TEST_F(SyncPull, StatusOfAMirrorWithoutSchemaEmptyAndUpToDate) {
  const std::map<std::string, std::optional<std::string>> infoLevel = {
      {"KORVEL_CLI_LOG", std::nullopt}};
  // sync configure made the schema; without it, status says so and changes nothing.
  Exec("ALTER TABLE _korvel_sync_batches RENAME TO saved_batches");
  RunResult r = Run({"sync", "status", "--json"}, "", infoLevel);
  EXPECT_EQ(r.exitCode, 4) << r.out << r.err;  // no mirror
  EXPECT_NE(r.out.find("\"schema_present\": false"), std::string::npos) << r.out;
  EXPECT_EQ(Scalar("SELECT to_regclass('_korvel_sync_batches') IS NULL"), "true");
  Exec("ALTER TABLE saved_batches RENAME TO _korvel_sync_batches");

  r = Run({"sync", "status", "--json"}, "", infoLevel);
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;  // never published
  const auto s = Settings();
  EXPECT_EQ(r.out, R"({
  "backend": "postgres",
  "location": "database \")" +
                       database_ + R"(\" on )" + s.host + ":" + std::to_string(s.port) +
                       R"(",
  "mirror_present": true,
  "schema_present": true,
  "batches": 0,
  "last_received": null,
  "last_applied": null,
  "last_published": null,
  "pending": 0,
  "pending_batches": [],
  "published": {
    "assets": 0,
    "components": 0,
    "shapes": {}
  },
  "layer_views": 0,
  "geometry_epsg": 28355,
  "shapes_outside_epsg_area": 0
}
)");

  const Dataset dataset({.records = 600, .seed = 5, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  ASSERT_EQ(Pull().exitCode, 0);
  // Log lines go to standard error, so standard output is the JSON alone, or nothing.
  Exec("ALTER TABLE _korvel_sync_batches RENAME COLUMN received_at TO arrived_at");
  r = Run({"sync", "status", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(" ERR error=\"could not read the PostgreSQL sync batches: ERROR:  column "
                       "\\\"received_at\\\" does not exist"),
            std::string::npos)
      << r.err;
  Exec("ALTER TABLE _korvel_sync_batches RENAME COLUMN arrived_at TO received_at");
  r = Run({"sync", "status", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n") && r.out.ends_with("\n}\n")) << r.out;
  const DatasetPublished& published = answers.firstFacts.publishedAfter;
  std::string shapes;
  for (const auto& [type, n] : published.shapesByType) {
    shapes +=
        std::string(shapes.empty() ? "" : ",") + "\n      \"" + type + "\": " + std::to_string(n);
  }
  for (const std::string& part : {
           std::string("\"batches\": 1,"),
           std::string("\"pending\": 0,"),
           "\"assets\": " + std::to_string(published.assets) + ",",
           "\"components\": " + std::to_string(published.components) + ",",
           "\"shapes\": {" + shapes + "\n    }",
           "\"layer_views\": " +
               Scalar("SELECT count(*) FROM _korvel_managed_views WHERE view_schema = 'kr'"),
       }) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex(
          R"("last_published": \{\n    "at": "20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z",\n    "seconds_ago": [0-9]+\n  \})")))
      << r.out;

  EXPECT_NE(r.out.find("\"geometry_epsg\": 28355,\n  \"shapes_outside_epsg_area\": 0\n}"),
            std::string::npos)
      << r.out;
  // PostgreSQL's count of the shapes outside an EPSG's area of use: none for the data's own
  // zone, every one for WGS 84 (the data is in metres of MGA zone 55).
  auto db = Connect();
  const auto deadline = db::DeadlineIn(std::chrono::seconds(30));
  const db::SyncStatements& sql = db::PostgresSyncStatements();
  auto own = sync::CheckShapeArea(*db, sql, 28355, deadline);
  auto wgs84 = sync::CheckShapeArea(*db, sql, 4326, deadline);
  ASSERT_TRUE(own && *own && wgs84 && *wgs84);
  // With none outside, the shapes are not counted at all.
  EXPECT_EQ((*own)->shapes, 0);
  EXPECT_EQ((*own)->outside, 0);
  EXPECT_EQ((*wgs84)->shapes, published.shapes);
  EXPECT_EQ((*wgs84)->outside, published.shapes);
  EXPECT_TRUE((*wgs84)->MostlyOutside());

  r = Run({"sync", "status"}, "", infoLevel);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(
      r.out.starts_with("Mirror:           PostgreSQL (--database postgres)\n"
                        "Read from:        database \"" +
                        database_ + "\" on " + s.host + ":" + std::to_string(s.port) +
                        "\nSchema:           present\nBatches stored:   1\n"))
      << r.out;
  EXPECT_NE(r.out.find("Pending batches:  none\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("Last published:   [0-9-]+ [0-9:]+ UTC \\([0-9]+s ago\\)")))
      << r.out;
  EXPECT_EQ(r.err, "");
}

// A nightly run on a server with no desktop session: the secret store cannot be reached, and
// PostgreSQL's password comes from libpq's own PGPASSWORD or password file; the token from
// KORVEL_AUTH_TOKEN. Without either, the message says what to set. The password is never shown.
TEST_F(SyncPull, UnattendedPullWithoutTheSecretStore) {
  const Dataset dataset({.records = 200, .seed = 3, .faults = {}});
  ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  const std::string password = Settings().password;
  std::map<std::string, std::optional<std::string>> noSession = {
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"DISPLAY", std::nullopt},
      {"XDG_RUNTIME_DIR", work_.path()},
      {"PGPASSWORD", std::nullopt},
      {"PGPASSFILE", std::nullopt},
      {"KORVEL_CLI_LOG", std::nullopt}};

  RunResult r = Run({"sync", "pull"}, "", noSession);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("fe_sendauth: no password supplied; the secret store could not be read "
                       "(secret store: could not connect: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("); for runs without the secret store set PGPASSWORD or put the password "
                       "in the PostgreSQL password file (~/.pgpass, or the file PGPASSFILE "
                       "names), and set KORVEL_AUTH_TOKEN for the API token"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches"), "0");

  auto withPassword = noSession;
  withPassword["PGPASSWORD"] = password;
  r = Run({"sync", "pull"}, "", withPassword);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches"), "1");

  // libpq's password file, which it reads only when no one else may.
  const std::string passfile = work_.path() + "/pgpass";
  const auto s = Settings();
  WriteFile(passfile, s.host + ":" + std::to_string(s.port) + ":" + database_ + ":" + s.user + ":" +
                          password + "\n");
  std::filesystem::permissions(
      passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto withFile = noSession;
  withFile["PGPASSFILE"] = passfile;
  r = Run({"sync", "status"}, "", withFile);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Batches stored:   1\n"), std::string::npos) << r.out;

  // The token: the stored one cannot be read either; KORVEL_AUTH_TOKEN is what to set.
  WriteFile(home_.path() + "/.korvel-cli/auth.json", "{}");
  auto noToken = withPassword;
  noToken["KORVEL_AUTH_TOKEN"] = std::nullopt;
  r = Run({"sync", "pull"}, "", noToken);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("could not read the API token: secret store: could not connect: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("; set KORVEL_AUTH_TOKEN to run without the secret store"),
            std::string::npos)
      << r.out;

  const std::string everything = ReadFile(work_.path() + "/korvelcli.log") + r.out + r.err;
  EXPECT_EQ(everything.find(password), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
