#pragma once
// Tests of SQL Server's side: the TDS stand-in on 127.0.0.1, reached through the real FreeTDS
// driver with the program's own connection settings (encrypted, the stand-in's certificate
// trusted), so every statement and binding crosses the driver as it does for users.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/sqlserver/settings.hpp"
#include "support/memory_secret_store.hpp"
#include "support/tds_listener.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {

// The stand-in's certificate, made once per test program.
const TestCertificate& StandInCertificate();

class StandInTest : public ::testing::Test {
 protected:
  StandInTest();

  // Settings that reach the stand-in: database "mirror", login korvel, EPSG 7844.
  db::SQLServerSettings Settings() const;
  // A handle opened as the program opens one (nothing is sent before its first use).
  std::unique_ptr<db::Database> Open(const db::SQLServerSettings& settings);
  std::unique_ptr<db::Database> Open() { return Open(Settings()); }

  // The statements that arrived (batches and RPC calls), leaving out the session options every
  // connection sets first.
  std::vector<tds::Request> Sent() const;
  // Everything that arrived, as text, for a failing test's message.
  std::string Transcript() const;

  TdsListener server_;
  MemorySecretStore store_;
};

}  // namespace korvel::testing
