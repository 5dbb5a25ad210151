// `korvel-cli sync configure`, `sync pull` and `sync rebuild --database sqlserver` as a user runs
// them: the built program, the service double serving a generated data set, and the TDS
// stand-in behind the real FreeTDS driver playing the mirror. What arrived is read against the
// statements the sync is made of (the texts in src/db/sqlserver).

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <set>

#include "db/odbc/odbc.hpp"
#include "db/sqlserver/backend.hpp"
#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "support/sqlserver_mirror.hpp"
#include "support/sqlserver_standin.hpp"
#include "support/sqlserver_statements.hpp"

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

class SqlServerSync : public ::testing::Test {
 protected:
  SqlServerSync()
      : server_(StandInCertificate().certFile, StandInCertificate().keyFile), mirror_(server_) {
    // Settings of an earlier release, with the password in the file: no secret store needed.
    std::filesystem::create_directories(home_.path() + "/.korvel-cli");
    WriteFile(home_.path() + "/.korvel-cli/sql_server.json",
              R"({"server":"127.0.0.1","port":)" + std::to_string(server_.Port()) +
                  R"(,"database":"mirror","geometry_epsg":7844,"username":"korvel",)"
                  R"("password":"Pa55-w0rd","encrypt":true,"trust_server_certificate":true,)"
                  R"("authentication":"sql","DefaultTimeout":10000000000})");
  }

  RunResult Run(const std::string& command, const std::string& input = "") {
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = input;
    options.timeout = std::chrono::seconds(120);
    options.env = {{"HOME", home_.path()},
                   {"KORVEL_API_BASE_URL", service_.BaseURL()},
                   {"KORVEL_AUTH_TOKEN", "sqlserver-sync-token"},
                   {"KORVEL_DEVICE_ID", "device-1"},
                   {"KORVEL_CLI_LOG", std::nullopt},
                   {"TZ", "UTC"}};
    return RunProgram(KORVEL_CLI_PATH, {"sync", command, "--database", "sqlserver"}, options);
  }

  // The statements of the connection that did most, by name. Each layer view's statements
  // are one "layer view: ..." step; repeats are collapsed.
  std::vector<std::string> MainSequence() const {
    std::map<int, int> perConnection;
    const auto statements = server_.Statements();
    for (const tds::Request& r : statements) ++perConnection[r.connection];
    int main = 0;
    for (const auto& [connection, count] : perConnection) {
      if (main == 0 || count > perConnection[main]) main = connection;
    }
    static const std::set<std::string> kView = {"object exists", "create layer view", "count rows",
                                                "mark view", "replace style"};
    std::vector<std::string> out;
    for (const tds::Request& r : statements) {
      if (r.connection != main) continue;
      std::string name = StatementName(r);
      if (kView.contains(name)) {
        if (name == "object exists" || out.empty() || !out.back().starts_with("layer view:")) {
          out.push_back("layer view:");
        }
        out.back() += " " + name + ",";
        continue;
      }
      if (out.empty() || out.back() != name) out.push_back(std::move(name));
    }
    // The layer views, each as the same few statements: one step.
    std::vector<std::string> collapsed;
    for (std::string& step : out) {
      if (collapsed.empty() || collapsed.back() != step) collapsed.push_back(std::move(step));
    }
    return collapsed;
  }

  TempDir home_;
  TempDir work_;
  FakeService service_;
  TdsListener server_;
  StandInMirror mirror_;
};

TEST_F(SqlServerSync, ConfigurePullAndRebuildSendTheSyncsStatements) {
  const Dataset dataset({.records = 300, .seed = 11, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = "", .secondPull = false});

  // configure: the stored settings kept, the connection tested, the schema applied.
  RunResult r = Run("configure", "n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> names;
  for (const tds::Request& s : server_.Statements()) names.push_back(StatementName(s));
  std::vector<std::string> expected = {"ping", "database name", "server version"};
  expected.insert(expected.end(), 21, "schema script");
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
  const auto styles = mirror_.Styles();
  EXPECT_EQ(styles.size(), views - 1);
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

}  // namespace
}  // namespace korvel::testing
