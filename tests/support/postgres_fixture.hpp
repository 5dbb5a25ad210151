#pragma once
// A fresh database with PostGIS in the throwaway cluster that tests/support/with-postgres
// starts: on its own, or one for each test through PostgresTest.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/postgres/postgres.hpp"

namespace korvel::testing {

// `text` as a PostgreSQL string constant (standard conforming strings).
std::string SqlLiteral(std::string_view text);

// Created with the object and dropped with it.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Empty when the database is ready; otherwise why it is not.
  const std::string& Problem() const { return problem_; }
  const std::string& Name() const { return name_; }
  db::postgres::ConnectionSettings Settings() const;
  // A new handle on the database.
  std::unique_ptr<db::Database> Connect() const { return db::postgres::Open(Settings()); }
  // Runs statements on the database.
  Status Exec(const std::string& sql) const;
  // The single value of a query, as text (NULL as "NULL", a failure as "error: ...").
  std::string Scalar(const std::string& sql) const;

 private:
  std::string name_;
  std::string problem_;
};

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings for the test's own database.
  db::postgres::ConnectionSettings Settings() const { return db_->Settings(); }
  // A new handle on the test's database.
  std::unique_ptr<db::Database> Connect() const { return db_->Connect(); }
  // Runs one statement on the test's database (or fails the test).
  void Exec(const std::string& sql);
  // The single value of a query, as text (NULL as "NULL").
  std::string Scalar(const std::string& sql) { return db_->Scalar(sql); }

  std::string database_;

 private:
  std::optional<TestDatabase> db_;
};

}  // namespace korvel::testing
