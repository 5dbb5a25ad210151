// `korvel-cli sync configure`, `sync pull` and `sync rebuild --database sqlserver` as a user runs
// them: the built program, the service double serving a generated data set, and the TDS
// stand-in behind the real FreeTDS driver playing the mirror. What arrived is read against the
// statements the sync is made of (the texts in src/db/sqlserver).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "cli/progress.hpp"
#include "core/crypto.hpp"
#include "db/odbc/odbc.hpp"
#include "db/sqlserver/backend.hpp"
#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "raw_import/raw_import.hpp"
#include "support/sqlserver_mirror.hpp"
#include "support/sqlserver_standin.hpp"
#include "support/sqlserver_statements.hpp"
#include "support/sqlserver_sync_fixture.hpp"
#include "support/whole_answer.hpp"

namespace korvel::testing {
namespace {

// The renderer type of a stored style and the values of its categories, in order.
std::pair<std::string, std::vector<std::string>> Symbology(const std::string& qml) {
  static const std::regex renderer(R"re(<renderer-v2 type="(\w+)")re"),
      category(R"re(<category value="([^"]*)")re");
  std::smatch m;
  std::string type = std::regex_search(qml, m, renderer) ? m[1].str() : "";
  std::vector<std::string> values;
  for (auto it = std::sregex_iterator(qml.begin(), qml.end(), category);
       it != std::sregex_iterator(); ++it)
    values.push_back((*it)[1].str());
  return {type, values};
}

TEST_F(SqlServerSync, ConfigurePullAndRebuildSendTheSyncsStatements) {
  const Dataset dataset({.records = 300, .seed = 11, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = "", .secondPull = false});

  // configure: the stored settings kept, the connection tested, the schema applied.
  RunResult r = Run("configure", "n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> names;
  for (const tds::Request& s : server_.Statements()) names.push_back(StatementName(s));
  // Each connection sets its session options first; the schema is applied under the sync lock.
  std::vector<std::string> expected = {
      "session options", "ping", "database name", "server version", "row versioning",
      "session options", "lock", "stored epsg"};
  expected.insert(expected.end(), db::SqlServerSchemaScripts().size(), "schema script");
  EXPECT_EQ(names, expected);
  size_t script = 0;
  for (const tds::Request& s : server_.Statements()) {
    if (StatementName(s) != "schema script") continue;
    const db::SchemaScript& expectedScript = db::SqlServerSchemaScripts()[script++];
    ASSERT_EQ(s.params.size(), 2u);
    EXPECT_EQ(s.params[0].value, tds::Cell{std::string(expectedScript.text)})
        << expectedScript.name;
    EXPECT_EQ(s.params[1].value, tds::Cell{int64_t{7844}});
    EXPECT_EQ(s.declarations, "@p1 nvarchar(4000), @p2 bigint") << expectedScript.name;
    EXPECT_TRUE(s.inTransaction);
  }

  // pull: the lock, the schema, the raw import, publishing, the layer refresh.
  server_.ClearRequests();
  r = Run("pull");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(server_.Problems().empty());
  for (const tds::Request& s : server_.Statements()) {
    EXPECT_FALSE(StatementName(s).starts_with("unknown")) << tds::Describe(s, 200);
  }
  EXPECT_EQ(MainSequence(), ExpectedPullSequence());
  const BulkReport bulk = ReportBulk(server_.Statements());
  for (const auto& [table, t] : bulk.tables) {
    EXPECT_LE(t.mostParameters, 2100u) << table;
    EXPECT_LE(t.mostRows, 1000u) << table;
    EXPECT_LE(t.declarationLists, 2u) << table;  // full chunks, and the last one
    EXPECT_LE(t.driverDeclarationLists, 2u) << table;
    EXPECT_EQ(t.mismatchedKinds, 0u) << table;
  }
  // The answer stored whole, one raw row per record sent.
  const auto statements = server_.Statements();
  const auto batchRow = std::find_if(statements.begin(), statements.end(), [](const auto& s) {
    return s.text.starts_with("INSERT INTO dbo._korvel_sync_batches ");
  });
  ASSERT_NE(batchRow, statements.end());
  EXPECT_TRUE(batchRow->params[4].value == tds::Cell{*answers.firstPull});
  EXPECT_TRUE(batchRow->inTransaction);
  EXPECT_EQ(
      mirror_.RowsIn("dbo._korvel_raw_originals") + mirror_.RowsIn("dbo._korvel_raw_shapes"),
      static_cast<size_t>(answers.firstFacts.liveRecords + answers.firstFacts.deletedRecords));
  EXPECT_EQ(mirror_.PublishedBatches(), 1u);
  EXPECT_TRUE(mirror_.ManagedViews().contains("pozi.search"));
  const size_t views = mirror_.ManagedViews().size();
  EXPECT_GT(views, 1u);

  // The condition read crossed the driver: each view's stored style is categorised by the
  // labels of its components, good to poor by their raw values, then the empty category, or is
  // one symbol; every label the published components have is a category somewhere.
  const auto labels = mirror_.ConditionLabels();
  ASSERT_GT(labels.size(), 1u);
  // Every layer view but the search view, then the three component views and the search view
  // with a plain style each.
  const auto styles = mirror_.Styles();
  EXPECT_EQ(styles.size(), views - 1 + 4);
  for (const char* plain : {"korvel_asset_components_point", "korvel_asset_components_line",
                            "korvel_asset_components_polygon", "search"}) {
    EXPECT_TRUE(styles.contains(plain)) << plain;
  }
  std::set<std::string> categorised;
  size_t single = 0;
  for (const auto& [view, qml] : styles) {
    const auto [type, values] = Symbology(qml);
    if (type == "singleSymbol") {
      EXPECT_TRUE(values.empty()) << view;
      ++single;
      continue;
    }
    ASSERT_EQ(type, "categorizedSymbol") << view;
    ASSERT_GE(values.size(), 2u) << view;
    EXPECT_EQ(values.back(), "") << view;
    const auto rank = [&labels](const std::string& label) {
      return std::pair(labels.at(label).value_or(std::numeric_limits<int64_t>::max()), label);
    };
    for (size_t i = 0; i + 1 < values.size(); ++i) {
      ASSERT_TRUE(labels.contains(values[i])) << view << ": " << values[i];
      if (i > 0) {
        EXPECT_LT(rank(values[i - 1]), rank(values[i])) << view;
      }
      categorised.insert(values[i]);
    }
  }
  EXPECT_EQ(categorised.size(), labels.size());
  EXPECT_GT(single, 0u);

  // rebuild: the published tables emptied, every batch published again, the same layers.
  server_.ClearRequests();
  r = Run("rebuild");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(MainSequence(), ExpectedRebuildSequence());
  EXPECT_EQ(mirror_.PublishedBatches(), 1u);
  EXPECT_EQ(mirror_.ManagedViews().size(), views);
}

// Another EPSG configured for the mirror: the stored shapes are relabelled once, in the schema's
// transaction, and said once; the next pull and a rebuild find nothing to relabel.
TEST_F(SqlServerSync, AChangedEPSGRelabelsTheStoredShapesOnce) {
  ServeDataset(service_, Dataset({.records = 200, .seed = 5, .faults = {}}),
               {.token = "", .secondPull = false});
  RunResult r = Run("configure", "n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Run("pull");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(mirror_.BatchEpsgs(), std::vector<int64_t>{7844});

  const std::string settings = home_.path() + "/.korvel-cli/sql_server.json";
  std::string text = ReadFile(settings);
  text.replace(text.find("7844"), 4, "7855");
  WriteFile(settings, text);
  server_.ClearRequests();
  r = Run("configure", "n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("The geometry EPSG of this SQL Server mirror changes from 7844 to 7855."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(mirror_.Relabels(), 1);
  EXPECT_EQ(mirror_.BatchEpsgs(), std::vector<int64_t>{7855});
  const auto statements = server_.Statements();
  const auto relabel = std::find_if(statements.begin(), statements.end(), [](const auto& s) {
    return StatementName(s) == "relabel epsg";
  });
  ASSERT_NE(relabel, statements.end());
  EXPECT_TRUE(relabel->inTransaction);
  EXPECT_EQ(relabel->declarations, "@p1 bigint");
  EXPECT_TRUE(relabel->params[0].value == tds::Cell{int64_t{7855}});

  for (const char* command : {"pull", "rebuild"}) {
    r = Run(command);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("changes from"), std::string::npos) << command;
  }
  EXPECT_EQ(mirror_.Relabels(), 1);
}

// `sync status` through the driver: read-only statements, the mirror's state as the server
// answers it, and a status of its own while a batch waits. A pull that brings nothing new leaves
// every view as it was and says so only at debug level.
TEST_F(SqlServerSync, StatusAndAPullThatChangesNothing) {
  const Dataset dataset({.records = 200, .seed = 7, .faults = {}});
  ServeDataset(service_, dataset, {.token = "", .secondPull = false});
  ASSERT_EQ(Run("configure", "n\n").exitCode, 0);
  RunResult r = Run("pull");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  size_t layerViews = 0;
  for (const std::string& view : mirror_.ManagedViews()) layerViews += view.starts_with("kr.");

  server_.ClearRequests();
  r = Run("status");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("^Mirror:           SQL Server \\(--database sqlserver\\)\n"
                        "Read from:        database \"[^\"]+\" on 127\\.0\\.0\\.1:[0-9]+\n"
                        "Schema:           present\nBatches stored:   1\n")))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\nLast published:   20[0-9-]+ [0-9:]+ UTC \\([0-9]+s ago\\)\n"
                        "Pending batches:  none\n"
                        "Published rows:   [1-9][0-9,]* assets, [1-9][0-9,]* components\n"
                        "Shapes:           [1-9][0-9,]* \\([^)]*Point[^)]*\\)\n"
                        "Layer views:      " +
                        std::to_string(layerViews) + "\nGeometry EPSG:    [0-9]+\n$")))
      << r.out;
  // The session's SET options change nothing stored.
  const std::set<std::string> reads = {"session options",    "ping",           "database name",
                                       "status schema",      "status batches", "status pending",
                                       "status published",   "status shapes",  "status layer views",
                                       "shapes outside area"};
  std::set<std::string> sent;
  for (const tds::Request& s : server_.Statements()) {
    sent.insert(StatementName(s));
    EXPECT_FALSE(s.inTransaction) << StatementName(s);
  }
  EXPECT_TRUE(std::includes(reads.begin(), reads.end(), sent.begin(), sent.end()))
      << ::testing::PrintToString(sent);
  EXPECT_TRUE(sent.contains("status layer views"));

  // Nothing new: the views are replaced by the same texts, so none is listed at info level.
  std::filesystem::remove(work_.path() + "/korvelcli.log");
  r = Run("pull");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Created View"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(work_.path() + "/korvelcli.log").find("Created View"), std::string::npos);
  EXPECT_NE(r.out.find(" batches=1 records=0 shapes=0 layer_views=" + std::to_string(layerViews) +
                       " warnings="),
            std::string::npos)
      << r.out;

  // A batch received but not published: status 3, and the batch in the JSON. (The pull with
  // nothing new published one batch since.)
  mirror_.Unpublish(0);
  r = Run({"sync", "status", "--database", "sqlserver", "--json"});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\"pending\": 1,\n  \"pending_batches\": \\[\n    \\{\n      "
                        "\"batch_id\": \"[0-9a-f-]{36}\",\n      \"received_at\": "
                        "\"20[0-9-]+T[0-9:]+Z\",\n      \"waiting_seconds\": [0-9]+\n")))
      << r.out;
}

// On a terminal each phase's progress shows how far it is of the whole: the answer's declared
// size with a percentage, the rows stored and the records published of their totals. None of
// it reaches the log.
TEST_F(SqlServerSync, ProgressOnATerminalShowsTotals) {
  const Dataset dataset({.records = 300, .seed = 13, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = "", .secondPull = false});
  ASSERT_EQ(Run("configure", "n\n").exitCode, 0);
  RunOptions options = Options("");
  options.env["TERM"] = "xterm";
  options.env["NO_COLOR"] = std::nullopt;
  const RunResult r =
      RunOnTerminal(KORVEL_CLI_PATH, {"sync", "pull", "--database", "sqlserver"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string size = cli::FormatBytes(answers.firstPull->size());
  const int64_t records = answers.firstFacts.liveRecords + answers.firstFacts.deletedRecords;
  for (const std::string& pattern : {
           "\r\033\\[KReceiving changes: [0-9.]+ [kM]?B of " + size + " \\([0-9]+%\\)",
           std::string("\r\033\\[KStoring raw [a-z]+: [0-9,]+ of [0-9,]+ rows"),
           std::string("\r\033\\[KPublishing batch [0-9a-fA-F-]{36}: [0-9,]+ of [0-9,]+ records"),
       }) {
    EXPECT_TRUE(std::regex_search(r.out, std::regex(pattern))) << pattern << "\n" << r.out;
  }
  // Each count is within its total, and a type's rows within the records the answer holds.
  auto number = [](const std::string& text) {
    return std::stoll(std::regex_replace(text, std::regex(","), ""));
  };
  const std::regex counted(
      "(Storing raw [a-z]+|Publishing batch [0-9a-fA-F-]+): ([0-9,]+) of ([0-9,]+) ");
  size_t shown = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), counted);
       it != std::sregex_iterator(); ++it, ++shown) {
    EXPECT_LE(number((*it)[2]), number((*it)[3])) << (*it)[0];
    EXPECT_LE(number((*it)[3]), records) << (*it)[0];
  }
  EXPECT_GE(shown, 2u);
  EXPECT_NE(r.out.find("\033[32mINF\033[0m Sync pull summary"), std::string::npos) << r.out;
  const std::string log = ReadFile(work_.path() + "/korvelcli.log");
  EXPECT_EQ(log.find("Receiving changes"), std::string::npos);
  EXPECT_EQ(log.find('\033'), std::string::npos);
}

// An answer longer than the part size reaches the server in parts, each its own INSERT in the
// batch's transaction through the driver, and the batch row says where they are.
TEST_F(SqlServerSync, AnAnswerLongerThanThePartSizeIsStoredInParts) {
  const Dataset dataset({.records = 300, .seed = 11, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = "", .secondPull = false});
  RunResult r = Run("configure", "n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  server_.ClearRequests();
  RunOptions options = Options("");
  options.env["KORVEL_CLI_PAYLOAD_PART_SIZE"] = "8KiB";
  r = RunProgram(KORVEL_CLI_PATH, {"sync", "pull", "--database", "sqlserver"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(server_.Problems().empty());

  std::string body, document;
  int64_t parts = 0;
  for (const tds::Request& s : server_.Statements()) {
    if (s.text.starts_with("INSERT INTO dbo._korvel_sync_batches ")) {
      document = std::get<std::string>(s.params[4].value);
    }
    if (!s.text.starts_with("INSERT INTO dbo._korvel_sync_payload_parts ")) continue;
    EXPECT_TRUE(s.inTransaction);
    ASSERT_EQ(s.params.size(), 3u);
    EXPECT_TRUE(s.params[1].value == tds::Cell{++parts});
    const std::string& part = std::get<std::string>(s.params[2].value);
    EXPECT_LE(part.size(), 8192u);
    body += part;
  }
  EXPECT_GT(parts, 1);
  EXPECT_TRUE(body == *answers.firstPull);
  EXPECT_EQ(document, R"({"parts_table":"dbo._korvel_sync_payload_parts","parts":)" +
                          std::to_string(parts) + R"(,"bytes":)" +
                          std::to_string(answers.firstPull->size()) + R"(,"sha256":")" +
                          HexDigest(*Sha256(*answers.firstPull)) + R"("})");
  const std::vector<std::string> sequence = MainSequence();
  const auto batch = std::find(sequence.begin(), sequence.end(), "insert dbo._korvel_sync_batches");
  ASSERT_NE(batch, sequence.end());
  EXPECT_EQ(*(batch + 1), "insert dbo._korvel_sync_payload_parts");

  // The answer was kept in a temporary file and its records read back through a window of a
  // part's size, which moved on many times while rows waited for their chunk: every raw row
  // arrived with its record's text byte for byte, in the answer's order.
  const auto whole = parseSyncPullResponse(*answers.firstPull, 0);
  ASSERT_TRUE(whole);
  size_t compared = 0;
  for (const raw_import::SyncRawType& type : raw_import::SyncRawTypes()) {
    const auto block = whole->Changes.find(type.key);
    if (block == whole->Changes.end() || block->second == "null") continue;
    const auto expected = decodeSyncChangeBlock(block->second);
    ASSERT_TRUE(expected) << type.key << ": " << expected.error().message();
    std::vector<std::pair<std::string, std::string>> want, got;
    for (const pull::SyncLiveRecord& record : expected->live)
      want.emplace_back(record.id, record.json);
    for (const std::string& id : expected->deleted) want.emplace_back(id, "(deleted)");
    const size_t columns = raw_import::RawBulkColumns(type).size();
    const std::string insert = "INSERT INTO dbo._korvel_raw_" + std::string(type.key) + " ";
    for (const tds::Request& s : server_.Statements()) {
      if (!s.text.starts_with(insert)) continue;
      ASSERT_EQ(s.params.size() % columns, 0u);
      for (size_t at = 0; at < s.params.size(); at += columns) {
        const auto* json = std::get_if<std::string>(&s.params[at + 2].value);
        got.emplace_back(std::get<std::string>(s.params[at + 1].value),
                         json != nullptr ? *json : "(deleted)");
      }
    }
    EXPECT_TRUE(got == want) << type.key << ": " << got.size() << " rows, " << want.size()
                             << " records";
    compared += got.size();
  }
  EXPECT_EQ(compared, static_cast<size_t>(answers.firstFacts.liveRecords +
                                          answers.firstFacts.deletedRecords));
}

}  // namespace
}  // namespace korvel::testing
