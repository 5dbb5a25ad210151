// The PostgreSQL backend against a real server: parameters, NULLs, transactions, deadlines,
// streamed rows and bulk insert.

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/postgres/backend.hpp"
#include "support/postgres_fixture.hpp"

namespace korvel::testing {
namespace {

using db::Value;
using namespace std::chrono_literals;

const Value N = db::kNull;
Value T(std::string s) {
  return Value{std::move(s)};
}

using PostgresBackend = PostgresTest;

TEST_F(PostgresBackend, ParametersAndValuesRoundTrip) {
  Exec("CREATE TABLE t (a text, b bigint, c boolean, d numeric(15,4), e int)");
  auto db = Connect();
  auto tx = db->Begin(db::DeadlineIn(10s));
  ASSERT_TRUE(tx) << tx.error().message();
  const std::vector<std::vector<Value>> rows = {
      {T("caf\xc3\xa9 \"q\" 'a'"), Value{int64_t{9007199254740993}}, Value{true}, T("12.5000"),
       Value{int64_t{-3}}},
      {N, N, N, N, N},
  };
  for (const auto& row : rows) {
    auto n = (*tx)->Exec("INSERT INTO t VALUES ($1, $2, $3, $4, $5)", row);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 1);
  }
  auto reader = (*tx)->Query("SELECT a, b, c, d, e FROM t ORDER BY a NULLS LAST");
  ASSERT_TRUE(reader);
  std::vector<std::vector<Value>> read;
  for (;;) {
    auto row = (*reader)->Next();
    ASSERT_TRUE(row) << row.error().message();
    if (!*row) break;
    read.push_back(**row);
  }
  reader->reset();
  EXPECT_EQ(read, rows);
  ASSERT_TRUE((*tx)->Commit());
}

TEST_F(PostgresBackend, UncommittedWorkIsRolledBack) {
  Exec("CREATE TABLE t (a int)");
  auto db = Connect();
  {
    auto tx = db->Begin(db::DeadlineIn(10s));
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
  }  // dropped without commit
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "0");
  auto tx = db->Begin(db::DeadlineIn(10s));
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES ($1)", {Value{int64_t{7}}}));
  ASSERT_FALSE((*tx)->Exec("INSERT INTO t VALUES ('x')"));  // fails the transaction
  auto commit = (*tx)->Commit();
  ASSERT_FALSE(commit);  // a failed transaction is not reported as committed
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "0");
}

TEST_F(PostgresBackend, DeadlineCancelsARunningStatement) {
  auto db = Connect();
  // One statement, and a text of several whose cancelled one is not the first to answer.
  for (const char* sql : {"SELECT pg_sleep(10)", "SELECT 1; SELECT pg_sleep(10)"}) {
    SCOPED_TRACE(sql);
    auto tx = db->Begin(db::DeadlineIn(300ms));
    ASSERT_TRUE(tx);
    const auto start = std::chrono::steady_clock::now();
    auto r = (*tx)->Exec(sql);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().message().starts_with("statement cancelled after its deadline of 300ms passed: "))
        << r.error().message();
    EXPECT_NE(r.error().message().find("canceling statement due to user request"),
              std::string::npos);
    EXPECT_LT(took, 5s);
    tx->reset();  // rolled back
    // The connection stays usable for the next transaction.
    auto again = db->QueryAll(db::DeadlineIn(5s), "SELECT 1");
    ASSERT_TRUE(again) << again.error().message();
  }
}

TEST_F(PostgresBackend, BulkInsertKeepsNullsAndEnforcesChecks) {
  Exec(
      "CREATE TABLE raw (id text NOT NULL, body text, n bigint, flag boolean DEFAULT true, "
      "CONSTRAINT ck_raw_body CHECK (body IS NULL OR body <> 'bad'))");
  auto db = Connect();
  auto tx = db->Begin(db::DeadlineIn(30s));
  ASSERT_TRUE(tx);
  auto bulk = (*tx)->BeginBulkInsert("raw", {"id", "body", "n", "flag"});
  ASSERT_TRUE(bulk) << bulk.error().message();
  ASSERT_TRUE(
      (*bulk)->Send({T("a"), T("tab\there\nline\\slash\r\xe2\x80\xa8"), Value{int64_t{1}}, N}));
  for (int i = 0; i < 20000; ++i)
    ASSERT_TRUE((*bulk)->Send({T("r" + std::to_string(i)), N, Value{int64_t{i}}, Value{false}}));
  auto count = (*bulk)->Complete();
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 20001);
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(Scalar("SELECT body FROM raw WHERE id = 'a'"), "tab\there\nline\\slash\r\xe2\x80\xa8");
  EXPECT_EQ(Scalar("SELECT count(*) FROM raw WHERE flag IS NULL"), "1");  // NULL, not the default
  EXPECT_EQ(Scalar("SELECT count(*) FROM raw WHERE body IS NULL"), "20000");

  auto tx2 = db->Begin(db::DeadlineIn(30s));
  auto bad = (*tx2)->BeginBulkInsert("raw", {"id", "body", "n", "flag"});
  ASSERT_TRUE(bad);
  ASSERT_TRUE((*bad)->Send({T("x"), T("bad"), N, N}));
  auto failed = (*bad)->Complete();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("ck_raw_body"), std::string::npos)
      << failed.error().message();
  EXPECT_FALSE((*tx2)->Commit());
  EXPECT_EQ(Scalar("SELECT count(*) FROM raw"), "20001");
}

TEST_F(PostgresBackend, RowsAreStreamed) {
  auto db = Connect();
  auto tx = db->Begin(db::DeadlineIn(30s));
  auto reader =
      (*tx)->Query("SELECT g, g::text FROM generate_series(1, $1::int) g", {Value{int64_t{50000}}});
  ASSERT_TRUE(reader);
  int64_t sum = 0, rows = 0;
  for (;;) {
    auto row = (*reader)->Next();
    ASSERT_TRUE(row);
    if (!*row) break;
    sum += std::get<int64_t>((**row)[0]);
    ++rows;
  }
  EXPECT_EQ(rows, 50000);
  EXPECT_EQ(sum, int64_t{50000} * 50001 / 2);
}

TEST_F(PostgresBackend, WrongPasswordIsRefusedWithoutShowingIt) {
  auto settings = Settings();
  settings.password = "not-the-password-xyz";
  auto db = db::postgres::Open(settings);
  auto st = db->Ping(db::DeadlineIn(10s));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("password authentication failed"), std::string::npos)
      << st.error().message();
  EXPECT_EQ(st.error().message().find("not-the-password-xyz"), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
