// SQL Server as our users have it, through the built program, the real FreeTDS driver and the
// TDS stand-in: a gateway that closes idle connections, a pull's locks on a database without row
// versioning, a mirror published batch after batch, values written as the service writes them.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fake_service/dataset.hpp"
#include "support/sqlserver_sync_fixture.hpp"
#include "support/tcp_proxy.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The rows of every multi-row INSERT into `table`, each value by its column.
std::vector<std::map<std::string, tds::Cell>> InsertedRows(
    const std::vector<tds::Request>& statements, const std::string& table) {
  std::vector<std::map<std::string, tds::Cell>> rows;
  const std::string head = "INSERT INTO " + table + " (";
  for (const tds::Request& r : statements) {
    if (!r.text.starts_with(head)) continue;
    std::vector<std::string> columns;
    const std::string list = r.text.substr(head.size(), r.text.find(") VALUES") - head.size());
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(", ", at), list.size());
      columns.push_back(list.substr(at, comma - at));
      at = comma + 2;
    }
    for (size_t i = 0; i + columns.size() <= r.params.size(); i += columns.size()) {
      std::map<std::string, tds::Cell>& row = rows.emplace_back();
      for (size_t c = 0; c < columns.size(); ++c) row[columns[c]] = r.params[i + c].value;
    }
  }
  return rows;
}

size_t Count(const std::vector<tds::Request>& statements, const std::string& name) {
  return static_cast<size_t>(
      std::count_if(statements.begin(), statements.end(),
                    [&](const auto& r) { return StatementName(r) == name; }));
}

// Between the program and the server sits a gateway that closes connections idle past a limit
// (Azure SQL's gateway, a NAT device, a firewall), and the first pull downloads for longer than
// that: the session that holds the sync lock is kept in use meanwhile, so it is never closed
// and the pull ends well.
TEST_F(SqlServerSync, TheLocksSessionOutlivesAGatewayThatClosesIdleConnections) {
  const Dataset dataset({.records = 300, .seed = 11, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = "", .secondPull = false});
  // The answer takes about 6 s to arrive; the gateway closes what is idle for 2 s.
  service_.SetDelivery("GET", std::string(FakeService::kApiPrefix) + kSyncPullApiPath,
                       Delivery::Paced(answers.firstPull->size() / 6));
  TcpProxy gateway(server_.Port());
  gateway.DropIdleAfter(2s);
  WriteSettings(gateway.Port());
  RunOptions options = Options("");
  options.env["KORVEL_CLI_DB_KEEPALIVE"] = "500ms";
  const RunResult r =
      RunProgram(KORVEL_CLI_PATH, {"sync", "pull", "--database", "sqlserver"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(gateway.Dropped(), 0);
  EXPECT_LT(gateway.LongestIdle(), 2s);
  std::cout << "longest silence of the lock's session during a 6 s download: "
            << gateway.LongestIdle().count() << " ms\n";
  EXPECT_EQ(mirror_.PublishedBatches(), 1u);
}

// A pull holds locks on the batch log and the published tables until its batch commits (its
// chunks of 10,000 rows escalate to table locks), and on a database without row versioning a
// read that takes shared locks waits for all of it. The stand-in plays those locks: any read of
// those tables that would take shared locks waits until it is cancelled. `sync status` still
// answers at once.
TEST_F(SqlServerSync, StatusAnswersWhileAPullHoldsItsLocks) {
  const Dataset dataset({.records = 200, .seed = 7, .faults = {}});
  ServeDataset(service_, dataset, {.token = "", .secondPull = false});
  ASSERT_EQ(Run("pull").exitCode, 0);
  server_.Respond([](const tds::Request& r) -> std::optional<tds::Reply> {
    static const std::regex locked(
        R"((FROM|JOIN) dbo\.(_korvel_sync_batches|korvel_assets|korvel_components|korvel_geometry)\b(?!( AS \w+)? WITH \(READUNCOMMITTED\)))");
    if (std::regex_search(r.text, locked)) return tds::Reply::Stall();
    return std::nullopt;
  });
  const auto started = Clock::now();
  const RunResult r = Run("status");
  const auto took = Clock::now() - started;
  server_.ReleaseStalls();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nPublished rows:   [1-9][0-9,]* assets, ")))
      << r.out;
  std::cout << "sync status while a pull holds its locks: exit " << r.exitCode << " after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

// The spatial index is looked after once per run, after the batches are committed (it decides
// on the server whether the shapes left its bounding box): a rebuild of two batches sends it
// once, not once per batch inside each batch's transaction.
TEST_F(SqlServerSync, TheSpatialIndexIsKeptOncePerRun) {
  const Dataset dataset({.records = 200, .seed = 5, .faults = {}});
  ServeDataset(service_, dataset, {.token = "", .secondPull = true});
  for (int pull = 0; pull < 2; ++pull) {
    server_.ClearRequests();
    ASSERT_EQ(Run("pull").exitCode, 0);
    EXPECT_EQ(Count(server_.Statements(), "spatial index"), 1u) << "pull " << pull + 1;
  }
  ASSERT_EQ(mirror_.Batches(), 2u);
  server_.ClearRequests();
  const RunResult r = Run("rebuild");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto sent = server_.Statements();
  ASSERT_EQ(Count(sent, "spatial index"), 1u);
  EXPECT_EQ(Count(sent, "mark published"), 2u);
  size_t lastMark = 0, index = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (StatementName(sent[i]) == "mark published") lastMark = i;
    if (StatementName(sent[i]) == "spatial index") index = i;
  }
  EXPECT_GT(index, lastMark);
}

// Numbers and times as the service may write them (an exponent, 50.0 for a whole number, nine
// fractional-second digits) reach SQL Server in the form it converts; a value no column can
// hold is NULL with a warning, and the batch is published either way.
TEST_F(SqlServerSync, ValuesReachTheServerInTheFormItConverts) {
  const Dataset dataset({.records = 300, .seed = 11, .faults = {}});
  ServeDataset(service_, dataset, {.token = "", .secondPull = false}, [](std::string& body) {
    const std::pair<const char*, const char*> edits[] = {
        {R"("treatment_default_life":\d+)", R"("treatment_default_life":50.0)"},
        {R"("treatment_cost_units":"?[0-9.]+"?)", R"("treatment_cost_units":1.5e3)"},
        {R"("next_treatment_unit_rate":"?[0-9.]+"?)", R"("next_treatment_unit_rate":1e20)"},
        {R"("ca_date_start":"([0-9-]+T[0-9:]+)[^"]*")", R"("ca_date_start":"$1.123456789+10:00")"},
    };
    for (const auto& [from, to] : edits) body = std::regex_replace(body, std::regex(from), to);
  });
  const RunResult r = Run("pull");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(mirror_.PublishedBatches(), 1u);
  const auto rows = InsertedRows(server_.Statements(), "#korvel_publish_components");
  ASSERT_FALSE(rows.empty());
  size_t lives = 0, units = 0, dates = 0, rates = 0;
  for (const auto& row : rows) {
    const auto text = [&row](const char* column) {
      const auto* t = std::get_if<std::string>(&row.at(column));
      return t != nullptr ? *t : std::string("NULL");
    };
    if (text("treatment_default_life") != "NULL") {
      EXPECT_EQ(text("treatment_default_life"), "50");
      ++lives;
    }
    if (text("treatment_cost_units") != "NULL") {
      EXPECT_EQ(text("treatment_cost_units"), "1500");
      ++units;
    }
    if (text("condition_modified_at") != "NULL") {
      EXPECT_TRUE(
          std::regex_search(text("condition_modified_at"), std::regex(R"(:\d\d\.1234567\+10:00$)")))
          << text("condition_modified_at");
      ++dates;
    }
    rates += text("next_treatment_unit_rate") == "NULL" ? 0 : 1;
  }
  EXPECT_GT(lives, 0u);
  EXPECT_GT(units, 0u);
  EXPECT_GT(dates, 0u);
  EXPECT_EQ(rates, 0u);
  EXPECT_NE(r.out.find("next_treatment_unit_rate 1e20 does not fit a column of type decimal(15, "
                       "4); stored as NULL"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("unstorable_values="), std::string::npos) << r.out;
}

// The layer views' filter is a Unicode literal, so a configuration identifier outside the
// server's code page still matches its assets; the schemas are dbo's, so the ownership chain from
// the views to the tables holds for QGIS users whatever login ran the sync; a view's catalogue
// row replaces the one of the same schema and name only, never a user's table of that name in
// another schema.
TEST_F(SqlServerSync, LayerViewsFilterByAUnicodeLiteralInSchemasOfDbo) {
  const Dataset dataset({.records = 200, .seed = 3, .faults = {}});
  ServeDataset(service_, dataset, {.token = "", .secondPull = false});
  ASSERT_EQ(Run("pull").exitCode, 0);
  size_t views = 0, schemas = 0;
  for (const tds::Request& r : server_.Statements()) {
    if (StatementName(r) == "create layer view") {
      EXPECT_NE(r.text.find("where a.asset_config_id = N'"), std::string::npos) << r.text;
      ++views;
    }
    if (StatementName(r) == "catalogue entry") {
      EXPECT_TRUE(
          r.text.starts_with("DELETE FROM dbo.geometry_columns WHERE f_table_schema = "
                             "@p1 AND f_table_name = @p2;"))
          << r.text;
    }
    if (r.text.find("CREATE SCHEMA") != std::string::npos) {
      EXPECT_NE(r.text.find("AUTHORIZATION dbo"), std::string::npos) << r.text;
      ++schemas;
    }
  }
  EXPECT_GT(views, 0u);
  EXPECT_EQ(schemas, 2u);
}

}  // namespace
}  // namespace korvel::testing
