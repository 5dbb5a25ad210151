// A SQL Server session's ends and what the connection test reports of the database, through the
// real FreeTDS driver to the TDS stand-in.

#include <gtest/gtest.h>

#include "db/sqlserver/backend.hpp"
#include "db/sqlserver/settings.hpp"
#include "support/log_capture.hpp"
#include "support/sqlserver_standin.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using tds::Reply;
using tds::Request;
using Type = tds::Column::Type;

class SqlServerTransactionEnd : public StandInTest {};

// A COMMIT or ROLLBACK the server refuses may leave the transaction open, and switching
// autocommit back on ends an open one as the driver likes: Microsoft's driver commits it. So the
// session asks the server first; with a transaction still open it is given up (the server rolls
// back what it holds when the connection closes) and never sends another transaction request.
TEST_F(SqlServerTransactionEnd, ARefusedEndNeverLeavesTheTransactionToTheDriver) {
  struct Case {
    Request::Kind refused;
    int64_t openAfter;  // what @@TRANCOUNT says
    bool sessionGoesOn;
  };
  const Case cases[] = {
      {Request::Kind::Rollback, 1, false},
      {Request::Kind::Commit, 1, false},
      {Request::Kind::Rollback, 0, true},  // nothing open: the session is as good as before
  };
  for (const Case& c : cases) {
    const bool commit = c.refused == Request::Kind::Commit;
    SCOPED_TRACE(commit ? "commit" : "rollback");
    auto db = Open();
    const db::Deadline deadline = db::DeadlineIn(10s);
    auto tx = db->Begin(deadline);
    ASSERT_TRUE(tx) << tx.error().message();
    ASSERT_TRUE((*tx)->Exec("UPDATE dbo.t SET x = 1", {})) << Transcript();
    server_.RefuseTransactions(c.refused,
                               {3930, "The current transaction cannot be committed.", 1, 16});
    server_.Answer("SELECT @@TRANCOUNT", Reply::Value({"", Type::Int}, c.openAfter), 1);
    const size_t before = server_.Requests().size();

    const Status ended = commit ? (*tx)->Commit() : (*tx)->Rollback();
    ASSERT_FALSE(ended);
    EXPECT_NE(ended.error().message().find("The current transaction cannot be committed."),
              std::string::npos)
        << ended.error().message();
    const Status later = db->Ping(deadline);

    std::vector<Request> after = server_.Requests();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_GE(after.size(), 2u) << Transcript();
    EXPECT_EQ(after[0].kind, c.refused);
    EXPECT_EQ(after[1].text, "SELECT @@TRANCOUNT");
    if (c.sessionGoesOn) {
      ASSERT_TRUE(later) << later.error().message() << "\n" << Transcript();
      // FreeTDS switches autocommit on with a rollback, of nothing here; then the statement.
      ASSERT_EQ(after.size(), 4u) << Transcript();
      EXPECT_EQ(after[2].kind, Request::Kind::Rollback);
      EXPECT_EQ(after[3].text, "SELECT 1");
    } else {
      EXPECT_EQ(after.size(), 2u) << Transcript();
      ASSERT_FALSE(later);
      EXPECT_EQ(later.error().message(),
                std::string("the database session was given up earlier, uncommitted: ") +
                    (commit ? "its commit" : "its rollback") +
                    " failed: " + ended.error().message());
    }
    server_.ClearRequests();
  }
}

class SqlServerRowVersioning : public StandInTest {};

// The connection test of `sync configure` tells whoever configures the mirror when its database
// reads without row versions, so QGIS users wait for a pull's locks; it says nothing when row
// versioning is on, or when the server does not say.
TEST_F(SqlServerRowVersioning, TheConnectionTestReportsReadCommittedSnapshotOff) {
  server_.Answer("SELECT DB_NAME()",
                 Reply::Value({"", Type::NVarChar, 128}, std::string("mirror")));
  tds::ResultSet version;
  version.columns = {{"product_version", Type::NVarChar, 128}, {"engine_edition", Type::Int}};
  version.rows = {{std::string("16.0.4135.4"), int64_t{3}}};
  server_.Answer(db::kSqlServerVersionQuery, Reply::Rows(version));
  struct Case {
    std::optional<Reply> answer;
    bool reported;
  };
  const Case cases[] = {
      {Reply::Value({"is_read_committed_snapshot_on", Type::Bit}, false), true},
      {Reply::Value({"is_read_committed_snapshot_on", Type::Bit}, true), false},
      {Reply::Rows({{{"is_read_committed_snapshot_on", Type::Bit}}, {}}), false},
      {Reply::Error(229, "The SELECT permission was denied on the object 'databases'."), false},
  };
  for (const Case& c : cases) {
    server_.Answer(db::kSqlServerRowVersioningQuery, *c.answer, 1);
    LogCapture log;
    const Status st = db::SQLServerConnectionState(Settings(), store_).Test();
    ASSERT_TRUE(st) << st.error().message();
    const std::string report =
        "SQL Server database \\\"mirror\\\" has READ_COMMITTED_SNAPSHOT off: while a pull stores "
        "and publishes a batch, QGIS users reading the mirror's layers wait for the pull's locks "
        "until that batch commits. A DBA turns row versioning on with ALTER DATABASE [mirror] "
        "SET READ_COMMITTED_SNAPSHOT ON WITH ROLLBACK IMMEDIATE";
    EXPECT_EQ(log.Lines().find(report) != std::string::npos, c.reported) << log.Lines();
  }
  bool asked = false;
  for (const Request& r : server_.Statements())
    asked = asked || r.text == db::kSqlServerRowVersioningQuery;
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace korvel::testing
