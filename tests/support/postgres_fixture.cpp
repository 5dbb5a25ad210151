#include "support/postgres_fixture.hpp"

#include <random>

#include "db/database.hpp"
#include "support/test_cluster.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

std::string Text(const db::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (const auto t = db::TextOf(v)) return std::string(*t);
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  return std::get<bool>(v) ? "true" : "false";
}

}  // namespace

std::string SqlLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

TestDatabase::TestDatabase() {
  if (!HaveTestCluster()) {
    problem_ = "no test cluster: run through tests/support/with-postgres";
    return;
  }
  std::random_device random;
  const std::string name = "korvel_t" + std::to_string(random()) + std::to_string(random() % 1000);
  auto admin = db::postgres::Open(TestClusterSettings("postgres"));
  auto created = admin->QueryAll(db::DeadlineIn(30s), "CREATE DATABASE " + name);
  if (!created) {
    problem_ = "CREATE DATABASE: " + created.error().message();
    return;
  }
  name_ = name;
  if (auto st = Exec("CREATE EXTENSION IF NOT EXISTS postgis"); !st)
    problem_ = "PostGIS: " + st.error().message();
}

TestDatabase::~TestDatabase() {
  if (name_.empty()) return;
  auto admin = db::postgres::Open(TestClusterSettings("postgres"));
  (void)admin->QueryAll(db::DeadlineIn(30s), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

db::postgres::ConnectionSettings TestDatabase::Settings() const {
  return TestClusterSettings(name_);
}

Status TestDatabase::Exec(const std::string& sql) const {
  auto r = Connect()->QueryAll(db::DeadlineIn(30s), sql);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string TestDatabase::Scalar(const std::string& sql) const {
  auto r = Connect()->QueryAll(db::DeadlineIn(30s), sql);
  if (!r) return "error: " + r.error().message();
  if (r->empty() || r->front().empty()) return "no rows";
  return Text(r->front().front());
}

void PostgresTest::SetUp() {
  if (!HaveTestCluster())
    GTEST_SKIP() << "no test cluster: run through tests/support/with-postgres";
  db_.emplace();
  ASSERT_EQ(db_->Problem(), "");
  database_ = db_->Name();
}

void PostgresTest::TearDown() {
  db_.reset();
}

void PostgresTest::Exec(const std::string& sql) {
  auto st = db_->Exec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().message();
}

}  // namespace korvel::testing
