// `korvel-cli sync pull` and `sync rebuild` as a user runs them: the built program, the service
// double serving a generated data set, a real PostgreSQL + PostGIS server and the real secret
// store.

#include <gtest/gtest.h>

#include <string>

#include "db/postgres/settings.hpp"
#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "platform/secret_store.hpp"
#include "support/postgres_fixture.hpp"
#include "support/publishing_failure.hpp"
#include "support/test_support.hpp"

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

  // The built program with `args`; when the first is a path, that program instead.
  RunResult Run(std::vector<std::string> args, const std::string& input = "") {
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

  r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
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

}  // namespace
}  // namespace korvel::testing
