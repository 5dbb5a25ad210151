// The raw import and publishing on a real PostgreSQL + PostGIS server, driven in-process with
// small pulls written by hand: what is stored, what is published, the warnings in their order,
// and on a failure the message naming the first record that failed.

#include "publish/publish.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/uuid.hpp"
#include "db/postgres/backend.hpp"
#include "db/sync_statements.hpp"
#include "fake_service/dataset.hpp"
#include "pull/pull.hpp"
#include "raw_import/raw_import.hpp"
#include "records/config_records.hpp"
#include "support/published_data.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

// A configuration list: an asset configuration "water" with a form whose labels collide and
// whose second attribute has options, and its component configuration "valve".
const char* const kConfigList = R"([{
  "config_id": "water", "id": "cls-water", "path": "Water > Pipe", "asset_class": "Water", "asset_type": "Pipe",
  "attribute_form_id": "form-water", "attribute_form": {"id": "form-water", "attributes": [
    {"field_uid": "f1", "label": "Size"},
    {"field_uid": "f2", "label": "Material", "options": [{"value": "ci", "label": "Cast iron"}]},
    {"field_uid": "f3", "label": "Size"}]},
  "components": [{"config_id": "valve", "id": "cls-valve", "component_group": "Valves",
                  "attribute_form": {"id": "form-valve", "attributes": [{"field_uid": "v1", "label": "Turns"}]}}]
}])";

// Builds one asset original as JSON text by splicing strings; `id`, `attr` and `config` go in
// unescaped, so each must already be valid where it lands. With the defaults, Asset("a1") yields
// {"id": "a1", "kind": "asset", "config_id": "asset/water", "description": "Asset a1", "data":
// {"attr": {"f1": 100}}}.
std::string Asset(const std::string& id, const std::string& attr = R"({"f1": 100})",
                  const std::string& config = "asset/water") {
  // `attr` is raw JSON rather than a quoted string, which lets a caller pass a non-object such as
  // "[1]" to reach the custom-data error.
  return R"({"id": ")" + id + R"(", "kind": "asset", "config_id": ")" + config +
         R"(", "description": "Asset )" + id + R"(", "data": {"attr": )" + attr + "}}";
}

// Builds a component original under "classification/valve" whose attribute v1 is 3. An empty
// `parent` or `shape` still writes its key, holding an empty string.
std::string Component(const std::string& id, const std::string& parent, const std::string& shape,
                      const std::string& details = "") {
  // `details`, when given, is appended as further members of "data". For example, a `details` of
  // "status_code": "OK" ends the record with "data": {"attr": {"v1": 3}, "status_code": "OK"}}.
  return R"({"id": ")" + id +
         R"(", "kind": "component", "config_id": "classification/valve", "parent_id": ")" + parent +
         R"(", "shape_id": ")" + shape + R"(", "data": {"attr": {"v1": 3})" +
         (details.empty() ? "" : ", " + details) + "}}";
}

// The WKT is inserted unescaped, so "" or " " produce the blank shape_wkt values that the
// missing-WKT cases rely on.
std::string Shape(const std::string& id, const std::string& wkt) {
  return R"({"id": ")" + id + R"(", "shape_wkt": ")" + wkt + R"("})";
}

// Puts ", " between items only once `out` holds text, so an empty vector gives "" and a single
// item is returned unchanged.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// A pull answer with the given originals and shapes created and identifiers deleted.
std::string Answer(int64_t timestamp, const std::vector<std::string>& originals,
                   const std::vector<std::string>& shapes,
                   const std::vector<std::string>& deletedOriginals = {},
                   const std::vector<std::string>& deletedShapes = {}) {
  // Wraps each identifier in double quotes before joining, so {"a2", "c3"} becomes "a2", "c3"
  // inside the deleted arrays.
  auto quoted = [](const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) out.push_back("\"" + id + "\"");
    return Join(out);
  };
  // Every answer carries both sections, originals and shapes, each with created and deleted
  // arrays. The originals' updated array is always empty, so a changed record is sent as a new
  // creation, as the second batch of DeletionsAndReplacementsFollowTheBatchOrder does with a1.
  return R"({"timestamp": )" + std::to_string(timestamp) +
         R"(, "changes": {"originals": {"created": [)" + Join(originals) +
         R"(], "updated": [], "deleted": [)" + quoted(deletedOriginals) +
         R"(]}, "shapes": {"created": [)" + Join(shapes) + R"(], "deleted": [)" +
         quoted(deletedShapes) + "]}}}";
}

// Gives each test its own connection on top of PublishedDataTest. Each test imports its pulls and
// then publishes them through the same statement set.
class Publishing : public PublishedDataTest {
 protected:
  void SetUp() override {
    PublishedDataTest::SetUp();
    // When the base class has skipped the test, db_ stays null; the skip also keeps the test body
    // from running.
    if (IsSkipped()) return;
    db_ = Connect();
  }

  // The PostgreSQL statement set is used by both the raw import and publishing, so the two stages
  // always target the same dialect.
  const db::SyncStatements& Sql() const { return db::PostgresSyncStatements(); }

  // Stores one pull as the raw import does; the test fails when it cannot.
  std::string Import(const std::string& answer, const std::string& configList = kConfigList) {
    // A fresh stash per call gives every import a new random batch ID.
    auto stash = MakeStash(answer, configList);
    auto imported = raw_import::importSyncStash(*db_, Sql(), "PostgreSQL", kEPSG, stash);
    // EXPECT rather than ASSERT: a failed import records the failure but still returns the batch
    // ID. The tests that expect a failed import call importSyncStash themselves.
    EXPECT_TRUE(imported) << imported.error().message();
    return stash.batchID;
  }

  // Parses the answer and the configuration list into a stash. When either parse fails, the
  // failure is recorded and the matching stash members are left default-constructed. The stash
  // timestamp is copied from the parsed answer, not set independently.
  pull::PullStash MakeStash(const std::string& answer, const std::string& configList) {
    pull::PullStash stash;
    stash.batchID = NewUUIDv4().value();
    auto parsed = pull::ReadSyncAnswer(answer, 0);
    EXPECT_TRUE(parsed) << parsed.error().message();
    if (parsed) {
      stash.answer = *parsed;
      stash.timestamp = (*parsed)->Timestamp();
    }
    auto classifications = records::parseSyncClassifications(configList);
    EXPECT_TRUE(classifications) << classifications.error().message();
    if (classifications) stash.classifications = *classifications;
    return stash;
  }

  // The default of 10000 rows puts every small hand-written pull into one chunk. Passing 1 or 2
  // splits the same rows into many chunks, which is how the tests vary chunk boundaries.
  publish::PublishOutcome Publish(size_t chunkRows = 10000) {
    publish::PublishOptions options;
    options.chunkRows = chunkRows;
    return publish::publishAssetsComponents(*db_, Sql(), options);
  }

  // std::stoll throws when the scalar's text is not an integer.
  int64_t Number(const std::string& sql) { return std::stoll(Scalar(sql)); }

  // Keeps only the message texts, so warnings are compared by exact wording and exact order.
  static std::vector<std::string> Texts(const std::vector<Error>& errors) {
    std::vector<std::string> out;
    for (const Error& e : errors) out.push_back(e.message());
    return out;
  }

  // Owned by the fixture; created in SetUp after the base class has prepared the database.
  std::unique_ptr<db::Database> db_;
};

TEST_F(Publishing, StoresTheBatchAsReceivedAndPublishesIt) {
  const std::string answer = Answer(1000,
                                    {Asset("a1", R"({"f1": 100, "f2": "ci", "f3": 7})"),
                                     Component("c1", "a1", "s1", R"("status_code": "OK")")},
                                    {Shape("s1", "POINT Z (1 2 3)")});
  const std::string batch = Import(answer);

  // Compares inside the server against a quoted literal, so the stored payload must equal the
  // answer byte for byte, not merely as parsed JSON.
  EXPECT_EQ(Scalar("SELECT payload_json = " + Literal(answer) + " FROM _korvel_sync_batches"),
            "true");
  // applied_at is set by the raw import alone, before any publishing.
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE applied_at IS NOT NULL"), "1");
  // Each record's text exactly as it stands in the answer, its promoted columns beside it.
  EXPECT_EQ(Scalar("SELECT record_json FROM _korvel_raw_originals WHERE id = 'c1'"),
            Component("c1", "a1", "s1", R"("status_code": "OK")"));
  EXPECT_EQ(Scalar("SELECT data FROM _korvel_raw_originals WHERE id = 'a1'"),
            R"({"attr": {"f1": 100, "f2": "ci", "f3": 7}})");
  EXPECT_EQ(Scalar("SELECT shape_wkt FROM _korvel_raw_shapes"), "POINT Z (1 2 3)");
  // Two rows: the asset configuration "water" and its nested component configuration "valve".
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_classifications"), "2");

  const publish::PublishOutcome out = Publish();
  // The streamed message is only evaluated when the assertion fails, that is, when error holds a
  // value.
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.batches, 1);
  // Custom data is keyed by label, not field uid. The option value "ci" becomes its label "Cast
  // iron", and the second "Size" (f3) gets the numbered label "Size (1)".
  EXPECT_EQ(Scalar("SELECT asset_custom_data FROM korvel_assets WHERE asset_record_id = 'a1'"),
            R"j({"Material":"Cast iron","Size":100,"Size (1)":7})j");
  EXPECT_EQ(
      Scalar(
          "SELECT concat_ws('|', asset_class, asset_type, asset_description) FROM korvel_assets"),
      "Water|Pipe|Asset a1");
  // The class, type and group come from the configurations, the status code from the component's
  // details, and {"Turns":3} from v1's label.
  EXPECT_EQ(Scalar("SELECT concat_ws('|', asset_record_id, component_group, component_status_code, "
                   "component_custom_data, shape_record_id) FROM korvel_components"),
            R"(a1|Valves|OK|{"Turns":3}|s1)");
  // Stored as a three-dimensional point: the word went, the third ordinate stayed.
  EXPECT_EQ(Scalar("SELECT ST_AsText(shape) || ' ' || ST_SRID(shape) FROM korvel_geometry"),
            "POINT Z (1 2 3) 28355");
  // Publishing marks the batch, which is what later keeps it from counting as pending.
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE asset_components_published_at "
                   "IS NOT NULL"),
            "1");
  (void)batch;
}

// Checks that every warning publishing raises arrives in the row-by-row order, even when each
// record is its own chunk.
TEST_F(Publishing, WarningsComeInTheOrderRowByRowPublishingGivesThem) {
  Import(Answer(1000,
                {Asset("a1", R"({"f2": "unknown"})"), Asset("a2", "{}", "asset/gone"),
                 Component("c1", "a1", "s2"), Component("c2", "a2", "s1")},
                {Shape("s1", "POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))"), Shape("s2", "POINT (1 1)"),
                 Shape("s3", "POLYGON ((0 0, 3 3, 3 0, 0 3, 0 0))")}));
  // chunkRows of 1 splits the pull into one chunk per row, yet the warnings below still come in
  // row order. The expected list starts with the form warning and then follows a1 and a2. The two
  // bowtie polygons s1 and s3 close the list; the valid point s2 adds nothing.
  const publish::PublishOutcome out = Publish(/*chunkRows=*/1);
  ASSERT_FALSE(out.error) << out.error->message();
  // The batch ID is random per import, so it is read back to build the expected shape warnings.
  const std::string batch = Scalar("SELECT batch_id::text FROM _korvel_sync_batches");
  EXPECT_EQ(
      Texts(out.warnings),
      (std::vector<std::string>{
          R"(form "form-water" has colliding attribute labels; assigned numbered labels for f3)",
          R"(asset "a1" configuration "asset/water": attribute "f2" (Material) has unknown option value "unknown"; preserved original value)",
          R"(record a2. could not find configuration "asset/gone" is missing)",
          "shape \"s1\" in batch " + batch +
              " contained invalid geometry and was repaired with MakeValid; raw WKT was retained "
              "unchanged",
          "shape \"s3\" in batch " + batch +
              " contained invalid geometry and was repaired with MakeValid; raw WKT was retained "
              "unchanged",
      }));
  // The unconfigured asset is written with empty classification values.
  EXPECT_EQ(
      Scalar("SELECT coalesce(asset_class, 'NULL') || ' ' || asset_custom_data FROM korvel_assets "
             "WHERE asset_record_id = 'a2'"),
      "NULL {}");
}

// The first record that fails names the failure, whether it fails on our side or the server's,
// in whichever chunk it was sent; the batch stays pending and nothing of it is published.
TEST_F(Publishing, TheFirstFailingRecordIsTheOneNamed) {
  // One failing pull: `error` is compared as a prefix because server messages continue past the
  // part shown.
  struct Case {
    const char* name;
    std::string answer;
    std::string error;  // the start of the message
  };
  // Cases come in pairs that swap the order of a server-side and a client-side failure. Each pair
  // checks that whichever comes first in the batch is the one named.
  const Case cases[] = {
      {"a shape the server cannot read comes before a later shape without WKT",
       Answer(1000, {}, {Shape("s1", "POINT (1 1)"), Shape("s2", "POINT (1 x)"), Shape("s3", "")}),
       R"(could not publish shape "s2": ERROR:  parse error - invalid geometry)"},
      {"a shape without WKT comes before a later unreadable one",
       Answer(1000, {}, {Shape("s1", " "), Shape("s2", "POINT (1 x)")}),
       R"(shape "s1" has no WKT geometry; ensure the API supports include_wkt=true)"},
      {"a measure without elevation",
       Answer(1000, {}, {Shape("s1", "POINT (1 1)"), Shape("s2", "POINT M (1 2 3)")}),
       "M-only WKT is not supported"},
      {"an asset without configuration", Answer(1000, {Asset("a1"), Asset("a2", "{}", "")}, {}),
       R"(asset "a2" has no configuration ID)"},
      {"custom data that is no object", Answer(1000, {Asset("a1", "[1]")}, {}),
       R"(asset "a1" custom data: custom attributes must be a JSON object)"},
      {"a component whose asset exists nowhere",
       Answer(1000,
              {Asset("a1"), Component("c1", "a1", ""), Component("c2", "nowhere", ""),
               Component("c3", "a1", "")},
              {}),
       R"(could not publish component "c2": ERROR:  references missing asset "nowhere")"},
      {"a component whose shape was never published",
       Answer(1000, {Asset("a1"), Component("c1", "a1", "s9")}, {Shape("s1", "POINT (1 1)")}),
       R"(could not publish component "c1": ERROR:  references missing shape "s9")"},
      {"a value the server refuses comes before a component without parent",
       Answer(
           1000,
           {Asset("a1"),
            Component("c1", "a1", "", R"("condition": {"ca_date_start": "not a date"})"),
            R"({"id": "c2", "kind": "component", "config_id": "classification/valve", "data": {"attr": {}}})"},
           {}),
       R"(could not publish component "c1": ERROR:  invalid input syntax for type timestamp with time zone)"},
      {"a component without parent comes before a later value the server refuses",
       Answer(
           1000,
           {Asset("a1"),
            R"({"id": "c1", "kind": "component", "config_id": "classification/valve", "data": {"attr": {}}})",
            Component("c2", "a1", "", R"("condition": {"ca_date_start": "not a date"})")},
           {}),
       R"(component "c1" has no parent asset ID)"},
      {"component details of the wrong kind",
       Answer(1000, {Asset("a1"), Component("c1", "a1", "", R"("status_code": 5)")}, {}),
       R"(component "c1" details: could not parse component data: "status_code": expected a string, found number)"},
  };
  // Each case runs with chunks of 1, 2 and 10000 rows, so the failing record falls at different
  // chunk positions.
  for (const Case& c : cases) {
    for (size_t chunkRows : {size_t{1}, size_t{2}, size_t{10000}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunkRows));
      // Empties the published tables, batches and classifications before each run; CASCADE also
      // empties any table whose foreign keys reference them.
      Exec(
          "TRUNCATE korvel_components, korvel_assets, korvel_geometry, _korvel_sync_batches, "
          "korvel_classifications "
          "CASCADE");
      Import(c.answer);
      const publish::PublishOutcome out = Publish(chunkRows);
      ASSERT_TRUE(out.error);
      // Only the message's start is compared; the full message is streamed on mismatch.
      EXPECT_EQ(out.error->message().substr(0, c.error.size()), c.error) << out.error->message();
      // A failure publishes no batch: the batch stays pending and all three published tables
      // remain empty.
      EXPECT_EQ(out.batches, 0);
      EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE "
                       "asset_components_published_at IS NULL"),
                "1");
      EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM korvel_assets) + (SELECT count(*) FROM "
                       "korvel_components) + "
                       "(SELECT count(*) FROM korvel_geometry)"),
                "0");
    }
  }
}

// Publishing cut short by its deadline or by the end of its session: the message says which and
// names no record (none of them is at fault, so none is replayed), and nothing of the batch stays.
TEST_F(Publishing, ADeadlineOrAnEndedSessionIsNoRecordsFault) {
  // `endSession` selects termination of the publisher's backend; otherwise the 1s budget expires
  // while the publisher waits on the lock.
  struct Case {
    const char* name;
    bool endSession;
    std::string cause;
  };
  const Case cases[] = {
      {"the deadline passes", false,
       "statement cancelled after its deadline of 1s passed: ERROR:  canceling statement due to "
       "user request"},
      {"the session is ended", true,
       "the connection to the database was lost; before it went, the server said: FATAL:  "
       "terminating connection due to administrator command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(
        "TRUNCATE korvel_components, korvel_assets, korvel_geometry, _korvel_sync_batches, "
        "korvel_classifications CASCADE");
    // Two assets and one shape give the asset step rows to write, so it must take a lock on
    // korvel_assets.
    const std::string batch =
        Import(Answer(1000, {Asset("a1"), Asset("a2")}, {Shape("s1", "POINT (1 1)")}));
    // The assets' step waits on a lock the test holds.
    auto locker = Connect();
    // The 300s deadline keeps the locking transaction alive well beyond both publishing budgets.
    auto lock = locker->Begin(db::DeadlineIn(300s));
    ASSERT_TRUE(lock) << lock.error().message();
    // SHARE mode conflicts with the ROW EXCLUSIVE lock that inserts need, so publishing's asset
    // writes block while reads continue.
    ASSERT_TRUE((*lock)->Exec("LOCK TABLE public.korvel_assets IN SHARE MODE"));
    // The publisher gets its own connection so its backend pid can be read and, in the session
    // case, terminated.
    auto publisher = Connect();
    auto pid = publisher->QueryAll(db::DeadlineIn(10s), "SELECT pg_backend_pid()");
    ASSERT_TRUE(pid) << pid.error().message();
    // The pid is the first column of the single row, read as an int64 and kept as text for
    // splicing into SQL.
    const std::string backend = std::to_string(std::get<int64_t>(pid->at(0).at(0)));
    // Only the session case acts: it polls every 10ms, up to 3000 times (about 30s), until the
    // publisher's backend has an ungranted lock. It then terminates that backend, and it
    // terminates it anyway if the wait never appeared.
    std::thread ender([&] {
      if (!c.endSession) return;
      for (int i = 0; i < 3000; ++i) {
        if (Scalar("SELECT count(*) FROM pg_locks WHERE NOT granted AND pid = " + backend) == "1")
          break;
        std::this_thread::sleep_for(10ms);
      }
      Exec("SELECT pg_terminate_backend(" + backend + ")");
    });
    publish::PublishOptions options;
    // 60s keeps the deadline from firing before the termination lands; 1s makes the blocked
    // statement hit its deadline.
    options.budget = c.endSession ? std::chrono::nanoseconds(60s) : std::chrono::nanoseconds(1s);
    const publish::PublishOutcome out =
        publish::publishAssetsComponents(*publisher, Sql(), options);
    // Joined before the rollback, so the lock is still held when the termination is sent.
    ender.join();
    (void)(*lock)->Rollback();
    ASSERT_TRUE(out.error);
    // The message names the batch and the cause but no record.
    EXPECT_EQ(out.error->message(), "publishing of batch " + batch + " stopped: " + c.cause);
    EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE "
                     "asset_components_published_at IS NULL"),
              "1");
    EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM korvel_assets) + (SELECT count(*) FROM "
                     "korvel_geometry)"),
              "0");
  }
}

// The budget bounds each step (a read, a chunk, the commit), not the batch: a batch whose
// publishing takes longer than the budget as a whole, each chunk well within it, is published.
TEST_F(Publishing, TheBudgetBoundsEachStepNotTheBatch) {
  // 3000 single-row chunks each finish well inside the one-second budget, while the whole batch
  // may take longer.
  std::vector<std::string> assets;
  for (int i = 0; i < 3000; ++i) assets.push_back(Asset("a" + std::to_string(i)));
  Import(Answer(1000, assets, {}));
  publish::PublishOptions options;
  options.chunkRows = 1;  // a chunk, a load and a set-based statement per record
  options.budget = std::chrono::seconds(1);
  // Start time for the informational check below; the assertions do not depend on it.
  const auto started = std::chrono::steady_clock::now();
  const publish::PublishOutcome out = publish::publishAssetsComponents(*db_, Sql(), options);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_assets"), "3000");
  // Only a run that outlasted the budget shows anything; a faster machine passes regardless.
  if (std::chrono::steady_clock::now() - started < options.budget) {
    GTEST_LOG_(INFO) << "publishing took less than the budget as a whole";
  }
}

// A batch is read a chunk of rows at a time, each chunk from the last id read on: whatever the
// chunk size, every row is published once, in the order of the batch, with the same warnings.
// The batch holds rows that a read by position could skip or repeat: an identifier both
// delivered and deleted, kinds that only differ in case, a record of another kind, and a
// component whose shape the same batch deletes.
TEST_F(Publishing, AnyChunkSizePublishesTheSameRows) {
  // Includes a4 with kind "Asset" and n1 with kind "note", records that are not assets; a2 and c2
  // are also deleted in the same answer.
  std::vector<std::string> originals = {
      Asset("a1"),
      Asset("a3", R"({"f2": "unknown"})"),
      Asset("a2"),
      R"({"id": "a4", "kind": "Asset", "config_id": "asset/water", "data": {"attr": {}}})",
      R"({"id": "n1", "kind": "note", "data": {}})",
      Component("c1", "a1", "s1"),
      Component("c2", "a2", "s2"),
      Component("c3", "a3", "s3")};
  // Adds b10 to b16, seven more assets, one of which (b12) the answer deletes.
  for (int i = 10; i < 17; ++i) originals.push_back(Asset("b" + std::to_string(i)));
  const std::string answer =
      Answer(1000, originals,
             {Shape("s1", "POINT (1 1)"), Shape("s2", "POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))"),
              Shape("s3", "POINT (3 3)"), Shape("s4", "POINT (4 4)")},
             {"a2", "c2", "b12"}, {"s3", "s4"});
  // Renders every published row as text with columns ending in "fid" or "_at" dropped, so
  // generated ids and times don't differ between runs. "\_" escapes LIKE's one-character wildcard.
  // Rows are sorted so insertion order doesn't matter.
  auto published = [&] {
    return Scalar(R"(SELECT string_agg(t, E'\n' ORDER BY t) FROM (
  SELECT (SELECT jsonb_object_agg(key, value) FROM jsonb_each(to_jsonb(a))
          WHERE key NOT LIKE '%fid' AND key NOT LIKE '%\_at')::text AS t FROM korvel_assets AS a
  UNION ALL
  SELECT (SELECT jsonb_object_agg(key, value) FROM jsonb_each(to_jsonb(c))
          WHERE key NOT LIKE '%fid' AND key NOT LIKE '%\_at')::text FROM korvel_components AS c
  UNION ALL
  SELECT shape_record_id || ' ' || ST_AsText(shape) FROM korvel_geometry) AS rows)");
  };
  // The rows and warnings of the first run, with chunks of 10000, serve as the reference for the
  // smaller chunk sizes.
  std::optional<std::string> first;
  std::vector<std::string> firstWarnings;
  for (size_t chunkRows : {size_t{10000}, size_t{1}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunkRows));
    Exec(
        "TRUNCATE korvel_components, korvel_assets, korvel_geometry, _korvel_sync_batches, "
        "korvel_classifications CASCADE");
    Import(answer);
    const publish::PublishOutcome out = Publish(chunkRows);
    ASSERT_FALSE(out.error) << out.error->message();
    const std::string batch = Scalar("SELECT batch_id::text FROM _korvel_sync_batches");
    std::vector<std::string> warnings = Texts(out.warnings);
    // Replaces the first occurrence of the batch ID with "B", since every run imports under a new
    // random ID.
    for (std::string& w : warnings) {
      if (const size_t at = w.find(batch); at != std::string::npos)
        w.replace(at, batch.size(), "B");
    }
    const std::string rows = published();
    if (!first) {
      first = rows;
      firstWarnings = warnings;
      // What the batch comes to: b12 and a2 deleted with c2; a4 ("Asset") and n1 are no asset.
      EXPECT_EQ(Number("SELECT count(*) FROM korvel_assets"), 8);
      // c2 went with its deletion; c3 stays although its shape s3 is deleted in the same batch.
      EXPECT_EQ(Scalar("SELECT string_agg(asset_record_id, ' ' ORDER BY asset_record_id) FROM "
                       "korvel_components"),
                "a1 a3");
      // s3 and s4 are deleted, leaving s1 and s2.
      EXPECT_EQ(Scalar("SELECT string_agg(shape_record_id, ' ' ORDER BY shape_record_id) FROM "
                       "korvel_geometry"),
                "s1 s2");
      // 15 created originals (8 listed plus 7 b's) and 3 deletions make 18.
      EXPECT_EQ(out.records, 18);  // the deletions are raw rows too
      // Four created shapes plus two deleted ones make 6.
      EXPECT_EQ(out.shapes, 6);
      // The reference run is only checked against the fixed counts, not compared with itself.
      continue;
    }
    EXPECT_EQ(rows, *first);
    EXPECT_EQ(warnings, firstWarnings);
  }
}

// Two batches published in one call, the second applied on top of the first.
TEST_F(Publishing, DeletionsAndReplacementsFollowTheBatchOrder) {
  Import(Answer(
      1000, {Asset("a1"), Asset("a2"), Component("c1", "a1", "s1"), Component("c2", "a2", "s2")},
      {Shape("s1", "POINT (1 1)"), Shape("s2", "LINESTRING (0 0, 1 1)")}));
  // The second batch replaces a1 (its component stays), deletes a2 (its component goes with
  // it) and s2, publishes and deletes c3 in the same batch, and names a shape it deletes.
  Import(Answer(
      2000, {Asset("a1", R"({"f1": 5})"), Component("c3", "a1", ""), Component("c4", "a1", "s2")},
      {Shape("s3", "POINT (3 3)")}, {"a2", "c3"}, {"s2"}));
  const publish::PublishOutcome out = Publish();
  ASSERT_FALSE(out.error) << out.error->message();
  // Both pending batches are published by the single call.
  EXPECT_EQ(out.batches, 2);
  // a1 now holds only the second batch's data, {"Size":5}, and a2 is gone.
  EXPECT_EQ(Scalar("SELECT string_agg(asset_record_id || '=' || asset_custom_data, ',' ORDER BY 1) "
                   "FROM korvel_assets"),
            R"(a1={"Size":5})");
  // c2 went with a2, and c3 was created and deleted in the same batch. c4 stays although it names
  // the deleted s2.
  EXPECT_EQ(Scalar("SELECT string_agg(component_record_id || ':' || coalesce(shape_record_id, "
                   "'-'), ',' ORDER BY 1) "
                   "FROM korvel_components"),
            "c1:s1,c4:s2");
  // s2 is deleted by the second batch, and s3 is added by it.
  EXPECT_EQ(Scalar("SELECT string_agg(shape_record_id, ',' ORDER BY 1) FROM korvel_geometry"),
            "s1,s3");
  // The component named a shape its batch deleted: it stays, without geometry in the views.
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_asset_components WHERE component_record_id = 'c4' "
                   "AND shape IS NULL"),
            "1");
}

// The form gives field f1 two different labels, so the label lookup for "asset/water" cannot be
// built.
TEST_F(Publishing, ALookupThatCannotBeBuiltStopsBeforeAnyBatch) {
  const std::string conflicting =
      R"([{"config_id": "water", "id": "cls-water", "attribute_form": {"id": "f",
    "attributes": [{"field_uid": "f1", "label": "Size"}, {"field_uid": "f1", "label": "Width"}]}}])";
  // The raw import accepts this list; the conflict only surfaces when publishing builds its
  // lookups.
  Import(Answer(1000, {Asset("a1")}, {}), conflicting);
  const publish::PublishOutcome out = Publish();
  ASSERT_TRUE(out.error);
  // The error names the configuration and the field; it is raised before any batch is published.
  EXPECT_EQ(out.error->message(),
            R"(configuration "asset/water" has conflicting labels for attribute "f1")");
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_assets"), "0");
}

TEST_F(Publishing, AStoredAnswerIsCheckedToBeJSONWhenWrittenOnly) {
  // The payload '{"changes": ' is not complete JSON, so a direct insert must be refused.
  auto refused = db_->QueryAll(
      db::DeadlineIn(10s),
      "INSERT INTO _korvel_sync_batches (batch_id, server_timestamp, app_version, payload_json, "
      "geometry_epsg) VALUES (gen_random_uuid(), 1, '2.6', '{\"changes\": ', 28355)");
  // The refusal carries the check's name in its message.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find(
                R"(violates check constraint "ck_korvel_sync_batches_payload_json")"),
            std::string::npos)
      << refused.error().message();
  // Marking a stored batch does not parse its answer again.
  Import(Answer(1000, {Asset("a1")}, {}));
  // The check is a user trigger on _korvel_sync_batches, not a CHECK constraint; it is the only
  // non-internal trigger there.
  EXPECT_EQ(Scalar("SELECT tgname FROM pg_trigger WHERE tgrelid = '_korvel_sync_batches'::regclass "
                   "AND NOT tgisinternal"),
            "ck_korvel_sync_batches_payload_json");
  // No constraint by that name exists, so the check runs only through the trigger on writes.
  EXPECT_EQ(Scalar("SELECT count(*) FROM pg_constraint WHERE conname = "
                   "'ck_korvel_sync_batches_payload_json'"),
            "0");
}

// Each case feeds a pull the parser accepts but the import rejects, and then checks that nothing
// of it was stored.
TEST_F(Publishing, TheRawImportStoresNothingOfAPullItCannotRead) {
  struct Case {
    std::string answer;
    std::string error;
  };
  // A created_at given as text, a shape without an id, and a created section that is an object
  // rather than an array.
  const Case cases[] = {
      {R"({"timestamp": 5, "changes": {"originals": {"created": [{"id": "a1", "created_at": "17"}]}}})",
       R"(could not import originals: record "a1" column created_at: expected an integer timestamp: )"},
      {R"j({"timestamp": 5, "changes": {"shapes": {"created": [{"shape_wkt": "POINT (1 1)"}]}}})j",
       "could not import shapes: live record is missing a non-empty string id"},
      {R"({"timestamp": 5, "changes": {"notes": {"created": {}}}})",
       "could not import notes: invalid changes object: expected an array, found object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto stash = MakeStash(c.answer, kConfigList);
    auto imported = raw_import::importSyncStash(*db_, Sql(), "PostgreSQL", kEPSG, stash);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().message().substr(0, c.error.size()), c.error)
        << imported.error().message();
    // Neither the batch, its classifications nor any raw original survives a failed import.
    EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM _korvel_sync_batches) + (SELECT count(*) FROM "
                     "korvel_classifications) + (SELECT count(*) FROM _korvel_raw_originals)"),
              "0");
  }
}

// Counts what a stage sends: each statement, and each bulk load (one COPY on PostgreSQL).
class CountingDatabase final : public db::Database {
 public:
  // Borrows the wrapped database without owning it, so the wrapped database must outlive this
  // wrapper.
  explicit CountingDatabase(db::Database& inner) : inner_(inner) {}
  // Shared by the database-level calls and every transaction begun through this wrapper.
  int64_t statements = 0;

  // Pings are not counted.
  Status Ping(db::Deadline deadline) override { return inner_.Ping(deadline); }
  // Begin itself is not counted. The returned transaction is wrapped so its calls increment this
  // object's counter by reference.
  Result<std::unique_ptr<db::Transaction>> Begin(db::Deadline deadline) override {
    auto tx = inner_.Begin(deadline);
    // A failed Begin passes its error through unchanged.
    if (!tx) return std::unexpected(tx.error());
    return std::unique_ptr<db::Transaction>(std::make_unique<Tx>(std::move(*tx), statements));
  }
  Result<std::unique_ptr<db::RowReader>> Query(db::Deadline deadline, std::string_view sql,
                                               const std::vector<db::Value>& params) override {
    ++statements;
    return inner_.Query(deadline, sql, params);
  }
  Result<std::vector<db::Row>> QueryAll(db::Deadline deadline, std::string_view sql,
                                        const std::vector<db::Value>& params) override {
    ++statements;
    return inner_.QueryAll(deadline, sql, params);
  }

 private:
  // Holds a reference to the owning wrapper's counter, so a transaction must not outlive its
  // CountingDatabase.
  class Tx final : public db::Transaction {
   public:
    Tx(std::unique_ptr<db::Transaction> inner, int64_t& count)
        : inner_(std::move(inner)), count_(count) {}
    Result<int64_t> Exec(std::string_view sql, const std::vector<db::Value>& params) override {
      ++count_;
      return inner_->Exec(sql, params);
    }
    Result<std::unique_ptr<db::RowReader>> Query(std::string_view sql,
                                                 const std::vector<db::Value>& params) override {
      ++count_;
      return inner_->Query(sql, params);
    }
    Result<std::unique_ptr<db::BulkInsert>> BeginBulkInsert(
        std::string_view table, const std::vector<std::string>& columns) override {
      // A bulk insert counts once however many rows it loads.
      ++count_;
      return inner_->BeginBulkInsert(table, columns);
    }
    // Commit, rollback and deadline changes pass straight through and are not counted.
    Status Commit() override { return inner_->Commit(); }
    Status Rollback() override { return inner_->Rollback(); }
    void SetDeadline(db::Deadline deadline) override { inner_->SetDeadline(deadline); }

   private:
    std::unique_ptr<db::Transaction> inner_;
    int64_t& count_;
  };
  db::Database& inner_;
};

TEST_F(Publishing, OneBatchOfTenThousandRecordsTakesAFixedFewStatements) {
  // 10000 generated records with seed 3 and no injected faults; facts is filled with what the
  // first pull should publish.
  const Dataset dataset({.records = 10000, .seed = 3, .faults = {}});
  DatasetPullFacts facts;
  Import(dataset.FirstPull(&facts), dataset.ConfigList());
  CountingDatabase counting(*db_);
  // Default options, so the default chunk size and budget are the ones counted.
  const publish::PublishOutcome out = publish::publishAssetsComponents(counting, Sql());
  ASSERT_FALSE(out.error) << out.error->message();
  // The published shapes must match the data set's own count for after the first pull.
  EXPECT_EQ(Number("SELECT count(*) FROM korvel_geometry"), facts.publishedAfter.shapes);
  // Four reads, the scratch tables, then a load and a statement per step, the repaired shapes,
  // the index step and the mark: the same whether the batch holds ten records or ten thousand.
  std::cout << "PostgreSQL statements for one batch of 10,000 records: " << counting.statements
            << "\n";
  // 20 is the ceiling for one batch, independent of its record count.
  EXPECT_LE(counting.statements, 20);
}

}  // namespace
}  // namespace korvel::testing
