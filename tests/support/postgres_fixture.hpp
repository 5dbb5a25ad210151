#pragma once
// A fresh database with PostGIS for each test, in the throwaway cluster that
// tests/support/with-postgres starts.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/postgres/postgres.hpp"

namespace korvel::testing {

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings for the test's own database.
  db::postgres::ConnectionSettings Settings() const;
  // A new handle on the test's database.
  std::unique_ptr<db::Database> Connect() const { return db::postgres::Open(Settings()); }
  // Runs one statement on the test's database (or fails the test).
  void Exec(const std::string& sql);
  // The single value of a query, as text (NULL as "NULL").
  std::string Scalar(const std::string& sql);

  std::string database_;

 private:
  db::postgres::ConnectionSettings Admin() const;
};

}  // namespace korvel::testing
