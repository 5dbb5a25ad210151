#include "support/postgres_fixture.hpp"

#include <cstdlib>
#include <random>

#include "db/database.hpp"
#include "support/test_cluster.hpp"

namespace korvel::testing {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string Text(const db::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (const auto t = db::TextOf(v)) return std::string(*t);
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  return std::get<bool>(v) ? "true" : "false";
}

}  // namespace

db::postgres::ConnectionSettings PostgresTest::Admin() const { return TestClusterSettings("postgres"); }

db::postgres::ConnectionSettings PostgresTest::Settings() const {
  auto s = Admin();
  s.database = database_;
  return s;
}

void PostgresTest::SetUp() {
  if (Env("KORVEL_TEST_PGHOST").empty()) GTEST_SKIP() << "no test cluster: run through tests/support/with-postgres";
  std::random_device random;
  database_ = "korvel_t" + std::to_string(random()) + std::to_string(random() % 1000);
  auto admin = db::postgres::Open(Admin());
  auto created = admin->QueryAll(db::DeadlineIn(std::chrono::seconds(30)), "CREATE DATABASE " + database_);
  ASSERT_TRUE(created) << created.error().message();
  Exec("CREATE EXTENSION IF NOT EXISTS postgis");
}

void PostgresTest::TearDown() {
  if (database_.empty()) return;
  auto admin = db::postgres::Open(Admin());
  (void)admin->QueryAll(db::DeadlineIn(std::chrono::seconds(30)), "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
}

void PostgresTest::Exec(const std::string& sql) {
  auto db = Connect();
  auto r = db->QueryAll(db::DeadlineIn(std::chrono::seconds(30)), sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().message();
}

std::string PostgresTest::Scalar(const std::string& sql) {
  auto db = Connect();
  auto r = db->QueryAll(db::DeadlineIn(std::chrono::seconds(30)), sql);
  if (!r) return "error: " + r.error().message();
  if (r->empty() || r->front().empty()) return "no rows";
  return Text(r->front().front());
}

}  // namespace korvel::testing
