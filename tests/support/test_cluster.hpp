#pragma once
// The throwaway PostgreSQL + PostGIS cluster that tests/support/with-postgres starts, as the
// tests and benchmarks reach it.

#include <cstdlib>
#include <string>

#include "db/postgres/postgres.hpp"

namespace korvel::testing {

// Whether this process runs beside the cluster.
inline bool HaveTestCluster() {
  const char* host = std::getenv("KORVEL_TEST_PGHOST");
  return host != nullptr && *host != '\0';
}

// Settings for one database of the cluster, as its superuser.
inline db::postgres::ConnectionSettings TestClusterSettings(const std::string& database) {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  };
  db::postgres::ConnectionSettings s;
  s.host = env("KORVEL_TEST_PGHOST");
  s.port = std::atoi(env("KORVEL_TEST_PGPORT").c_str());
  s.user = env("KORVEL_TEST_PGUSER");
  s.password = env("KORVEL_TEST_PGPASSWORD");
  s.database = database;
  s.sslmode = "disable";
  return s;
}

}  // namespace korvel::testing
