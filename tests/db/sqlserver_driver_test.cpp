// The ODBC layer on SQL Server's side of the wire: statements go through the real FreeTDS driver
// (Debian's tdsodbc through unixODBC) to the TDS stand-in, which records what arrived and
// answers as a server does. What the server then does with a statement is Microsoft's to say:
// these tests prove what it receives.

#include <gtest/gtest.h>

#include <set>

#include "db/odbc/odbc.hpp"
#include "db/sqlserver/backend.hpp"
#include "raw_import/raw_import.hpp"
#include "support/sqlserver_standin.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using db::Value;
using tds::Column;
using tds::Reply;
using Type = tds::Column::Type;

Value T(std::string s) {
  return Value{std::move(s)};
}

class SqlServerDriver : public StandInTest {};

// Every kind of value the program binds, as the server receives it: the statement with its
// own parameter names and declarations, each value with the type it travels as.
TEST_F(SqlServerDriver, EveryKindOfValueArrivesAsDeclared) {
  auto db = Open();
  auto tx = db->Begin(db::DeadlineIn(10s));
  ASSERT_TRUE(tx) << tx.error().message();
  const std::string unicode = "Zürich 東京 \xf0\x9f\x98\x80 'q' ]";
  const std::string longText(4001, 'x');
  const std::string sql = "UPDATE t SET a = @p1 WHERE b = @p2 AND c = @p3 AND d = @p4 AND e = @p5";
  auto run = (*tx)->Exec(sql, {T(unicode), Value{int64_t{-9007199254740993}}, Value{false},
                               db::kNull, Value{db::TextRef{longText}}});
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE((*tx)->Commit());

  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u) << Transcript();
  const tds::Request& r = sent[0];
  EXPECT_EQ(r.procedure, "sp_executesql");
  // A value sent at execution: the driver's own sp_executesql runs ours.
  EXPECT_EQ(r.text, sql);
  EXPECT_EQ(r.declarations,
            "@p1 nvarchar(4000), @p2 bigint, @p3 bit, @p4 nvarchar(4000), @p5 nvarchar(max)");
  // Its declarations follow the kinds alone, never a value's length.
  EXPECT_EQ(r.driverDeclarations,
            "@P1 NVARCHAR(4000),@P2 NVARCHAR(4000),@P3 NVARCHAR(4000),@P4 BIGINT,@P5 BIT,"
            "@P6 NVARCHAR(4000),@P7 NVARCHAR(MAX)");
  ASSERT_EQ(r.params.size(), 5u);
  EXPECT_EQ(r.params[0].value, tds::Cell{unicode});
  EXPECT_EQ(r.params[1].value, tds::Cell{int64_t{-9007199254740993}});
  EXPECT_EQ(r.params[2].value, tds::Cell{false});
  EXPECT_EQ(r.params[3].value, tds::Cell{});
  EXPECT_EQ(r.params[4].value, tds::Cell{longText});
  // A long text travels as nvarchar(max) in chunks (FreeTDS's SQL_WLONGVARCHAR at TDS 7.4).
  EXPECT_EQ(r.params[4].wireType, "nvarchar(max)");
  EXPECT_EQ(r.params[1].wireType, "bigint");
  EXPECT_EQ(r.params[2].wireType, "bit");
  // Without a value sent at execution, the call is the RPC of sp_executesql itself.
  auto tx2 = db->Begin(db::DeadlineIn(10s));
  ASSERT_TRUE(tx2);
  ASSERT_TRUE((*tx2)->Exec("UPDATE t SET a = @p1 WHERE b = @p2", {T(unicode), db::kNull}));
  ASSERT_TRUE((*tx2)->Commit());
  const tds::Request call = Sent().back();
  EXPECT_EQ(call.text, "UPDATE t SET a = @p1 WHERE b = @p2");
  EXPECT_EQ(call.declarations, "@p1 nvarchar(4000), @p2 nvarchar(4000)");
  EXPECT_EQ(call.driverDeclarations, "");
  ASSERT_EQ(call.params.size(), 2u);
  EXPECT_EQ(call.params[0].value, tds::Cell{unicode});
  EXPECT_EQ(call.params[0].wireType, "nvarchar(4000)");
  EXPECT_EQ(call.params[1].value, tds::Cell{});

  // The transaction is the server's: begun, then committed.
  std::vector<tds::Request::Kind> kinds;
  for (const auto& q : server_.Requests()) kinds.push_back(q.kind);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), tds::Request::Kind::Begin), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), tds::Request::Kind::Commit), kinds.end());
  EXPECT_TRUE(r.inTransaction);
  EXPECT_TRUE(server_.Problems().empty()) << Transcript();
}

// Texts past 4,000 characters: FreeTDS refuses the nvarchar(max) binding Microsoft's driver
// takes (SQL_WVARCHAR of size 0: "Invalid string or buffer length"), so with FreeTDS they are
// bound as SQL_WLONGVARCHAR and sent in pieces; a payload of 50 MB arrives whole, every
// character at a piece's edge included.
TEST_F(SqlServerDriver, AFiftyMegabyteTextArrivesWhole) {
  std::string payload;
  payload.reserve(50u << 20);
  const std::string pattern = "{\"k\":\"\xc3\xa9\xe6\x9d\xb1\xf0\x9f\x98\x80\"},";  // 2, 3, 4 bytes
  while (payload.size() + pattern.size() < (50u << 20)) payload += pattern;
  auto db = Open();
  auto tx = db->Begin(db::DeadlineIn(60s));
  ASSERT_TRUE(tx);
  auto run =
      (*tx)->Exec("INSERT INTO t (payload_json) VALUES (@p1)", {Value{db::TextRef{payload}}});
  ASSERT_TRUE(run) << run.error().message();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].declarations, "@p1 nvarchar(max)");
  ASSERT_EQ(sent[0].params.size(), 1u);
  const auto* arrived = std::get_if<std::string>(&sent[0].params[0].value);
  ASSERT_NE(arrived, nullptr);
  EXPECT_EQ(arrived->size(), payload.size());
  EXPECT_TRUE(*arrived == payload);
}

// Rows sent in bulk to one of the stages' tables: multi-row INSERTs within SQL Server's limits
// (2,100 parameters, 1,000 rows), and one declaration list for every full chunk, typed NULLs
// included, so the server compiles one plan for the table, not one per chunk.
TEST_F(SqlServerDriver, ChunksOfOneTableShareOneDeclarationList) {
  const auto& originals = raw_import::SyncRawTypes()[0];
  const std::vector<std::string> columns = raw_import::RawBulkColumns(originals);
  auto db = Open();
  auto tx = db->Begin(db::DeadlineIn(60s));
  ASSERT_TRUE(tx);
  auto bulk = (*tx)->BeginBulkInsert("dbo._korvel_raw_originals", columns);
  ASSERT_TRUE(bulk);
  const std::string longData(5000, 'd');
  const int rows = 2 * static_cast<int>(db::odbc::RowsPerChunk(columns.size())) + 7;
  for (int i = 0; i < rows; ++i) {
    db::Row row(columns.size(), db::kNull);
    row[0] = T("0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11");
    row[1] = T("r" + std::to_string(i));
    const bool deleted = i % 3 == 0;  // a deleted record: NULL in every value column
    row[3] = Value{deleted};
    row[4] = Value{int64_t{1700000000000}};
    if (!deleted) {
      row[2] = T(R"({"id":"r"})");
      row[5] = Value{int64_t{i}};
      row[8] = T("jo");
      if (i % 2 == 0) row[15] = Value{db::TextRef{longData}};  // data, past 4,000 characters
    }
    ASSERT_TRUE((*bulk)->Send(row));
  }
  auto stored = (*bulk)->Complete();
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, rows);

  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u) << Transcript();
  std::set<std::string> fullChunkDeclarations, driverDeclarations;
  size_t arrived = 0;
  for (const tds::Request& r : sent) {
    EXPECT_LE(r.params.size() + 2, 2100u);  // with the statement and its declarations
    const size_t chunkRows = r.params.size() / columns.size();
    EXPECT_LE(chunkRows, 1000u);
    arrived += chunkRows;
    if (chunkRows == db::odbc::RowsPerChunk(columns.size())) {
      fullChunkDeclarations.insert(r.declarations);
      driverDeclarations.insert(r.driverDeclarations);
    }
    // Typed NULLs: a NULL created_at is a bigint like the others.
    for (size_t i = 5; i < r.params.size(); i += columns.size()) {
      EXPECT_EQ(r.params[i].declared, "bigint");
      EXPECT_EQ(r.params[i].wireType, "bigint");
    }
  }
  EXPECT_EQ(arrived, static_cast<size_t>(rows));
  EXPECT_EQ(fullChunkDeclarations.size(), 1u);
  EXPECT_EQ(driverDeclarations.size(), 1u);
  EXPECT_TRUE(sent[0].declarations.starts_with(
      "@p1 nvarchar(4000), @p2 nvarchar(4000), @p3 nvarchar(max), @p4 bit, @p5 bigint, "
      "@p6 bigint, @p7 bigint, @p8 nvarchar(4000), @p9 nvarchar(4000), @p10 nvarchar(max)"))
      << sent[0].declarations;
}

TEST_F(SqlServerDriver, OneColumnTablesStopAtAThousandRows) {
  auto db = Open();
  auto tx = db->Begin(db::DeadlineIn(60s));
  auto bulk = (*tx)->BeginBulkInsert("#korvel_publish_deleted", {"ordinal", "record_id"});
  for (int64_t i = 0; i < 2500; ++i) ASSERT_TRUE((*bulk)->Send({Value{i}, T("x")}));
  ASSERT_TRUE((*bulk)->Complete());
  std::vector<size_t> chunkRows;
  for (const tds::Request& r : Sent()) chunkRows.push_back(r.params.size() / 2);
  EXPECT_EQ(chunkRows, (std::vector<size_t>{1000, 1000, 500}));
}

// The count an UPDATE reports: what the publishing mark checks is exactly one row.
TEST_F(SqlServerDriver, AnUpdateReadsTheCountTheServerReports) {
  const std::string& mark = db::SqlServerSyncStatements().markPublished;
  struct Case {
    std::string name;
    Reply reply;
    int64_t expected;
  };
  const Case cases[] = {
      {"one row", Reply::Done(1), 1},
      {"none: published by someone else", Reply::Done(0), 0},
      {"a batch of statements: the last one's", Reply::Done(3).Then({{}, std::nullopt, 1}), 1},
      // Under SET NOCOUNT ON (a server whose user options hold it) no count comes at all.
      {"no count", Reply::Done(), 0},
  };
  for (const Case& c : cases) {
    server_.Answer(mark, c.reply, 1);
    auto db = Open();
    auto tx = db->Begin(db::DeadlineIn(10s));
    auto n = (*tx)->Exec(mark, {T("0B4F6C2E-8F55-4C49-9D33-2F3C1C0A9E11")});
    ASSERT_TRUE(n) << c.name << ": " << n.error().message();
    EXPECT_EQ(*n, c.expected) << c.name;
  }
}

// A server message past the driver's first buffer arrives whole, as the user reads it: no
// driver names in brackets, no "The statement has been terminated." riding along, and the
// server's error number for a system error.
TEST_F(SqlServerDriver, ALongErrorArrivesWholeAndReadable) {
  std::string trace =
      "A .NET Framework error occurred during execution of user-defined routine or aggregate "
      "\"geometry\": \nSystem.FormatException: 24141: A number is expected at position 9 of "
      "the input. The input has POINT (1 x).\n";
  while (trace.size() < 2100)
    trace += "   at Microsoft.SqlServer.Types.WellKnownTextReader.Read()\n";
  Reply reply = Reply::Error(6522, trace);
  reply.outcomes[0].messages.push_back({3621, "The statement has been terminated.", 0, 0});
  server_.Answer("INSERT INTO g SELECT geometry::STGeomFromText(@p1, @p2)", reply);
  auto db = Open();
  auto tx = db->Begin(db::DeadlineIn(10s));
  auto r = (*tx)->Exec("INSERT INTO g SELECT geometry::STGeomFromText(@p1, @p2)",
                       {T("POINT (1 x)"), Value{int64_t{7844}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), trace + " (SQL Server error 6522)");
}

TEST_F(SqlServerDriver, TheProgramsOwnErrorsReadAsWritten) {
  server_.Answer("THROW", Reply::Error(51002, "references missing asset \"a1\""));
  auto db = Open();
  auto r = db->QueryAll(db::DeadlineIn(10s), "THROW");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "references missing asset \"a1\"");
}

TEST_F(SqlServerDriver, ARefusedLoginSaysWhy) {
  server_.RefuseLogins({18456, "Login failed for user 'korvel'.", 1, 14});
  auto db = Open();
  auto st = db->Ping(db::DeadlineIn(10s));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("Login failed for user 'korvel'. (SQL Server error 18456)"),
            std::string::npos)
      << st.error().message();
  EXPECT_EQ(st.error().message().find("[FreeTDS]"), std::string::npos) << st.error().message();
  ASSERT_EQ(server_.Logins().size(), 1u);
  EXPECT_EQ(server_.Logins()[0].user, "korvel");
  EXPECT_EQ(server_.Logins()[0].database, "mirror");
  EXPECT_EQ(server_.Logins()[0].password, "Pa55-w0rd");
}

// When the deadline passes, the driver cancels the statement with an attention; the server
// acknowledges it and the program reports the deadline.
TEST_F(SqlServerDriver, ADeadlineSendsAnAttention) {
  server_.Answer("WAITFOR DELAY '01:00:00'", Reply::Stall());
  auto db = Open();
  ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
  const auto start = std::chrono::steady_clock::now();
  auto r = db->QueryAll(db::DeadlineIn(1s), "WAITFOR DELAY '01:00:00'");
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_TRUE(
      r.error().message().starts_with("statement cancelled after its deadline of 1s passed: "))
      << r.error().message();
  EXPECT_TRUE(server_.WaitFor(
      [](const tds::Request& q) { return q.kind == tds::Request::Kind::Attention; }, 1s))
      << Transcript();
  // The connection goes on.
  server_.Answer("SELECT DB_NAME()",
                 Reply::Value({"", Type::NVarChar, 128}, std::string("mirror")));
  auto name = db->QueryAll(db::DeadlineIn(10s), "SELECT DB_NAME()");
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, (std::vector<db::Row>{{T("mirror")}}));
}

// Every connection sets the session options the statements are written for, in a batch of its
// own before anything else, whatever a DBA made the server's defaults; a server that refuses
// them fails the connection, saying so.
TEST_F(SqlServerDriver, EveryConnectionSetsItsSessionOptionsFirst) {
  auto db = Open();
  ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
  ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
  std::vector<std::string> texts;
  for (const tds::Request& r : server_.Statements()) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{db::kSqlServerSessionSetup, "SELECT 1", "SELECT 1"}))
      << Transcript();
  EXPECT_EQ(server_.Statements()[0].kind, tds::Request::Kind::Batch);

  server_.Answer(db::kSqlServerSessionSetup,
                 Reply::Error(1088, "Cannot set LOCK_TIMEOUT for this session.", 1, 16));
  auto refused = Open()->Ping(db::DeadlineIn(10s));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("could not set the session's options (SET "))
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("Cannot set LOCK_TIMEOUT for this session."),
            std::string::npos)
      << refused.error().message();
}

// A link that goes silent mid-statement (no bytes either way, the attention held too): the
// deadline holds, with a short grace for the cancel, and the handle is given up with its
// session: it never connects again, as what the session held (the sync lock) went with it.
TEST_F(SqlServerDriver, ASilentLinkEndsAtTheDeadline) {
  server_.Answer("WAITFOR DELAY '01:00:00'", Reply::Silence());
  const db::SQLServerConnectionState state(Settings(), store_);
  db::odbc::ConnectOptions options;
  options.freetdsConfig = *state.FreeTDSConfig();
  options.sessionSetup = db::kSqlServerSessionSetup;
  options.cancelGrace = 1s;
  auto db = db::odbc::Open(state.ConnectionString(state.Driver()), options);
  ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
  // Left alone, FreeTDS would wait as long again for the answer to its cancel: 8 s in all.
  const auto start = std::chrono::steady_clock::now();
  auto r = db->QueryAll(db::DeadlineIn(4s), "WAITFOR DELAY '01:00:00'");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 7s) << r.error().message();
  EXPECT_TRUE(r.error().Is(db::ConnectionLost())) << r.error().message();
  EXPECT_EQ(r.error().message(),
            "the database stopped answering: nothing came back within 1s of cancelling the "
            "statement whose deadline of 4s passed, so the connection was closed");
  server_.ReleaseStalls();
  auto again = db->Ping(db::DeadlineIn(10s));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(db::ConnectionLost())) << again.error().message();
  EXPECT_EQ(server_.Logins().size(), 1u) << Transcript();
}

// The connection as the settings ask for it, checked at the server's side: everything under
// TLS, the login alone under TLS, or (a server that offers none, certificate trusted) in clear.
TEST_F(SqlServerDriver, StatementsArriveEncryptedOrNotAsTheSettingsSay) {
  struct Case {
    std::string name;
    bool encrypt;
    TdsListener::Server server;
    int clientEncryption;  // what FreeTDS asks for in its pre-login: 1 everything, 0 the login
    bool tls;
  };
  const Case cases[] = {
      {"encrypted", true, TdsListener::Server::LikeSqlServer, 1, true},
      {"login only", false, TdsListener::Server::LikeSqlServer, 0, true},
      {"no encryption offered", false, TdsListener::Server::NoEncryption, 0, false},
  };
  for (const Case& c : cases) {
    TdsListener server(StandInCertificate().certFile, StandInCertificate().keyFile, c.server);
    server.Answer("SELECT DB_NAME()",
                  Reply::Value({"", Type::NVarChar, 128}, std::string("mirror")));
    db::SQLServerSettings settings = Settings();
    settings.Port = server.Port();
    settings.Encrypt = c.encrypt;
    auto db = Open(settings);
    auto rows = db->QueryAll(db::DeadlineIn(10s), "SELECT DB_NAME()");
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().message();
    EXPECT_EQ(*rows, (std::vector<db::Row>{{T("mirror")}})) << c.name;
    const auto seen = server.Observed();
    EXPECT_EQ(seen.clientEncryption, c.clientEncryption) << c.name;
    EXPECT_EQ(seen.handshakeDone, c.tls) << c.name;
    EXPECT_EQ(seen.loginUnderTls, c.tls) << c.name;
    EXPECT_EQ(seen.loginInClear, !c.tls) << c.name;
  }
}

// A server that goes away mid-statement: the statement fails with the driver's word for it, as
// a lost connection.
TEST_F(SqlServerDriver, ACutConnectionFailsTheStatementClearly) {
  server_.Answer("DELETE FROM dbo.korvel_classifications", Reply::Cut());
  auto db = Open();
  auto tx = db->Begin(db::DeadlineIn(10s));
  ASSERT_TRUE(tx);
  auto r = (*tx)->Exec("DELETE FROM dbo.korvel_classifications");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Unexpected EOF from the server");
  EXPECT_TRUE(r.error().Is(db::ConnectionLost()));
  // The session, and the sync lock it held, went with the connection: the handle never logs in
  // again, so no run goes on without the lock.
  (void)(*tx)->Rollback();
  tx->reset();
  auto again = db->QueryAll(db::DeadlineIn(10s), "SELECT DB_NAME()");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(db::ConnectionLost())) << again.error().message();
  EXPECT_TRUE(again.error().message().starts_with(
      "the connection to the database was lost earlier, and the session with it: "))
      << again.error().message();
  EXPECT_EQ(server_.Logins().size(), 1u) << Transcript();
}

// The column types the program reads come back as its values.
TEST_F(SqlServerDriver, ResultSetsOfEveryTypeTheProgramReads) {
  tds::ResultSet rows;
  rows.columns = {{"name", Type::NVarChar, 256},
                  {"body", Type::NVarCharMax},
                  {"big", Type::BigInt},
                  {"small", Type::Int},
                  {"flag", Type::Bit},
                  {"at", Type::DateTime2},
                  {"id", Type::Guid},
                  {"bytes", Type::VarBinary, 16},
                  {"code", Type::VarChar, 36}};
  const std::string body(5000, 'b');
  rows.rows = {{std::string("Zürich"), body, int64_t{-5}, int64_t{7}, true,
                std::string("2025-01-02 03:04:05.1234567"),
                std::string("0b4f6c2e-8f55-4c49-9d33-2f3c1c0a9e11"), tds::Bytes{"\x01\xff"},
                std::string("0B4F6C2E-8F55-4C49-9D33-2F3C1C0A9E11")},
               {{}, {}, {}, {}, {}, {}, {}, {}, {}}};
  server_.Answer("SELECT everything", Reply::Rows(rows));
  auto db = Open();
  auto got = db->QueryAll(db::DeadlineIn(10s), "SELECT everything");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0],
            (db::Row{T("Zürich"), T(body), Value{int64_t{-5}}, Value{int64_t{7}}, Value{true},
                     T("2025-01-02 03:04:05.1234567"), T("0B4F6C2E-8F55-4C49-9D33-2F3C1C0A9E11"),
                     T("01ff"), T("0B4F6C2E-8F55-4C49-9D33-2F3C1C0A9E11")}));
  EXPECT_EQ((*got)[1], db::Row(9, db::kNull));
}

}  // namespace
}  // namespace korvel::testing
