// The PostgreSQL backend of the Windows program under Wine, beside the throwaway PostgreSQL +
// PostGIS cluster (tests/support/with-postgres, which takes TLS with a certificate authority of
// its own): the server's certificate checked as libpq does on Windows; the same data set pulled
// twice over TLS by korvel-cli.exe and by the Linux program into two databases of the cluster,
// and the mirrors' layer views, styles, `sync status` and what `cache` hands GDAL compared; and a
// link gone silent ended within its deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "db/database.hpp"
#include "support/postgres_fixture.hpp"
#include "support/pulled_mirror.hpp"
#include "support/tcp_proxy.hpp"
#include "support/test_cluster.hpp"
#include "support/windows_program.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const DatasetOptions kData{.records = 400, .seed = 7, .faults = {}};
constexpr const char* kToken = "windows-postgres-token";
// A login of the cluster that may connect only over TLS (with-postgres rejects the members of
// korvel_tls_only on plain connections), a superuser as the cluster's own login is.
constexpr const char* kUser = "korvel_windows";
constexpr const char* kPassword = "w1nd0ws pw";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

class WindowsPostgres : public WindowsProgram {
 protected:
  static void SetUpTestSuite() {
    WindowsProgram::SetUpTestSuite();
    ASSERT_TRUE(HaveTestCluster()) << "run inside tests/support/with-postgres";
    TestDatabase admin;
    ASSERT_EQ(admin.Problem(), "");
    const Status st = admin.Exec(
        "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'korvel_tls_only') THEN "
        "CREATE ROLE korvel_tls_only NOLOGIN; END IF; IF NOT EXISTS (SELECT FROM pg_roles WHERE "
        "rolname = '" +
        std::string(kUser) + "') THEN CREATE ROLE " + kUser + " LOGIN SUPERUSER PASSWORD " +
        SqlLiteral(kPassword) + " IN ROLE korvel_tls_only; END IF; END $$");
    ASSERT_TRUE(st) << st.error().message();
  }

  void SetUp() override {
    WindowsProgram::SetUp();
    std::filesystem::remove_all(WindowsRootFolder());
    ASSERT_EQ(windowsDb_.Problem(), "");
    ASSERT_EQ(linuxDb_.Problem(), "");
  }
  void TearDown() override { std::filesystem::remove_all(WindowsRootFolder()); }

  // Where libpq on Windows looks for the root certificates: %APPDATA%\postgresql\root.crt.
  static std::string WindowsRootFolder() { return Profile() + "/AppData/Roaming/postgresql"; }
  static std::string Authority() { return ReadFile(Env("KORVEL_TEST_PGROOTCERT")); }

  // The answers of `sync configure --database postgres` for `db` as the TLS-only login.
  static std::string ConfigureAnswers(const TestDatabase& db, const std::string& sslmode) {
    const auto s = db.Settings();
    return s.host + "\n" + std::to_string(s.port) + "\n" + s.database + "\n" +
           std::to_string(kMirrorEPSG) + "\n" + kUser + "\n" + kPassword + "\n" + sslmode + "\n";
  }

  std::map<std::string, std::optional<std::string>> PullEnv() const {
    return {{"KORVEL_AUTH_TOKEN", kToken}, {"KORVEL_DEVICE_ID", "device-1"}};
  }

  TestDatabase windowsDb_;
  TestDatabase linuxDb_;
};

// verify-full takes the root certificates from %APPDATA%\postgresql\root.crt or the file
// PGSSLROOTCERT names, as libpq does on Windows, and refuses a server they do not vouch for;
// require encrypts without a root file.
TEST_F(WindowsPostgres, TheServersCertificateIsCheckedAgainstTheRootFile) {
  TempDir other;
  const std::string foreign = ReadFile(MakeTestCertificate(other.path()).certFile);
  const std::string named = work_ / "authority.crt";
  WriteFile(named, Authority());
  struct Case {
    const char* name;
    const char* sslmode;
    std::optional<std::string> rootFile;  // %APPDATA%\postgresql\root.crt
    std::optional<std::string> rootCertVariable;
    const char* said;  // in the output of a refused configuration; nullptr: accepted
  };
  const Case cases[] = {
      {"no root file", "verify-full", std::nullopt, std::nullopt,
       "AppData\\\\Roaming/postgresql/root.crt\\\" does not exist"},
      {"another authority's", "verify-full", foreign, std::nullopt, "certificate verify failed"},
      {"the server's authority", "verify-full", Authority(), std::nullopt, nullptr},
      {"named by PGSSLROOTCERT", "verify-full", std::nullopt, WindowsPath(named), nullptr},
      {"require without a root file", "require", std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(SettingsDir());
    std::filesystem::remove_all(WindowsRootFolder());
    if (c.rootFile) WriteFile(WindowsRootFolder() + "/root.crt", *c.rootFile);
    const RunResult r =
        Windows({"sync", "configure", "--database", "postgres"},
                ConfigureAnswers(windowsDb_, c.sslmode), {{"PGSSLROOTCERT", c.rootCertVariable}});
    if (c.said == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
  }
}

// What both programs hand GDAL's stand-ins, one call a line: the program, then its arguments;
// the output file's folder and the connection's database name as "<out>" and "<db>".
std::string GdalCalls(std::string calls, const std::string& out, const std::string& database) {
  calls = std::regex_replace(calls, std::regex("\r"), "");
  for (const auto& [from, to] : {std::pair{out, std::string("<out>")}, {database, "<db>"}}) {
    for (size_t at = calls.find(from); at != std::string::npos; at = calls.find(from, at))
      calls.replace(at, from.size(), to);
  }
  return calls;
}

// Everything the layer refresh makes, as one text: the kr and pozi views with their
// definitions, the geometry catalogue's rows for them, the styles and the register of managed
// views.
std::string LayerState(const TestDatabase& db) {
  return db.Scalar(
      "SELECT concat_ws(E'\\n', "
      "(SELECT string_agg(schemaname || '.' || viewname || ': ' || definition, E'\\n' ORDER BY "
      "schemaname, viewname) FROM pg_views WHERE schemaname IN ('kr', 'pozi')), "
      "(SELECT string_agg(f_table_schema || '.' || f_table_name || ':' || type || ':' || srid, ',' "
      "ORDER BY f_table_schema, f_table_name) FROM geometry_columns WHERE f_table_schema IN "
      "('kr', 'pozi')), "
      "(SELECT string_agg(f_table_name || ':' || owner || ':' || useasdefault || ':' || "
      "md5(styleqml::text) || ':' || md5(stylesld::text), ',' ORDER BY f_table_name, owner) FROM "
      "layer_styles), "
      "(SELECT string_agg(view_schema || '.' || view_name, ',' ORDER BY view_schema, view_name) "
      "FROM _korvel_managed_views))");
}

// The rows each layer view reads, as one text: per view its row count and a digest of its rows
// (without the time each was published) in order of their text, shapes as WKB.
std::string LayerRows(const TestDatabase& db) {
  return db.Scalar(
      "SELECT string_agg(schemaname || '.' || viewname || ':' || (xpath('/row/r/text()', "
      "query_to_xml(format('SELECT count(*) || '':'' || coalesce(md5(string_agg(r::text, E''\\n'' "
      "ORDER BY r::text)), '''') AS r FROM (SELECT to_jsonb(t) - ''published_at'' AS r FROM "
      "%I.%I AS t) AS v', schemaname, viewname), false, true, '')))[1]::text, E'\\n' ORDER BY "
      "schemaname, viewname) FROM pg_views WHERE schemaname IN ('kr', 'pozi')");
}

// `sync status --json` without its times and ages, which are each run's own.
std::string StatusWithoutTimes(const std::string& json) {
  return std::regex_replace(
      json,
      std::regex(R"re("(at|seconds_ago|received_at|waiting_seconds)":\s*("[^"]*"|-?[0-9]+))re"),
      "\"$1\": -");
}

// An OSGeo4W stand-in whose ogr2ogr and ogrinfo write their arguments into calls.txt; ogr2ogr
// creates the file an export gives it (the fifth argument), as GDAL does.
void WindowsStandIns(const std::string& root) {
  const std::string record = "@echo %~n0 %*>> \"%~dp0calls.txt\"\r\n";
  WriteFile(root + "/bin/ogr2ogr.bat",
            record + "@if \"%~1\"==\"-progress\" type nul > %5\r\n@exit /b 0\r\n");
  WriteFile(root + "/bin/ogrinfo.bat", record + "@exit /b 0\r\n");
}
void LinuxStandIns(const std::string& root) {
  for (const char* name : {"ogr2ogr", "ogrinfo"}) {
    const std::string path = root + "/bin/" + name;
    WriteFile(path,
              "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a; do printf ' \"%s\"' \"$a\"; "
              "done; echo; } >> \"$(dirname \"$0\")/calls.txt\"\n"
              "if [ \"$1\" = -progress ]; then : > \"$5\"; fi\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
}

// The same data set, a first and an incremental pull, into one database by korvel-cli.exe over
// TLS with the certificate checked, and into another by the Linux program: the same layer
// views with the same rows and styles, the same `sync status`, and the same layers and
// connection handed to GDAL by `cache`.
TEST_F(WindowsPostgres, PullsOverTLSIntoTheMirrorTheLinuxProgramMakes) {
  const DatasetAnswers answers = ServeHardDataset(service_, kData, kToken);
  WriteFile(WindowsRootFolder() + "/root.crt", Authority());
  WriteFile(linuxHome_ / ".postgresql/root.crt", Authority());
  RunResult r = Windows({"sync", "configure", "--database", "postgres"},
                        ConfigureAnswers(windowsDb_, "verify-full"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Linux({"sync", "configure", "--database", "postgres"},
            ConfigureAnswers(linuxDb_, "verify-full"), {{"PGPASSWORD", std::nullopt}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  for (const DatasetPullFacts* facts : {&answers.firstFacts, &answers.secondFacts}) {
    auto env = PullEnv();
    env["KORVEL_CLI_LOG"] = "true";
    r = Windows({"sync", "pull", "--database", "postgres", "--quiet"}, "", env);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(windowsDb_.Scalar("SELECT count(*) FROM korvel_components"),
              std::to_string(facts->publishedAfter.components));
    r = Linux({"sync", "pull", "--database", "postgres", "--quiet"}, "", PullEnv());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  // Windows took the socket's keep-alive probes: a refusal would be logged at debug level.
  // (Wine lacks the probe count and the retransmission limit, which such a line then names.)
  const std::string log = ReadFile(LogFile());
  EXPECT_EQ(log.find("refused the socket's keep-alive"), std::string::npos) << log;
  EXPECT_EQ(log.find("idle time"), std::string::npos) << log;
  EXPECT_EQ(windowsDb_.Scalar("SELECT count(*) FROM korvel_assets"),
            std::to_string(answers.secondFacts.publishedAfter.assets));
  EXPECT_EQ(windowsDb_.Scalar("SELECT count(*) FROM korvel_geometry"),
            std::to_string(answers.secondFacts.publishedAfter.shapes));
  EXPECT_NE(windowsDb_.Scalar("SELECT count(*) FROM pg_views WHERE schemaname = 'kr'"), "0");
  EXPECT_EQ(LayerState(windowsDb_), LayerState(linuxDb_));
  EXPECT_EQ(LayerRows(windowsDb_), LayerRows(linuxDb_));

  const RunResult windowsStatus = Windows({"sync", "status", "--database", "postgres", "--json"});
  const RunResult linuxStatus = Linux({"sync", "status", "--database", "postgres", "--json"});
  ASSERT_EQ(windowsStatus.exitCode, 0) << windowsStatus.out << windowsStatus.err;
  EXPECT_TRUE(std::regex_search(windowsStatus.out, std::regex(R"("batches":\s*2,)")))
      << windowsStatus.out;
  // The same status but for the database it names.
  std::string windowsSaid = StatusWithoutTimes(windowsStatus.out);
  const size_t name = windowsSaid.find(windowsDb_.Name());
  ASSERT_NE(name, std::string::npos) << windowsSaid;
  windowsSaid.replace(name, windowsDb_.Name().size(), linuxDb_.Name());
  EXPECT_EQ(windowsSaid, StatusWithoutTimes(linuxStatus.out));

  const std::string windowsRoot = work_ / "OSGeo4W";
  const std::string linuxRoot = linuxWork_ / "gdal";
  WindowsStandIns(windowsRoot);
  LinuxStandIns(linuxRoot);
  const std::string windowsOut = work_ / "out";
  const std::string linuxOut = linuxWork_ / "out";
  std::filesystem::create_directories(windowsOut);
  std::filesystem::create_directories(linuxOut);
  r = Windows({"cache", "-o", WindowsPath(windowsOut), "-osgeo", WindowsPath(windowsRoot),
               "-database", "postgres"},
              "", {{"GDAL_DATA", std::nullopt}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The password goes to GDAL in PGPASSWORD, never on a command line.
  const std::string windowsCalls = ReadFile(windowsRoot + "/bin/calls.txt");
  EXPECT_EQ(windowsCalls.find(kPassword), std::string::npos);
  r = Linux({"cache", "-o", linuxOut, "-osgeo", linuxRoot, "-database", "postgres"}, "",
            {{"GDAL_DATA", std::nullopt}, {"PGPASSWORD", std::nullopt}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string calls = GdalCalls(windowsCalls, WindowsPath(windowsOut), windowsDb_.Name());
  EXPECT_NE(calls.find("kr."), std::string::npos) << calls;
  EXPECT_EQ(calls, GdalCalls(ReadFile(linuxRoot + "/bin/calls.txt"), linuxOut, linuxDb_.Name()));
}

// A link that goes silent while a statement waits (here on a lock the test holds): the statement
// is cancelled at the deadline, and when nothing comes back within the grace after the cancel
// the program gives the connection up and ends, as the Linux program does.
TEST_F(WindowsPostgres, ASilentLinkEndsWithinItsDeadline) {
  RunResult r = Windows({"sync", "configure", "--database", "postgres"},
                        ConfigureAnswers(windowsDb_, "require"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  TcpProxy proxy(windowsDb_.Settings().port);
  // Settings of an earlier release, with the password in the file, through the proxy; three
  // seconds for each statement.
  WriteFile(SettingsDir() + "/postgres.json",
            R"({"server":"127.0.0.1","port":)" + std::to_string(proxy.Port()) + R"(,"database":")" +
                windowsDb_.Name() + R"(","geometry_epsg":28355,"username":")" + kUser +
                R"(","password":")" + kPassword +
                R"(","sslmode":"require","DefaultTimeout":3000000000})");

  auto holder = windowsDb_.Connect();
  auto tx = holder->Begin(db::DeadlineIn(30s));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec("LOCK TABLE public._korvel_sync_batches IN ACCESS EXCLUSIVE MODE"));

  RunOptions options = WindowsOptions();
  std::vector<std::string> args{kWindowsCli, "sync", "status", "--database", "postgres"};
  RunningProgram status(FindOnPath("wine"), args, options);
  // Held once its statement waits on the lock: from then on no byte moves either way.
  const auto waiting = [&] {
    return windowsDb_.Scalar(
               "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'korvel-cli' AND "
               "wait_event_type = 'Lock'") == "1";
  };
  const auto until = Clock::now() + 60s;
  while (!waiting() && !status.Ended() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(waiting()) << "the status query never waited on the lock";
  proxy.Hold();
  const auto held = Clock::now();
  while (!status.Ended() && Clock::now() < held + 60s) std::this_thread::sleep_for(50ms);
  const bool ended = status.Ended();
  if (!ended) status.Kill();
  r = status.Wait();
  ASSERT_TRUE(ended) << "still waiting a minute after the link went silent";
  // The deadline (3 s) and the grace after the cancel (5 s), with room for Wine to end.
  EXPECT_LT(Clock::now() - held, 15s);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("the database stopped answering"), std::string::npos) << r.out;
  (void)(*tx)->Rollback();
}

}  // namespace
}  // namespace korvel::testing
