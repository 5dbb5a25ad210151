// The raw import and publishing on SQL Server: no SQL Server runs here, so the statements and
// parameters the stages send are recorded and checked, their T-SQL is parsed with sqlfluff, and
// the round trips one batch costs are counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string_view>

#include "core/crypto.hpp"
#include "core/strings.hpp"
#include "db/odbc/odbc.hpp"
#include "db/schema.hpp"
#include "db/sqlserver/backend.hpp"
#include "db/sync_statements.hpp"
#include "publish/publish.hpp"
#include "pull/pull.hpp"
#include "raw_import/raw_import.hpp"
#include "records/config_records.hpp"
#include "support/recording_database.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {
namespace {

using Answer = RecordingDatabase::Answer;
using Kind = RecordingDatabase::Kind;

const db::SyncStatements& Sql() {
  return db::SqlServerSyncStatements();
}

std::vector<const RecordingDatabase::Call*> CallsOf(const RecordingDatabase& db, Kind kind) {
  std::vector<const RecordingDatabase::Call*> out;
  for (const auto& c : db.calls()) {
    if (c.kind == kind) out.push_back(&c);
  }
  return out;
}

TEST(SqlServerStatements, ParametersTravelThroughSpExecutesqlDeclaredByKind) {
  const std::string longText(db::odbc::kLongTextBytes + 1, 'x');
  const std::vector<db::Value> params = {std::string("a"), db::Value{db::TextRef{longText}},
                                         int64_t{7}, true, db::kNull};
  const auto [text, values] = db::odbc::SqlServerCall("SELECT @p1, @p2, @p3, @p4, @p5", params);
  EXPECT_EQ(text, "EXEC sys.sp_executesql ?, ?, ?, ?, ?, ?, ?");
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(db::TextOf(values[0]).value(), "SELECT @p1, @p2, @p3, @p4, @p5");
  EXPECT_EQ(db::TextOf(values[1]).value(),
            "@p1 nvarchar(4000), @p2 nvarchar(max), @p3 bigint, @p4 bit, @p5 nvarchar(4000)");
  EXPECT_TRUE(std::equal(params.begin(), params.end(), values.begin() + 2));
}

// One pull with every kind of row: a batch of three raw types, two classifications.
const char* const kAnswer = R"json({"timestamp": 1700000000000, "changes": {
  "originals": {"created": [{"id": "a'1]", "kind": "asset", "config_id": "asset/water", "created_at": 5,
                             "created_by": "jo", "data": {"attr": {"f1": 2}}}],
                "deleted": ["gone", "gone", ""]},
  "shapes": {"created": [{"id": "s1", "shape_wkt": "POINT Z (1 2 3)", "asset_id": "a'1]"}]},
  "requests": null,
  "unknown_type": {"created": [{"id": "x"}]}}})json";
const char* const kConfigList =
    R"([{"config_id": "water", "id": "cls-water", "asset_class": "Water",
  "attribute_form": {"id": "form-water", "attributes": [{"field_uid": "f1", "label": "Size"}]},
  "components": [{"config_id": "valve", "id": "cls-valve", "component_group": "Valves"}]}])";

pull::PullStash Stash() {
  pull::PullStash stash;
  stash.batchID = "0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11";
  stash.requestedSince = 1699999999999;
  stash.answer = pull::ReadSyncAnswer(kAnswer, 0).value();
  stash.timestamp = stash.answer->Timestamp();
  stash.classifications = records::parseSyncClassifications(kConfigList).value();
  return stash;
}

TEST(SqlServerRawImport, EveryStatementAndRowAsSent) {
  RecordingDatabase db;
  ASSERT_TRUE(raw_import::importSyncStash(db, Sql(), "SQL Server", 28355, Stash()));

  std::vector<std::string> sequence;
  for (const auto& c : db.calls()) {
    if (c.kind != Kind::BulkRow) sequence.push_back(c.sql);
  }
  EXPECT_EQ(
      sequence,
      (std::vector<std::string>{
          "BEGIN", "dbo._korvel_sync_batches", "DELETE FROM dbo.korvel_classifications",
          "dbo.korvel_classifications", "dbo._korvel_raw_originals", "dbo._korvel_raw_shapes",
          "UPDATE dbo._korvel_sync_batches SET applied_at = SYSUTCDATETIME() WHERE batch_id = @p1",
          "COMMIT"}));
  const auto bulks = CallsOf(db, Kind::BulkInsert);
  EXPECT_EQ(bulks[0]->params,
            (std::vector<db::Value>{std::string("batch_id"), std::string("requested_since"),
                                    std::string("server_timestamp"), std::string("app_version"),
                                    std::string("payload_json"), std::string("geometry_epsg")}));
  const auto rows = CallsOf(db, Kind::BulkRow);
  ASSERT_EQ(rows.size(), 1u + 2u + 2u + 1u);
  EXPECT_EQ(rows[0]->params,
            (std::vector<db::Value>{std::string("0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11"),
                                    int64_t{1699999999999}, int64_t{1700000000000},
                                    std::string("2.6"), std::string(kAnswer), int64_t{28355}}));
  // The asset classification, then its component's with the parent's configuration.
  EXPECT_EQ(db::TextOf(rows[1]->params[0]).value(), "asset/water");
  EXPECT_EQ(rows[2]->params[4], db::Value{std::string("asset/water")});
  // A live record: identity, text as received, values by column; then one row per deleted
  // identifier, blanks and repeats left out.
  const db::Row& live = rows[3]->params;
  EXPECT_EQ(live[1], db::Value{std::string("a'1]")});
  EXPECT_EQ(std::string(db::TextOf(live[2]).value()).find(R"({"id": "a'1]", "kind": "asset")"), 0u);
  EXPECT_EQ(live[3], db::Value{false});
  EXPECT_EQ(live[5], db::Value{int64_t{5}});                              // created_at
  EXPECT_EQ(live[8], db::Value{std::string("jo")});                       // created_by
  EXPECT_EQ(live[13], db::Value{std::string("asset/water")});             // config_id
  EXPECT_EQ(live[15], db::Value{std::string(R"({"attr": {"f1": 2}})")});  // data, as written
  const db::Row& deleted = rows[4]->params;
  EXPECT_EQ(deleted[1], db::Value{std::string("gone")});
  EXPECT_EQ(deleted[2], db::kNull);
  EXPECT_EQ(deleted[3], db::Value{true});
  EXPECT_EQ(rows[5]->sql, "dbo._korvel_raw_shapes");
  EXPECT_EQ(rows[5]->params.back(), db::Value{std::string("POINT Z (1 2 3)")});
  EXPECT_EQ(CallsOf(db, Kind::Exec).back()->params,
            (std::vector<db::Value>{std::string("0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11")}));
}

// Where a long body is cut: never inside a UTF-8 character, so each part is text of its own.
TEST(PayloadParts, CutAtCharacterBoundaries) {
  struct Case {
    std::string body;
    size_t partBytes;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"abcdefg", 3, {"abc", "def", "g"}},
      {"abcdef", 3, {"abc", "def"}},
      {"ab\xc3\xa9"
       "cd",
       3,
       {"ab",
        "\xc3\xa9"
        "c",
        "d"}},  // é would be split: it moves on
      {"a\xf0\x9f\x98\x80"
       "bc",
       4,
       {"a", "\xf0\x9f\x98\x80", "bc"}},                                  // a four-byte character
      {"\x80\x80\x80\x80\x80\x80", 4, {"\x80\x80\x80\x80", "\x80\x80"}},  // no UTF-8: cut as is
      {"", 4, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    for (std::string_view part : raw_import::SplitPayload(c.body, c.partBytes))
      parts.emplace_back(part);
    EXPECT_EQ(parts, c.want) << c.body;
  }
}

// A body longer than the part size: the batch row says where it is, and the parts, each in a
// statement of its own inside the batch's transaction, put together give the body.
TEST(SqlServerRawImport, ALongAnswerIsKeptInOrderedParts) {
  RecordingDatabase db;
  ASSERT_TRUE(raw_import::importSyncStash(db, Sql(), "SQL Server", 28355, Stash(), {}, 100));
  std::vector<std::string> sequence;
  for (const auto& c : db.calls()) {
    if (c.kind != Kind::BulkRow && (sequence.empty() || sequence.back() != c.sql))
      sequence.push_back(c.sql);
  }
  EXPECT_EQ(std::vector<std::string>(sequence.begin(), sequence.begin() + 4),
            (std::vector<std::string>{"BEGIN", "dbo._korvel_sync_batches",
                                      "dbo._korvel_sync_payload_parts",
                                      "DELETE FROM dbo.korvel_classifications"}));
  EXPECT_EQ(sequence.back(), "COMMIT");

  std::string body;
  int64_t parts = 0;
  for (const auto* row : CallsOf(db, Kind::BulkRow)) {
    if (row->sql != "dbo._korvel_sync_payload_parts") continue;
    ASSERT_EQ(row->params.size(), 3u);
    EXPECT_EQ(row->params[0], db::Value{std::string("0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11")});
    EXPECT_EQ(row->params[1], db::Value{++parts});
    const std::string_view part = db::TextOf(row->params[2]).value();
    EXPECT_LE(part.size(), 100u);
    body += part;
  }
  EXPECT_EQ(body, kAnswer);
  EXPECT_EQ(parts, static_cast<int64_t>((std::string_view(kAnswer).size() + 99) / 100));
  const auto* batchRow = CallsOf(db, Kind::BulkRow).front();
  EXPECT_EQ(db::TextOf(batchRow->params[4]).value(),
            R"({"parts_table":"dbo._korvel_sync_payload_parts","parts":)" + std::to_string(parts) +
                R"(,"bytes":)" + std::to_string(std::string_view(kAnswer).size()) +
                R"(,"sha256":")" + HexDigest(*Sha256(kAnswer)) + R"("})");
  // Everything else as with a body kept whole.
  EXPECT_EQ(CallsOf(db, Kind::BulkRow).size(), 6u + static_cast<size_t>(parts));
}

// A batch's raw rows as the server would answer the publishing reads: `assets` assets each with
// a component and a point shape; every tenth shape has a blank WKT when `blankShape` is set.
// A batch's raw rows (id, is_deleted, kind, ...) read as the server reads them a chunk at a time:
// the rows of one is_deleted (and kind, when asked) from an id on, in id order, up to a limit.
Answer PagedRows(std::vector<db::Row> rows, bool withKind) {
  std::sort(rows.begin(), rows.end(), [](const db::Row& a, const db::Row& b) {
    return std::get<std::string>(a[0]) < std::get<std::string>(b[0]);
  });
  return Answer::RowsFor([rows = std::move(rows), withKind](const std::vector<db::Value>& p) {
    const size_t from = withKind ? 3 : 2;
    std::vector<db::Row> page;
    for (const db::Row& row : rows) {
      if (static_cast<int64_t>(page.size()) == std::get<int64_t>(p[from + 1])) break;
      if (std::get<bool>(row[1]) != std::get<bool>(p[1])) continue;
      if (withKind && !db::IsNull(p[2]) && row[2] != p[2]) continue;
      if (std::get<std::string>(row[0]) < std::get<std::string>(p[from])) continue;
      page.push_back(row);
    }
    return page;
  });
}

void ScriptBatch(RecordingDatabase& db, int assets, const std::string& failingShapeStatement = "") {
  db.On("FROM dbo._korvel_sync_batches\nWHERE asset_components_published_at IS NULL",
        Answer::Rows({{std::string("0B4F6C2E-8F55-4C49-9D33-2F3C1C0A9E11")}}));
  db.On("FROM dbo.korvel_classifications",
        Answer::Rows({{std::string("asset/water"), std::string("Water"), db::kNull, db::kNull,
                       db::kNull, db::kNull, std::string("form-water"),
                       std::string(R"({"attributes": [{"field_uid": "f1", "label": "Size"}]})")}}));
  db.On(Sql().batchSize,
        Answer::Rows({{int64_t{2 * assets}, int64_t{2 * assets}, int64_t{assets}}}));
  std::vector<db::Row> records, shapes;
  for (int i = 0; i < assets; ++i) {
    const std::string n = std::to_string(100000 + i);
    records.push_back({std::string("a" + n), false, std::string("asset"), db::kNull,
                       std::string("asset/water"), db::kNull, std::string(R"({"attr": {"f1": 1}})"),
                       std::string("s" + n), false});
  }
  for (int i = 0; i < assets; ++i) {
    const std::string n = std::to_string(100000 + i);
    records.push_back({std::string("c" + n), false, std::string("component"), std::string("a" + n),
                       std::string("asset/water"), db::kNull,
                       std::string(R"({"attr": {}, "status_code": "OK"})"), std::string("s" + n),
                       false});
    shapes.push_back(
        {std::string("s" + n), false, std::string("POINT Z (" + n + " 2 3)"), int64_t{28355}});
  }
  db.On("FROM dbo._korvel_raw_originals", PagedRows(std::move(records), /*withKind=*/true));
  db.On("FROM dbo._korvel_raw_shapes", PagedRows(std::move(shapes), /*withKind=*/false));
  // The second shape is repaired; each chunk's repairs are read from its first position on.
  db.On("SELECT ordinal FROM #korvel_publish_repaired",
        Answer::RowsFor([](const std::vector<db::Value>& p) {
          return std::get<int64_t>(p.at(0)) <= 1 ? std::vector<db::Row>{{int64_t{1}}}
                                                 : std::vector<db::Row>{};
        }));
  db.On("SET asset_components_published_at", Answer::Affected(1));
  if (!failingShapeStatement.empty()) {
    db.On(failingShapeStatement, Answer::Fails("Msg 6522: A .NET Framework error occurred"), 1);
    db.On("geometry::STGeomFromText(@p2, @p3)",
          Answer::Fails("24141: A number is expected at position 9"), 1, "s100001");
  }
}

// Round trips on the wire: every statement, and one multi-row INSERT per chunk of bulk rows.
int64_t RoundTrips(const RecordingDatabase& db) {
  int64_t trips = 0;
  std::map<std::string, size_t> columns;
  std::map<std::string, int64_t> rowsOf;
  for (const auto& c : db.calls()) {
    if (c.kind == Kind::Exec || c.kind == Kind::Query || c.kind == Kind::QueryAll) ++trips;
    if (c.kind == Kind::BulkInsert) {
      for (const auto& [table, rows] : rowsOf) {
        trips += (rows + static_cast<int64_t>(db::odbc::RowsPerChunk(columns[table])) - 1) /
                 static_cast<int64_t>(db::odbc::RowsPerChunk(columns[table]));
      }
      rowsOf.clear();
      columns[c.sql] = c.params.size();
    }
    if (c.kind == Kind::BulkRow) ++rowsOf[c.sql];
  }
  for (const auto& [table, rows] : rowsOf) {
    trips += (rows + static_cast<int64_t>(db::odbc::RowsPerChunk(columns[table])) - 1) /
             static_cast<int64_t>(db::odbc::RowsPerChunk(columns[table]));
  }
  return trips;
}

TEST(SqlServerPublishing, ABatchIsLoadedInChunksAndPublishedSetBased) {
  RecordingDatabase db;
  ScriptBatch(db, 2);
  const publish::PublishOutcome out = publish::publishAssetsComponents(db, Sql());
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0].message(),
            "shape \"s100001\" in batch 0B4F6C2E-8F55-4C49-9D33-2F3C1C0A9E11 contained invalid "
            "geometry and was "
            "repaired with MakeValid; raw WKT was retained unchanged");

  std::vector<std::string> sequence;
  for (const auto& c : db.calls()) {
    if (c.kind == Kind::BulkRow) continue;
    sequence.push_back(c.sql == Sql().prepareScratch      ? "prepare"
                       : c.sql == Sql().replaceGeometries ? "replace geometries"
                       : c.sql == Sql().replaceAssets     ? "replace assets"
                       : c.sql == Sql().replaceComponents ? "replace components"
                       : c.sql == Sql().repairedShapes    ? "repaired"
                       : c.sql == Sql().spatialIndex      ? "spatial index"
                       : c.sql == Sql().markPublished     ? "mark"
                       : c.sql == Sql().pendingBatches    ? "pending"
                       : c.sql == Sql().publishingLookup  ? "lookup"
                       : c.sql == Sql().batchRecords      ? "records"
                       : c.sql == Sql().batchShapes       ? "shapes"
                       : c.sql == Sql().batchSize         ? "size"
                                                          : c.sql);
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"pending",
                                                "lookup",
                                                "size",
                                                "BEGIN",
                                                "prepare",
                                                "shapes",
                                                "#korvel_publish_shapes",
                                                "replace geometries",
                                                "repaired",
                                                "records",
                                                "#korvel_publish_assets",
                                                "replace assets",
                                                "records",
                                                "#korvel_publish_components",
                                                "replace components",
                                                "records",
                                                "shapes",
                                                "mark",
                                                "COMMIT",
                                                "BEGIN",
                                                "spatial index",
                                                "COMMIT"}));
  // The reads and the mark name the batch as the server wrote it; the rows carry their position.
  for (const auto& c : db.calls()) {
    if (c.sql == Sql().batchRecords || c.sql == Sql().batchShapes || c.sql == Sql().markPublished) {
      ASSERT_FALSE(c.params.empty());
      EXPECT_EQ(c.params[0], db::Value{std::string("0B4F6C2E-8F55-4C49-9D33-2F3C1C0A9E11")});
    }
  }
  const auto rows = CallsOf(db, Kind::BulkRow);
  EXPECT_EQ(rows[0]->params, (db::Row{int64_t{0}, std::string("s100000"),
                                      std::string("POINT (100000 2 3)"), int64_t{28355}}));
  EXPECT_EQ(rows[2]->params,
            (db::Row{int64_t{0}, std::string("a100000"), std::string("asset/water"), db::kNull,
                     std::string("Water"), db::kNull, db::kNull, db::kNull,
                     std::string(R"({"Size":1})")}));
  const db::Row& component = rows[4]->params;
  ASSERT_EQ(component.size(), 45u);
  EXPECT_EQ(component[0], db::Value{int64_t{0}});  // its position among the step's rows
  EXPECT_EQ(component[12], db::Value{false});      // its shape is not deleted in this batch
  EXPECT_EQ(component[13], db::Value{std::string("OK")});
}

TEST(SqlServerPublishing, AFailedChunkIsRetriedRowByRowToNameTheRecord) {
  RecordingDatabase db;
  ScriptBatch(db, 3, "geometry::STGeomFromText(wkt, epsg)");
  const publish::PublishOutcome out = publish::publishAssetsComponents(db, Sql());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(),
            "could not publish shape \"s100001\": 24141: A number is expected at position 9");
  EXPECT_TRUE(out.warnings.empty());
  // The set-based step failed; in a new transaction the shapes go one at a time, with the
  // geometry replacement statement and its three parameters, until the failing one.
  std::vector<db::Row> perRow;
  for (const auto& c : db.calls()) {
    if (c.sql == Sql().replaceGeometry) perRow.push_back(c.params);
  }
  EXPECT_EQ(perRow,
            (std::vector<db::Row>{
                {std::string("s100000"), std::string("POINT (100000 2 3)"), int64_t{28355}},
                {std::string("s100001"), std::string("POINT (100001 2 3)"), int64_t{28355}}}));
  EXPECT_EQ(CallsOf(db, Kind::Commit).size(), 0u);
  EXPECT_EQ(CallsOf(db, Kind::Rollback).size(), 2u);
}

TEST(SqlServerPublishing, RoundTripsGrowWithChunksNotRows) {
  // 10,000 records: 5,000 assets, 5,000 components and 5,000 shapes.
  RecordingDatabase small;
  ScriptBatch(small, 5000);
  ASSERT_FALSE(publish::publishAssetsComponents(small, Sql()).error);
  RecordingDatabase large;
  ScriptBatch(large, 15000);
  const auto largeOut = publish::publishAssetsComponents(large, Sql());
  ASSERT_FALSE(largeOut.error) << largeOut.error->message();

  auto statements = [](const RecordingDatabase& db) {
    return static_cast<int64_t>(CallsOf(db, Kind::Exec).size() + CallsOf(db, Kind::Query).size());
  };
  // The statements around the rows are a fixed few per batch and per chunk: a chunk is read,
  // published set-based (and for shapes its repairs read).
  EXPECT_EQ(statements(small), 15);
  EXPECT_EQ(statements(large), 22);  // a second chunk of 10,000 rows for each of the three steps
  // The rows go as multi-row INSERTs: 5,000 shapes of 4 columns in 10 statements, 5,000 assets
  // of 9 in 23, 5,000 components of 45 in 114.
  EXPECT_EQ(RoundTrips(small), 15 + 10 + 23 + 114);
  std::cout << "SQL Server round trips for one batch of 10,000 records: " << RoundTrips(small)
            << "\n";
}

// sqlfluff's T-SQL grammar does not know calls on geometry values; they are written as plain
// function calls for the parse.
std::string ParseableForm(std::string sql) {
  static const std::regex staticCall(R"(geometry::(\w+)\()", std::regex::icase);
  static const std::regex methodCall(R"((@?[A-Za-z_][\w.]*)\.(ST\w+|MakeValid)\(\))");
  static const std::regex methodCallWithArgs(R"((@?[A-Za-z_][\w.]*)\.(ST\w+)\()");
  static const std::regex property(R"(\.(STX|STY|STSrid)\b)");
  static const std::regex chained(R"(\)\.\w+\(\))");
  // sqlfluff's T-SQL grammar knows SET NOCOUNT but not SET LOCK_TIMEOUT, its sibling.
  static const std::regex lockTimeout(R"(SET LOCK_TIMEOUT \d+;)");
  sql = std::regex_replace(sql, lockTimeout, "SET NOCOUNT ON;");
  sql = std::regex_replace(sql, staticCall, "$1(");
  for (int i = 0; i < 3; ++i) {
    sql = std::regex_replace(sql, methodCall, "$2($1)");
    sql = std::regex_replace(sql, methodCallWithArgs, "$2($1, ");
    sql = std::regex_replace(sql, chained, ")");
  }
  return std::regex_replace(sql, property, "_$1");
}

TEST(SqlServerStatements, TheirTSQLParses) {
  const RunResult which = RunProgram("/bin/sh", {"-c", "command -v sqlfluff"}, {});
  if (which.exitCode != 0) GTEST_SKIP() << "sqlfluff is not installed (scripts/setup installs it)";
  const db::SyncStatements& s = Sql();
  const std::vector<std::string> texts = {
      s.tryLock,           s.unlock,         s.checkpoint,      s.clearClassifications,
      s.markApplied,       s.resetPublished, s.pendingBatches,  s.publishingLookup,
      s.batchSize,         s.batchRecords,   s.batchShapes,     s.prepareScratch,
      s.replaceGeometries, s.repairedShapes, s.replaceAssets,   s.replaceComponents,
      s.deleteRecords,     s.deleteShapes,   s.replaceGeometry, s.replaceAsset,
      s.replaceComponent,  s.deleteRecord,   s.deleteShape,     s.spatialIndex,
      s.markPublished,     s.statusSchema,   s.statusBatches,   s.statusPending,
      s.statusPublished,   s.statusShapes,   s.statusLayerViews};
  TempDir dir;
  for (size_t i = 0; i < texts.size(); ++i) {
    WriteFile(dir / ("statement_" + std::to_string(i + 10) + ".sql"),
              ParseableForm(texts[i]) + "\n");
  }
  const RunResult r =
      RunProgram(std::string(TrimSpace(which.out)),
                 {"parse", "--dialect", "tsql", "--nofail", "--format", "yaml", dir.path()}, {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("unparsable"), std::string::npos) << r.out;
}

// The columns of a CREATE TABLE statement's body: "name type ..." per column definition.
std::vector<std::pair<std::string, std::string>> TableColumns(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size()) {
      if (body[i] == '(') ++depth;
      if (body[i] == ')') --depth;
      if (body[i] != ',' || depth > 0) continue;
    }
    std::string definition(TrimSpace(body.substr(start, i - start)));
    start = i + 1;
    if (definition.starts_with("CONSTRAINT")) continue;
    std::erase_if(definition, [](char c) { return c == '[' || c == ']'; });
    const size_t space = definition.find(' ');
    if (space != std::string::npos) out.emplace_back(definition.substr(0, space), definition);
  }
  return out;
}

// Every "CREATE TABLE <name> (<body>);" in `sql`, by name.
std::map<std::string, std::string> CreatedTables(std::string_view sql) {
  std::map<std::string, std::string> tables;
  for (size_t at = sql.find("CREATE TABLE "); at != std::string_view::npos;
       at = sql.find("CREATE TABLE ", at + 1)) {
    const size_t open = sql.find(" (", at);
    size_t close = open + 2;
    for (int depth = 1; depth > 0 && close < sql.size(); ++close) {
      if (sql[close] == '(') ++depth;
      if (sql[close] == ')') --depth;
    }
    tables[std::string(sql.substr(at + 13, open - at - 13))] =
        std::string(sql.substr(open + 2, close - open - 3));
  }
  return tables;
}

// Tables in tempdb take tempdb's collation, the server's default (a default install's is
// case-insensitive), unless told otherwise: every text column of every table the statements
// create there takes the database's, so a join with a mirror column never meets Msg 468.
TEST(SqlServerStatements, TablesInTempdbTakeTheDatabasesCollation) {
  const db::SyncStatements& s = Sql();
  int tables = 0;
  for (const std::string* text :
       {&s.prepareScratch, &s.replaceGeometries, &s.replaceAssets, &s.replaceComponents,
        &s.deleteRecords, &s.deleteShapes, &s.spatialIndex, &s.replaceGeometry, &s.replaceComponent,
        &s.tryLock, &s.resetPublished}) {
    for (const auto& [name, body] : CreatedTables(*text)) {
      ASSERT_TRUE(name.starts_with("#")) << name;
      ++tables;
      for (const auto& [column, definition] : TableColumns(body)) {
        if (definition.find("char") == std::string::npos) continue;
        EXPECT_NE(definition.find(" COLLATE DATABASE_DEFAULT"), std::string::npos)
            << name << "." << column << ": " << definition;
      }
    }
  }
  EXPECT_EQ(tables, 6);
}

// The declared type of each column the stages send rows to in bulk follows the column's type
// in the schema (or the scratch table): one list per table, whatever the values are.
TEST(SqlServerStatements, BulkColumnsAreDeclaredByTheirColumnsType) {
  std::map<std::string, std::string> tables = CreatedTables(Sql().prepareScratch);
  for (const db::SchemaScript& script : db::SqlServerSchemaScripts()) {
    for (auto& [name, body] : CreatedTables(script.text)) tables[name] = body;
  }
  auto expected = [](std::string_view definition) -> std::string {
    const std::string type(definition.substr(definition.find(' ') + 1));
    if (type.find("(max)") != std::string::npos) return "nvarchar(max)";
    if (type.starts_with("bit")) return "bit";
    if (type.starts_with("int") || type.starts_with("bigint")) return "bigint";
    return "nvarchar(4000)";
  };
  // Numbers the service sends as any number travel as their text into two int columns.
  const std::set<std::string> sentAsText = {"treatment_default_life",
                                            "next_treatment_cost_unit_factor"};
  auto check = [&](const std::string& table, const std::vector<std::string>& columns) {
    ASSERT_TRUE(tables.contains(table)) << table;
    const auto defined = TableColumns(tables[table]);
    for (const std::string& column : columns) {
      const auto it = std::find_if(defined.begin(), defined.end(),
                                   [&](const auto& d) { return d.first == column; });
      ASSERT_NE(it, defined.end()) << table << "." << column;
      EXPECT_EQ(db::SqlServerBulkDeclaration(table, column),
                sentAsText.contains(column) ? "nvarchar(4000)" : expected(it->second))
          << table << "." << column << ": " << it->second;
    }
  };
  for (const raw_import::SyncRawType& type : raw_import::SyncRawTypes()) {
    check(Sql().rawTablePrefix + std::string(type.key), raw_import::RawBulkColumns(type));
  }
  for (const db::BulkTable* bulk : {&Sql().batchRow, &Sql().shapeScratch, &Sql().assetScratch,
                                    &Sql().componentScratch, &Sql().deletedScratch}) {
    check(bulk->table, bulk->columns);
  }
  check(Sql().classificationsTable,
        {"config_id", "source_config_id", "classification_id", "kind", "parent_config_id",
         "classification_label", "asset_class", "asset_type", "asset_subtype", "asset_group",
         "component_group", "attribute_form_id", "attribute_form_json", "config_json"});
  EXPECT_EQ(db::SqlServerBulkDeclaration("dbo.somewhere_else", "id"), "");
}

}  // namespace
}  // namespace korvel::testing
