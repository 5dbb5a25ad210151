// The GeoPackage driver: parameters across a text of several statements, deadlines on
// statements too short for SQLite's progress handler, and files it must not write into.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "db/gpkg/sqlite.hpp"
#include "support/test_support.hpp"

namespace korvel::db::gpkg {
namespace {

using testing::TempDir;

TEST(GpkgSqlite, EachStatementOfATextTakesTheParametersItNames) {
  TempDir dir;
  auto db = Open(dir.path() + "/a.gpkg");
  auto tx = db->Begin(DeadlineIn(std::chrono::seconds(30)));
  ASSERT_TRUE(tx) << tx.error().message();
  auto changed = (*tx)->Exec(
      "CREATE TABLE t (a, b);\nINSERT INTO t VALUES (?2, 'x');\nINSERT INTO t VALUES (?1, ?2);",
      {Value{int64_t{7}}, Value{std::string("two")}});
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, 1);  // the last statement's rows
  auto rows = (*tx)->Query("SELECT group_concat(a || ':' || b, ',') FROM t WHERE b <> ?1",
                           {Value{std::string("nothing")}});
  ASSERT_TRUE(rows);
  auto row = (*rows)->Next();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)[0], Value{std::string("two:x,7:two")});
  EXPECT_FALSE((*tx)->Exec("SELECT ?3", {Value{int64_t{1}}}));  // too few values given
}

// An empty text is a text, however it is held: a view with no data at all is not NULL.
TEST(GpkgSqlite, AnEmptyTextIsNeverBoundAsNull) {
  TempDir dir;
  auto db = Open(dir.path() + "/a.gpkg");
  for (const Value& empty : {Value{std::string()}, Value{TextRef{std::string_view()}}}) {
    auto rows = db->QueryAll(DeadlineIn(std::chrono::seconds(30)),
                             "SELECT ?1 IS NULL, typeof(?1), 'a' >= ?1", {empty});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->at(0), (Row{int64_t{0}, std::string("text"), int64_t{1}}));
  }
}

// The bulk insert's statement is reused without clearing its bindings: each row must still
// hold only its own values, a NULL included, after a row that bound a text there.
TEST(GpkgSqlite, EachBulkRowHoldsOnlyItsOwnValues) {
  TempDir dir;
  auto db = Open(dir.path() + "/a.gpkg");
  auto tx = db->Begin(DeadlineIn(std::chrono::seconds(30)));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec("CREATE TABLE t (n INTEGER PRIMARY KEY, a, b)"));
  const std::vector<Row> rows = {
      {Value{int64_t{1}}, Value{std::string("text")}, Value{true}},
      {Value{int64_t{2}}, kNull, Value{int64_t{5}}},
      {Value{int64_t{3}}, Value{int64_t{9}}, kNull},
  };
  {
    auto bulk = (*tx)->BeginBulkInsert("t", {"n", "a", "b"});
    ASSERT_TRUE(bulk) << bulk.error().message();
    for (const Row& row : rows) {
      Row sent = row;
      std::string borrowed;
      if (const auto text = TextOf(row[1])) {
        borrowed = std::string(*text);
        sent[1] = Value{TextRef{borrowed}};
      }
      ASSERT_TRUE((*bulk)->Send(sent));
      borrowed.assign(borrowed.size(), '#');  // a borrowed text is not read after its row
    }
    auto done = (*bulk)->Complete();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, 3);
  }
  auto stored = (*tx)->Query(
      "SELECT group_concat(n || ':' || coalesce(typeof(a) || '=' || a, 'null') || ':' || "
      "coalesce(b, 'null'), ',') FROM t",
      {});
  ASSERT_TRUE(stored);
  auto row = (*stored)->Next();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)[0], Value{std::string("1:text=text:1,2:null:5,3:integer=9:null")});
}

TEST(GpkgSqlite, APassedDeadlineStopsEvenTheShortestStatement) {
  TempDir dir;
  auto db = Open(dir.path() + "/a.gpkg");
  auto tx = db->Begin(DeadlineIn(std::chrono::milliseconds(200)));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec("CREATE TABLE t (a)"));
  auto bulk = (*tx)->BeginBulkInsert("t", {"a"});
  ASSERT_TRUE(bulk);
  ASSERT_TRUE((*bulk)->Send({Value{int64_t{1}}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  auto sent = (*bulk)->Send({Value{int64_t{2}}});
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message().find("statement cancelled after its deadline"),
            std::string::npos)
      << sent.error().message();
}

TEST(GpkgSqlite, NothingRunsOnItsOwnOnceSQLiteEndedTheTransaction) {
  TempDir dir;
  auto db = Open(dir.path() + "/a.gpkg");
  {
    auto tx = db->Begin(DeadlineIn(std::chrono::seconds(30)));
    ASSERT_TRUE(tx) << tx.error().message();
    ASSERT_TRUE((*tx)->Exec("CREATE TABLE t (a)"));
    ASSERT_TRUE((*tx)->Commit());
  }
  auto tx = db->Begin(DeadlineIn(std::chrono::seconds(30)));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES (1)"));
  // As SQLite does itself after a full disk: the transaction is gone, and what follows it must
  // not be committed alone.
  ASSERT_TRUE((*tx)->Exec("ROLLBACK"));
  auto after = (*tx)->Exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().message().find("rolled back"), std::string::npos);
  EXPECT_FALSE((*tx)->Query("SELECT a FROM t", {}));
  EXPECT_FALSE((*tx)->BeginBulkInsert("t", {"a"}));
  EXPECT_FALSE((*tx)->Commit());
  auto rows = db->QueryAll(DeadlineIn(std::chrono::seconds(5)), "SELECT count(*) FROM t", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ((*rows)[0][0], Value{int64_t{0}});
}

TEST(GpkgSqlite, WritesOnlyIntoAGeoPackageOrANewFile) {
  TempDir dir;
  const std::string text = dir.path() + "/notes.txt";
  std::ofstream(text) << "plain text, no database at all; long enough to be read as a header";
  EXPECT_FALSE(Open(text)->Ping(DeadlineIn(std::chrono::seconds(5))));
  // A new file is fine; afterwards it is still a SQLite file of no application, with nothing
  // in it, until the schema makes it a GeoPackage.
  EXPECT_TRUE(Open(dir.path() + "/new.gpkg")->Ping(DeadlineIn(std::chrono::seconds(5))));
}

}  // namespace
}  // namespace korvel::db::gpkg
