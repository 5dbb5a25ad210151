// The ODBC layer proven on a live server: the test PostgreSQL through Debian's psqlODBC driver,
// since no SQL Server runs here.

#include "db/odbc/odbc.hpp"

#include <gtest/gtest.h>

#include "support/postgres_fixture.hpp"

namespace korvel::testing {
namespace {

using db::Value;
using namespace std::chrono_literals;

const Value N = db::kNull;
Value T(std::string s) {
  return Value{std::move(s)};
}

class Odbc : public PostgresTest {
 protected:
  std::string ConnectionString(const std::string& password) const {
    const auto s = Settings();
    return "Driver={PostgreSQL Unicode};Server=" + s.host + ";Port=" + std::to_string(s.port) +
           ";Database=" + database_ + ";Uid=" + s.user + ";Pwd={" + password + "};";
  }
  std::unique_ptr<db::Database> OpenOdbc() const {
    return db::odbc::Open(ConnectionString(Settings().password), 15,
                          db::odbc::ParameterStyle::Markers);
  }
};

TEST_F(Odbc, ParametersNullsAndUnicodeRoundTrip) {
  Exec("CREATE TABLE t (a text, b bigint, c boolean, d text)");
  auto db = OpenOdbc();
  auto tx = db->Begin(db::DeadlineIn(10s));
  ASSERT_TRUE(tx) << tx.error().message();
  const std::string longText(100000, 'x');
  const std::vector<Value> row = {T("caf\xc3\xa9 \xf0\x9f\x98\x80 'q'"),
                                  Value{int64_t{-9007199254740993}}, Value{true}, T(longText)};
  auto n = (*tx)->Exec("INSERT INTO t VALUES (?, ?, ?, ?)", row);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1);
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES (?, ?, ?, ?)", {N, N, N, N}));
  ASSERT_TRUE((*tx)->Commit());
  auto rows = db->QueryAll(db::DeadlineIn(10s), "SELECT a, b, c, d FROM t ORDER BY b NULLS LAST");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0][0], row[0]);
  EXPECT_EQ((*rows)[0][1], row[1]);
  EXPECT_EQ((*rows)[0][3], row[3]);
  EXPECT_EQ((*rows)[1], (db::Row{N, N, N, N}));
}

// Names and texts written into the statement itself, and the server's messages, cross the API as
// UTF-16: the narrow functions would take the system's code page on Windows.
TEST_F(Odbc, StatementTextAndMessagesKeepTheirCharacters) {
  auto db = OpenOdbc();
  auto tx = db->Begin(db::DeadlineIn(10s));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec("CREATE VIEW \"wasser_leitung_süd_✓\" AS SELECT 'Zürich 東京' AS name"));
  ASSERT_TRUE((*tx)->Commit());
  auto rows = db->QueryAll(db::DeadlineIn(10s), "SELECT name FROM \"wasser_leitung_süd_✓\"");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<db::Row>{{T("Zürich 東京")}}));
  auto missing = db->QueryAll(db::DeadlineIn(10s), "SELECT 1 FROM \"fehlt_ß\"");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("fehlt_ß"), std::string::npos)
      << missing.error().message();
}

TEST_F(Odbc, TransactionsCommitOrRollBack) {
  Exec("CREATE TABLE t (a int)");
  auto db = OpenOdbc();
  {
    auto tx = db->Begin(db::DeadlineIn(10s));
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "0");
  auto tx = db->Begin(db::DeadlineIn(10s));
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES (?)", {Value{int64_t{2}}}));
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "1");
}

TEST_F(Odbc, DeadlineCancelsASlowStatement) {
  auto db = OpenOdbc();
  auto tx = db->Begin(db::DeadlineIn(1s));
  ASSERT_TRUE(tx);
  const auto start = std::chrono::steady_clock::now();
  auto r = (*tx)->Exec("SELECT pg_sleep(10)");
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_TRUE(
      r.error().message().starts_with("statement cancelled after its deadline of 1s passed: "))
      << r.error().message();
}

TEST_F(Odbc, BulkRowsGoInChunksWithChecksEnforced) {
  Exec(
      "CREATE TABLE raw (id text NOT NULL, body text, n bigint, flag boolean DEFAULT true, "
      "CONSTRAINT ck_raw_body CHECK (body IS NULL OR body <> 'bad'))");
  Exec(
      "CREATE TABLE statements (n int); CREATE FUNCTION count_insert() RETURNS trigger LANGUAGE "
      "plpgsql AS "
      "$$BEGIN INSERT INTO statements VALUES (1); RETURN NULL; END$$; "
      "CREATE TRIGGER per_statement AFTER INSERT ON raw FOR EACH STATEMENT EXECUTE FUNCTION "
      "count_insert()");
  auto db = OpenOdbc();
  auto tx = db->Begin(db::DeadlineIn(60s));
  auto bulk = (*tx)->BeginBulkInsert("raw", {"id", "body", "n", "flag"});
  ASSERT_TRUE(bulk);
  for (int i = 0; i < 2501; ++i) {
    ASSERT_TRUE((*bulk)->Send(
        {T("r" + std::to_string(i)), i == 0 ? T("tab\tline\n") : N, Value{int64_t{i}}, N}));
  }
  auto stored = (*bulk)->Complete();
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, 2501);
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(Scalar("SELECT count(*) FROM raw WHERE flag IS NULL"),
            "2501");  // NULL, not the default
  EXPECT_EQ(Scalar("SELECT body FROM raw WHERE id = 'r0'"), "tab\tline\n");
  // 500 rows of four columns per statement: six round trips, not 2501.
  EXPECT_EQ(Scalar("SELECT count(*) FROM statements"), "6");

  auto tx2 = db->Begin(db::DeadlineIn(60s));
  auto bad = (*tx2)->BeginBulkInsert("raw", {"id", "body", "n", "flag"});
  ASSERT_TRUE((*bad)->Send({T("x"), T("bad"), N, N}));
  auto failed = (*bad)->Complete();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("ck_raw_body"), std::string::npos)
      << failed.error().message();
}

TEST_F(Odbc, WrongPasswordIsRefusedWithoutShowingIt) {
  auto db =
      db::odbc::Open(ConnectionString("odbc-wrong-pw-123"), 15, db::odbc::ParameterStyle::Markers);
  auto st = db->Ping(db::DeadlineIn(10s));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().find("odbc-wrong-pw-123"), std::string::npos);
  EXPECT_NE(st.error().message().find("password authentication failed"), std::string::npos)
      << st.error().message();
}

TEST(OdbcChunks, StayWithinTheServersParameterLimit) {
  EXPECT_EQ(db::odbc::RowsPerChunk(4), 500u);
  EXPECT_EQ(db::odbc::RowsPerChunk(1), 1000u);
  EXPECT_EQ(db::odbc::RowsPerChunk(27), 74u);  // the widest raw table
  EXPECT_EQ(db::odbc::RowsPerChunk(3000), 1u);
}

}  // namespace
}  // namespace korvel::testing
