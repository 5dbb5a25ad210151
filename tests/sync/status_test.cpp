// `sync status` without a server: what it reads from a SQL Server mirror (every statement through
// the recording database, answered as the ODBC driver answers), and how it shows the state to a
// person and to a script.

#include "sync/status.hpp"

#include <gtest/gtest.h>

#include "db/sqlserver/backend.hpp"
#include "support/recording_database.hpp"

namespace korvel::sync {
namespace {

using testing::RecordingDatabase;
using Answer = RecordingDatabase::Answer;

// Each age shows its largest unit and the next smaller one, truncated, with seconds shown only
// below a minute. For example, 11045 = 3·3600 + 4·60 + 5 gives "3h 4m", and 190800 = 2·86400 +
// 5·3600 gives "2d 5h". A negative age reads as "0s".
TEST(SyncStatus, AgesReadAsPeopleSayThem) {
  const std::pair<int64_t, const char*> cases[] = {
      {-3, "0s"},      {0, "0s"},        {59, "59s"},        {60, "1m"},       {3599, "59m"},
      {3600, "1h 0m"}, {11045, "3h 4m"}, {86399, "23h 59m"}, {86400, "1d 0h"}, {190800, "2d 5h"},
  };
  // Streaming `seconds` labels a failure with the case that produced it.
  for (const auto& [seconds, text] : cases) EXPECT_EQ(AgeText(seconds), text) << seconds;
}

// A SQL Server mirror with two batches, the newer one pending: bit columns come back as
// booleans, counts as integers, a time never reached as NULL.
void Script(RecordingDatabase& db, bool schema = true) {
  // When the first value is false, ReadMirrorStatus asks nothing more;
  // AMirrorWithoutSchemaIsReadNoFurther relies on this.
  db.On("AS schema_present", Answer::Rows({{schema, true}}));
  // The seven values are the batch count, then the time and age of the last received, the last
  // applied and the last published batch. The two NULLs leave lastPublished empty, and the naive
  // timestamps come back with a "Z" added.
  db.On("AS batches",
        Answer::Rows({{int64_t{2}, std::string("2026-03-04T15:04:05"), int64_t{11045},
                       std::string("2026-03-04T15:04:06"), int64_t{11044}, db::kNull, db::kNull}}));
  // One pending batch, given as its id, its received time and its waiting seconds.
  db.On("AS waiting_seconds", Answer::Rows({{std::string("0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11"),
                                             std::string("2026-03-04T15:04:05"), int64_t{11045}}}));
  // Two counts; the first becomes `assets`.
  db.On("AS assets", Answer::Rows({{int64_t{3000}, int64_t{7500}}}));
  // Before "AS shapes", which the count of shapes outside the EPSG's area names too.
  db.On("AS outside", Answer::Rows({{int64_t{1600}, int64_t{1500}}}));
  // The rows come back unsorted; ReadsASqlServerMirrorWithoutChangingIt expects them ordered by
  // name.
  db.On("AS shapes", Answer::Rows({{std::string("Polygon"), int64_t{100}},
                                   {std::string("LineString"), int64_t{300}},
                                   {std::string("Point"), int64_t{1200}}}));
  db.On("AS layer_views", Answer::Rows({{int64_t{25}}}));
}

// The state of a SQL Server mirror configured with `epsg`.
Result<MirrorStatus> Read(RecordingDatabase& db, int64_t epsg = 28355) {
  // Only the settings side of MirrorStatus is filled here; ReadMirrorStatus adds what it reads
  // from `db` within a five-second deadline.
  MirrorStatus status;
  status.backend = "sqlserver";
  status.label = "SQL Server";
  status.location = "database \"korvel\" on db01:1433";
  status.configureCommand = "korvel-cli sync configure --database sqlserver";
  status.epsg = epsg;
  auto st =
      ReadMirrorStatus(db, db::SqlServerBackend(), db::DeadlineIn(std::chrono::seconds(5)), status);
  // A read error is passed on unchanged, so tests compare its message directly.
  if (!st) return std::unexpected(st.error());
  return status;
}

TEST(SyncStatus, ReadsASqlServerMirrorWithoutChangingIt) {
  RecordingDatabase db;
  Script(db);
  auto status = Read(db);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->schemaPresent);
  EXPECT_EQ(status->batches, 2);
  ASSERT_TRUE(status->lastReceived);
  EXPECT_EQ(status->lastReceived->utc, "2026-03-04T15:04:05Z");
  EXPECT_EQ(status->lastApplied->secondsAgo, 11044);
  EXPECT_FALSE(status->lastPublished);
  ASSERT_EQ(status->pending.size(), 1u);
  EXPECT_EQ(status->pending[0].received.secondsAgo, 11045);
  EXPECT_EQ(status->assets, 3000);
  EXPECT_EQ(status->shapes, (std::vector<std::pair<std::string, int64_t>>{
                                {"LineString", 300}, {"Point", 1200}, {"Polygon", 100}}));
  EXPECT_EQ(status->layerViews, 25);
  ASSERT_TRUE(status->area);
  EXPECT_EQ(status->area->name, "GDA94 / MGA zone 55");
  // `outside` takes the second value of the "AS outside" row (1600, 1500), not the first.
  EXPECT_EQ(status->area->outside, 1500);
  // Every statement must be a plain QueryAll, so a status read never opens a transaction or takes
  // a lock.
  for (const auto& call : db.calls()) {
    EXPECT_EQ(call.kind, RecordingDatabase::Kind::QueryAll) << call.sql;  // no transaction, no lock
    // The layer-view count is asked with these two strings as bound parameters, not with them
    // written into the SQL.
    if (call.sql.find("AS layer_views") != std::string::npos) {
      EXPECT_EQ(call.params,
                (std::vector<db::Value>{std::string("korvel_cli_view"), std::string("kr")}));
    }
    // The area of use of 28355, as PROJ gives it, in the zone's metres.
    if (call.sql.find("AS outside") != std::string::npos) {
      // The extent bounds are bound as strings and parsed back here. Only the first (minimum X)
      // and fourth (maximum Y) are checked, each to within one metre.
      ASSERT_EQ(call.params.size(), 4u);
      const double minX = std::stod(std::get<std::string>(call.params[0]));
      const double maxY = std::stod(std::get<std::string>(call.params[3]));
      EXPECT_NEAR(minX, 170325, 1);
      EXPECT_NEAR(maxY, 8979720, 1);
    }
  }
}

// An EPSG PROJ gives no area is not checked, and the count is not asked for.
TEST(SyncStatus, AnEpsgWithoutAnAreaIsNotChecked) {
  RecordingDatabase db;
  Script(db);
  // 999999 is an EPSG for which PROJ gives no area of use.
  auto status = Read(db, 999999);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(status->area);
  // No statement counting shapes outside the area was run.
  for (const auto& call : db.calls()) EXPECT_EQ(call.sql.find("AS outside"), std::string::npos);
  // Scripts see the key with null rather than finding it missing.
  EXPECT_NE(StatusJSON(*status).find("\"shapes_outside_epsg_area\": null"), std::string::npos);
}

TEST(SyncStatus, AMirrorWithoutSchemaIsReadNoFurther) {
  RecordingDatabase db;
  Script(db, /*schema=*/false);
  auto status = Read(db);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(status->schemaPresent);
  // Only the schema query ran.
  EXPECT_EQ(db.calls().size(), 1u);
  EXPECT_EQ(StatusText(*status),
            "Mirror:           SQL Server (--database sqlserver)\n"
            "Read from:        database \"korvel\" on db01:1433\n"
            "Schema:           not created yet; 'korvel-cli sync configure' or the first pull "
            "creates it\n");
  // This is 4, the value pinned in ExitStatusTellsNoMirrorNeverPublishedPendingAndUpToDate.
  EXPECT_EQ(StatusExitStatus(*status), kNoMirrorExitStatus);
}

TEST(SyncStatus, AFailedReadNamesWhatItRead) {
  struct Case {
    const char* fragment;
    Answer answer;
    const char* want;
  };
  // Each case registers its answer before Script, so that answer is the one used for its fragment.
  // Every message names the backend's label and what was being read. An empty batches answer and a
  // pending row with NULL times fail on their shape, not on the database.
  const Case cases[] = {
      {"AS schema_present", Answer::Fails("boom"),
       "could not read the SQL Server sync schema: boom"},
      {"AS batches", Answer::Rows({}),
       "could not read the SQL Server sync batches: expected one "
       "row of 7 values"},
      {"AS waiting_seconds", Answer::Rows({{std::string("id"), db::kNull, db::kNull}}),
       "could not read the SQL Server pending batches: unexpected row"},
      {"AS layer_views", Answer::Fails("denied"),
       "could not read the SQL Server layer views: denied"},
      {"AS outside", Answer::Fails("timeout"),
       "could not read the SQL Server published shapes' extent: timeout"},
  };
  for (const Case& c : cases) {
    RecordingDatabase db;
    db.On(c.fragment, c.answer);
    Script(db);
    auto status = Read(db);
    ASSERT_FALSE(status) << c.fragment;
    EXPECT_EQ(status.error().message(), c.want);
  }
}

// A fully read PostgreSQL mirror with one pending batch that was never published, built without a
// database to test the exit status and the text and JSON output.
MirrorStatus Sample() {
  MirrorStatus s;
  s.backend = "postgres";
  s.label = "PostgreSQL";
  s.location = "database \"korvel\" on db01:5432";
  s.configureCommand = "korvel-cli sync configure --database postgres";
  s.schemaPresent = true;
  s.batches = 2;
  s.lastReceived = StatusMoment{"2026-03-04T15:04:05Z", 11045};
  s.lastApplied = StatusMoment{"2026-03-04T15:04:06Z", 11044};
  s.pending = {{"0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11", {"2026-03-04T15:04:05Z", 11045}}};
  s.assets = 3000;
  s.components = 7500;
  s.shapes = {{"LineString", 300}, {"Point", 1200}};
  s.layerViews = 25;
  s.epsg = 4326;
  // 1500 shapes were checked against the area of WGS 84 and 1499 lie outside it; TextForPeople
  // shows this as "1,499 of 1,500".
  s.area = AreaCheck{4326, "WGS 84", 1500, 1499};
  return s;
}

// A monitoring check tells the answers apart by the exit status alone.
TEST(SyncStatus, ExitStatusTellsNoMirrorNeverPublishedPendingAndUpToDate) {
  // A missing schema or mirror gives 4 whatever else is set. Otherwise a pending batch gives 5 if
  // nothing was ever published and 3 if something was. Nothing pending gives 0.
  MirrorStatus s = Sample();
  EXPECT_EQ(StatusExitStatus(s), kNeverPublishedExitStatus);  // pending, never published
  s.lastPublished = StatusMoment{"2026-03-04T15:04:07Z", 11043};
  EXPECT_EQ(StatusExitStatus(s), kPendingExitStatus);
  s.pending.clear();
  EXPECT_EQ(StatusExitStatus(s), 0);
  s.schemaPresent = false;
  EXPECT_EQ(StatusExitStatus(s), kNoMirrorExitStatus);
  s.schemaPresent = true;
  s.mirrorPresent = false;
  EXPECT_EQ(StatusExitStatus(s), kNoMirrorExitStatus);
  // The numbers themselves are pinned, because monitoring checks compare against them.
  EXPECT_EQ(std::vector<int>({kPendingExitStatus, kNoMirrorExitStatus, kNeverPublishedExitStatus}),
            std::vector<int>({3, 4, 5}));
}

TEST(SyncStatus, TextForPeople) {
  // Timestamps are shown as "date time UTC" with AgeText's age, counts get thousands separators,
  // and the shape total 1,500 is the sum 300 + 1,200. Labels are padded to 18 characters.
  EXPECT_EQ(StatusText(Sample()),
            "Mirror:           PostgreSQL (--database postgres)\n"
            "Read from:        database \"korvel\" on db01:5432\n"
            "Schema:           present\n"
            "Batches stored:   2\n"
            "Last received:    2026-03-04 15:04:05 UTC (3h 4m ago)\n"
            "Last applied:     2026-03-04 15:04:06 UTC (3h 4m ago)\n"
            "Last published:   never\n"
            "Pending batches:  1 received but not yet published; the next pull or rebuild "
            "publishes them\n"
            "  0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11  received 2026-03-04 15:04:05 UTC (3h 4m ago)\n"
            "Published rows:   3,000 assets, 7,500 components\n"
            "Shapes:           1,500 (300 LineString, 1,200 Point)\n"
            "Layer views:      25\n"
            "Geometry EPSG:    4326; 1,499 of 1,500 shapes lie outside the area of use of EPSG "
            "4326 (WGS 84): the data is likely in another coordinate system. Coordinates are "
            "stored as the service sends them and read as EPSG 4326; give the Korvel client's "
            "default EPSG with 'korvel-cli sync configure --database postgres'\n");
}

TEST(SyncStatus, JSONForScripts) {
  // The output has two-space indentation and a final newline. `pending` gives the count beside the
  // list. `shapes_outside_epsg_area` is the area check's outside count, 1499. The label and the
  // configure command are not included.
  EXPECT_EQ(StatusJSON(Sample()), R"({
  "backend": "postgres",
  "location": "database \"korvel\" on db01:5432",
  "mirror_present": true,
  "schema_present": true,
  "batches": 2,
  "last_received": {
    "at": "2026-03-04T15:04:05Z",
    "seconds_ago": 11045
  },
  "last_applied": {
    "at": "2026-03-04T15:04:06Z",
    "seconds_ago": 11044
  },
  "last_published": null,
  "pending": 1,
  "pending_batches": [
    {
      "batch_id": "0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11",
      "received_at": "2026-03-04T15:04:05Z",
      "waiting_seconds": 11045
    }
  ],
  "published": {
    "assets": 3000,
    "components": 7500,
    "shapes": {
      "LineString": 300,
      "Point": 1200
    }
  },
  "layer_views": 25,
  "geometry_epsg": 4326,
  "shapes_outside_epsg_area": 1499
}
)");
}

}  // namespace
}  // namespace korvel::sync
