#include "support/sqlserver_standin.hpp"

#include "db/sqlserver/backend.hpp"

namespace korvel::testing {

const TestCertificate& StandInCertificate() {
  static TempDir dir;
  static const TestCertificate cert = MakeTestCertificate(dir.path());
  return cert;
}

StandInTest::StandInTest() : server_(StandInCertificate().certFile, StandInCertificate().keyFile) {}

db::SQLServerSettings StandInTest::Settings() const {
  db::SQLServerSettings s;
  s.Loaded = true;
  s.Server = "127.0.0.1";
  s.Port = server_.Port();
  s.Database = "mirror";
  s.GeometryEPSG = 7844;
  s.Username = "korvel";
  s.Password = "Pa55-w0rd";
  s.Encrypt = true;
  s.TrustServerCertificate = true;
  s.Authentication = "sql";
  s.DefaultTimeout = 10'000'000'000;
  return s;
}

std::unique_ptr<db::Database> StandInTest::Open(const db::SQLServerSettings& settings) {
  auto db = db::SQLServerConnectionState(settings, store_).OpenDB();
  if (!db) ADD_FAILURE() << db.error().message();
  return db ? std::move(*db) : nullptr;
}

std::vector<tds::Request> StandInTest::Sent() const {
  std::vector<tds::Request> out;
  for (tds::Request& r : server_.Statements()) {
    if (r.text != db::kSqlServerSessionSetup) out.push_back(std::move(r));
  }
  return out;
}

std::string StandInTest::Transcript() const {
  std::string out;
  for (const tds::Request& r : server_.Requests()) out += tds::Describe(r);
  for (const std::string& p : server_.Problems()) out += "problem: " + p + "\n";
  return out;
}

}  // namespace korvel::testing
