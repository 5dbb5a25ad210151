// `korvel-cli sync configure --database sqlserver` as a user runs it, reaching the server as the
// settings say: a named instance found through the SQL Server Browser, the driver told by the
// library the ODBC driver manager loads (whatever name it is registered under), Windows' legacy
// driver refused, and what the database's row versioning means for QGIS users. The built
// program, the real FreeTDS driver through unixODBC, the TDS stand-in playing the mirror.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "db/odbc/odbc.hpp"
#include "db/sqlserver/settings.hpp"
#include "support/sqlserver_mirror.hpp"
#include "support/sqlserver_standin.hpp"
#include "support/ssrp_standin.hpp"

namespace korvel::testing {
namespace {

// An error as the console shows it: in quotes, its quotes and backslashes escaped.
std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class SqlServerConfigure : public ::testing::Test {
 protected:
  // Settings of an earlier release, with the password in the file: no secret store needed.
  void WriteSettings(const std::string& server, int port, const std::string& extra = "") {
    std::filesystem::create_directories(home_.path() + "/.korvel-cli");
    WriteFile(home_.path() + "/.korvel-cli/sql_server.json",
              R"({"server":")" + server + R"(","port":)" + std::to_string(port) +
                  R"(,"database":"mirror","geometry_epsg":7844,"username":"korvel",)"
                  R"("password":"Pa55-w0rd","encrypt":true,"trust_server_certificate":true,)"
                  R"("authentication":"sql","DefaultTimeout":10000000000)" +
                  extra + "}");
  }

  // The stored settings kept ("n"), then tested and the schema applied.
  RunResult Configure(std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = "n\n";
    options.timeout = std::chrono::seconds(120);
    options.env = {{"HOME", home_.path()},
                   {"KORVEL_API_BASE_URL", "http://127.0.0.1:1/api"},
                   {"KORVEL_AUTH_TOKEN", std::nullopt},
                   {"KORVEL_CLI_LOG", std::nullopt}};
    options.env.insert(env.begin(), env.end());
    return RunProgram(KORVEL_CLI_PATH, {"sync", "configure", "--database", "sqlserver"}, options);
  }

  // A driver manager whose drivers are `registered` (name and library): unixODBC reads
  // odbcinst.ini from ODBCSYSINI.
  std::map<std::string, std::optional<std::string>> Drivers(
      const std::vector<std::pair<std::string, std::string>>& registered) {
    std::string ini;
    for (const auto& [name, library] : registered)
      ini += "[" + name + "]\nDriver=" + library + "\n";
    WriteFile(odbc_.path() + "/odbcinst.ini", ini);
    return {{"ODBCSYSINI", odbc_.path()}, {"ODBCINSTINI", std::nullopt}};
  }

  TempDir home_;
  TempDir work_;
  TempDir odbc_;
};

// A default Express install: instance SQLEXPRESS on a dynamic port that only its Browser knows.
// With port 0 FreeTDS asks the Browser (UDP 1434 on the host) and connects where it answers.
TEST_F(SqlServerConfigure, ANamedInstanceIsFoundThroughTheBrowser) {
  SsrpStandIn browser("SQLEXPRESS");
  if (browser.Address().empty()) GTEST_SKIP() << browser.Failure();
  TdsListener server(StandInCertificate().certFile, StandInCertificate().keyFile,
                     TdsListener::Server::LikeSqlServer, browser.Address());
  StandInMirror mirror(server);
  browser.AnswerWithPort(server.Port());
  WriteSettings(browser.Address(), 0, R"(,"instance":"sqlexpress")");

  const RunResult r = Configure();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Each connection asks (the test's, then the schema's under the sync lock).
  const std::vector<std::string> asked = browser.Requests();
  EXPECT_FALSE(asked.empty());
  for (const std::string& name : asked) EXPECT_EQ(name, "sqlexpress");
  EXPECT_FALSE(server.Logins().empty());
  EXPECT_NE(r.out.find("Sync configure completed successfully."), std::string::npos) << r.out;

  // An instance the Browser does not know: the message says where the port was to come from.
  WriteSettings(browser.Address(), 0, R"(,"instance":"OTHER","DefaultTimeout":1000000000)");
  const RunResult unknown = Configure();
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE((unknown.out + unknown.err)
                .find(Shown("the port of instance \"OTHER\" is asked of the SQL Server Browser "
                            "on UDP port 1434 of \"" +
                            browser.Address() + "\", which must run and be reachable")),
            std::string::npos)
      << unknown.out << unknown.err;
}

// FreeTDS registered as "SQL Server" (as GDAL wants it) is still FreeTDS: its own syntax.
TEST_F(SqlServerConfigure, TheDriverIsToldByItsLibraryNotItsName) {
  TdsListener server(StandInCertificate().certFile, StandInCertificate().keyFile);
  StandInMirror mirror(server);
  const std::string freetds = db::odbc::DriverLibrary("FreeTDS");
  ASSERT_FALSE(freetds.empty()) << "FreeTDS is not registered with unixODBC";
  WriteSettings("127.0.0.1", server.Port(), R"(,"odbc_driver":"SQL Server")");

  const RunResult r = Configure(Drivers({{"SQL Server", freetds}}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(server.Logins().empty());
}

// Windows' own "SQL Server" driver has no (max) types: refused before it is loaded, with what
// to install instead. A name nothing is registered under is tried, and the failure says so.
TEST_F(SqlServerConfigure, DriversThatCannotServeTheMirrorAreRefused) {
  TdsListener server(StandInCertificate().certFile, StandInCertificate().keyFile);
  StandInMirror mirror(server);
  struct Case {
    std::string driver;
    std::string message;
  };
  const Case cases[] = {
      {"SQL Server",
       "could not open SQL Server connection: the ODBC driver \"SQL Server\" is Windows' own "
       "SQL Server driver (C:\\Windows\\system32\\SQLSRV32.dll), which knows no nvarchar(max) "
       "or varbinary(max) that the mirror stores; install Microsoft's ODBC Driver 18 for SQL "
       "Server and name it in odbc_driver (or leave odbc_driver out)"},
      {"No Such Driver",
       "no ODBC driver is installed as \"No Such Driver\" that the driver manager knows of; "
       "install it, or name an installed one in odbc_driver"},
  };
  for (const Case& c : cases) {
    WriteSettings("127.0.0.1", server.Port(), R"(,"odbc_driver":")" + c.driver + "\"");
    const RunResult r = Configure(Drivers({{"SQL Server", "C:\\Windows\\system32\\SQLSRV32.dll"}}));
    EXPECT_EQ(r.exitCode, 1) << c.driver;
    EXPECT_NE((r.out + r.err).find(Shown(c.message)), std::string::npos) << r.out << r.err;
  }
  EXPECT_TRUE(server.Logins().empty());
}

// READ_COMMITTED_SNAPSHOT off: whoever configures the mirror learns what it means for QGIS
// users during a pull, and how a DBA turns it on.
TEST_F(SqlServerConfigure, ReadsWithoutRowVersionsAreReported) {
  std::atomic<bool> on = false;  // read on the stand-in's threads, which it outlives
  TdsListener server(StandInCertificate().certFile, StandInCertificate().keyFile);
  StandInMirror mirror(server);
  server.Respond([&on](const tds::Request& r) -> std::optional<tds::Reply> {
    if (r.text != db::kSqlServerRowVersioningQuery) return std::nullopt;
    return tds::Reply::Value({"is_read_committed_snapshot_on", tds::Column::Type::Bit}, on.load());
  });
  WriteSettings("127.0.0.1", server.Port());
  const std::string report =
      "SQL Server database \"mirror\" has READ_COMMITTED_SNAPSHOT off: while a pull stores and "
      "publishes a batch, QGIS users reading the mirror's layers wait for the pull's locks until "
      "that batch commits. A DBA turns row versioning on with ALTER DATABASE [mirror] SET "
      "READ_COMMITTED_SNAPSHOT ON WITH ROLLBACK IMMEDIATE (see the README's SQL Server section)";
  for (const bool value : {false, true}) {
    on = value;
    const RunResult r = Configure();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find(report) != std::string::npos, !value) << r.out << r.err;
  }
}

}  // namespace
}  // namespace korvel::testing
