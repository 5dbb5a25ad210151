// `korvel-cli cache` as a user runs it, mostly from SQL Server settings, with stand-in ogr2ogr and
// ogrinfo programs on PATH that record their arguments and environment and write scripted
// output: what GDAL is asked to do, with which login, and where its output goes. The password
// comes from the real secret store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "db/sqlserver/settings.hpp"
#include "platform/secret_store.hpp"
#include "support/cli_fixture.hpp"

namespace korvel::testing {
namespace {

constexpr const char* kPassword = "Pw;{x}'\"1";
const std::string kSqlSource =
    "MSSQL:driver=SQL Server;server=127.0.0.1;database=korvel;trusted_connection=no";

std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

std::string SettingsJSON(const std::string& server, const std::string& authentication) {
  return "{\"server\": \"" + JSONEscaped(server) +
         "\", \"port\": 1433, \"database\": \"korvel\", \"geometry_epsg\": 28355, \"username\": "
         "\"gis_user\", "
         "\"instance\": \"SQLEXPRESS\", \"encrypt\": true, \"trust_server_certificate\": true, "
         "\"authentication\": \"" +
         authentication + "\", \"DefaultTimeout\": 0}";
}

class CacheCommand : public CliTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::UserSecretStore().Set(db::kSQLServerPasswordAccount, "test", kPassword));
    Stub("ogr2ogr");
    Stub("ogrinfo");
    // The output folders the cases name, which the export checks before GDAL starts.
    for (const char* folder : {"out", "D:\\gis\\field"})
      std::filesystem::create_directories(work_ / folder);
  }
  void TearDown() override {
    (void)platform::UserSecretStore().Remove(db::kSQLServerPasswordAccount);
  }

  // A stand-in GDAL program: records its arguments and its environment as it received them
  // (the shell's own /proc entry keeps their order), then runs `body`. ogr2ogr creates the file
  // it is given (its first argument that ends in ".gpkg"), as GDAL does, unless `body` ends
  // before.
  void Stub(const std::string& name, const std::string& body = "") {
    const std::string path = bin_ / name;
    const std::string creates =
        name == "ogr2ogr"
            ? "for a; do case \"$a\" in *.gpkg) test -e \"$a\" || : > \"$a\"; break;; esac; done\n"
            : "";
    WriteFile(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$KORVEL_STUB_DIR/" + name +
                        ".args\"\ncat /proc/$$/environ > \"$KORVEL_STUB_DIR/" + name + ".env\"\n" +
                        body + "\n" + creates);
    ::chmod(path.c_str(), 0755);
  }
  void Settings(const std::string& json) { WriteFile(AuthDir() + "/sql_server.json", json); }

  RunResult Cache(const std::vector<std::string>& flags,
                  std::map<std::string, std::optional<std::string>> env = {}) {
    std::map<std::string, std::optional<std::string>> all = {
        {"PATH", bin_.path() + ":/usr/bin:/bin"},
        {"KORVEL_STUB_DIR", bin_.path()},
        {"KORVEL_CLI_LOG", "true"},
        {"OSGEO4W_ROOT", std::nullopt},
        {"GDAL_DATA", std::nullopt},
        {"GDAL_DRIVER_PATH", std::nullopt}};
    for (auto& [name, value] : env) all[name] = value;
    std::vector<std::string> args{"cache"};
    args.insert(args.end(), flags.begin(), flags.end());
    return Cli(args, "", all);
  }

  bool Ran(const std::string& program) const { return FileExists(bin_ / (program + ".args")); }
  std::vector<std::string> Args(const std::string& program) const {
    return SplitNul(ReadFile(bin_ / (program + ".args")));
  }
  std::vector<std::string> Env(const std::string& program) const {
    return SplitNul(ReadFile(bin_ / (program + ".env")));
  }
  // The last `n` entries of a program's environment: the ones the export adds.
  std::vector<std::string> EnvTail(const std::string& program, size_t n) const {
    const auto env = Env(program);
    return std::vector<std::string>(
        env.end() - static_cast<std::ptrdiff_t>(std::min(n, env.size())), env.end());
  }
  std::optional<std::string> EnvValue(const std::string& program, const std::string& name) const {
    for (const std::string& entry : Env(program)) {
      if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
  }
  // Whether the log has an event of that level with exactly that message.
  bool Logged(const std::string& level, const std::string& message) const {
    std::istringstream log(ReadFile(LogFile()));
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with("{\"level\":\"" + level + "\",") &&
          line.ends_with("\"message\":\"" + JSONEscaped(message) + "\"}")) {
        return true;
      }
    }
    return false;
  }
  // The error the failed run ended with (the last event of the log).
  std::string FinalError() const {
    const std::string log = ReadFile(LogFile());
    const std::string head = "{\"level\":\"error\",\"error\":\"";
    const size_t last = log.rfind(head);
    if (last == std::string::npos) return "";
    const size_t start = last + head.size();
    return log.substr(start, log.find("\",\"time\"", start) - start);
  }

  TempDir bin_;
};

TEST_F(CacheCommand, SqlLoginRunsOgr2OgrThenVacuumWithTheLoginOnlyInTheEnvironment) {
  Settings(SettingsJSON("localhost", "sql"));
  // GDAL's debug output shows the ODBC connection text, login included.
  Stub("ogr2ogr",
       "printf 'ODBC: SQLDriverConnect(DRIVER=SQL Server;UID=%s;PWD=%s)\\n' \"$MSSQLSPATIAL_UID\" "
       "\"$MSSQLSPATIAL_PWD\" >&2; sleep 0.2; printf 'Error: login %s refused\\n' "
       "\"$MSSQLSPATIAL_PWD\" >&2");
  const RunResult r = Cache({"-o", "./out/", "-debug"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  // GDAL writes the export beside the cache file; it takes the file's name once whole.
  EXPECT_EQ(Args("ogr2ogr"),
            (std::vector<std::string>{"-progress", "-overwrite", "-gt", "1000000",
                                      "out/korvel_cache.exporting.gpkg", kSqlSource}));
  EXPECT_EQ(Args("ogrinfo"),
            (std::vector<std::string>{"out/korvel_cache.exporting.gpkg", "-sql", "VACUUM"}));
  EXPECT_TRUE(FileExists(work_ / "out/korvel_cache.gpkg"));
  EXPECT_FALSE(FileExists(work_ / "out/korvel_cache.exporting.gpkg"));
  const std::vector<std::string> added{"CPL_DEBUG=ON",
                                       "CPL_LOG_ERRORS=ON",
                                       "OGR_SQLITE_CACHE=512",
                                       "OGR_SQLITE_JOURNAL=WAL",
                                       "MSSQLSPATIAL_UID=gis_user",
                                       std::string("MSSQLSPATIAL_PWD=") + kPassword};
  EXPECT_EQ(EnvTail("ogr2ogr", 6), added);
  EXPECT_EQ(EnvTail("ogrinfo", 6), added);

  EXPECT_TRUE(Logged("info", "Running cache export"));
  // No server answers here: the data goes without the layer styles, and the user is told.
  EXPECT_TRUE(
      Logged("warn", "The cache file gets no layer styles: could not read them from the mirror"));
  EXPECT_NE(ReadFile(LogFile()).find("\"filename\":\"out/korvel_cache.gpkg\""), std::string::npos);
  for (const char* debug : {"Setting debug flags", "Using basic auth login",
                            "Running VACUUM on cache GeoPackage file"}) {
    EXPECT_TRUE(Logged("debug", debug)) << debug;
  }
  // The password reaches neither the console, the log, any file, nor a command line.
  EXPECT_NE(r.out.find("UID=gis_user;PWD=********)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(Logged("error", "Error: login ******** refused\n"));
  EXPECT_EQ(EverythingWritten(r).find(kPassword), std::string::npos);
  for (const char* program : {"ogr2ogr", "ogrinfo"}) {
    for (const std::string& arg : Args(program)) EXPECT_EQ(arg.find(kPassword), std::string::npos);
  }
}

TEST_F(CacheCommand, AuthenticationModeDecidesTrustAndLogin) {
  struct Case {
    std::string server, authentication;
    std::vector<std::string> flags;
    std::vector<std::string> args;
    std::string debugLine;
  };
  const Case cases[] = {
      {"localhost\\SQLEXPRESS",
       "integrated",
       {"-o", "out"},
       {"-progress", "-overwrite", "-gt", "1000000", "out/korvel_cache.exporting.gpkg",
        "MSSQL:driver=SQL "
        "Server;server=localhost\\SQLEXPRESS;database=korvel;trusted_connection=yes"},
       "Using windows auth login"},
      {"db.internal",
       "SQL",
       {"-o", "D:\\gis\\field", "-name", "copy 1", "-skip-errors"},
       {"-progress", "-overwrite", "-skipfailures", "D:\\gis\\field/copy 1.exporting.gpkg",
        "MSSQL:driver=SQL Server;server=db.internal;database=korvel;trusted_connection=no"},
       ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(LogFile());
    Settings(SettingsJSON(c.server, c.authentication));
    const RunResult r = Cache(c.flags);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Args("ogr2ogr"), c.args) << c.authentication;
    // No login variables and no debug switches: the added entries end the environment.
    EXPECT_EQ(EnvTail("ogr2ogr", 2),
              (std::vector<std::string>{"OGR_SQLITE_CACHE=512", "OGR_SQLITE_JOURNAL=WAL"}));
    for (const char* name :
         {"MSSQLSPATIAL_UID", "MSSQLSPATIAL_PWD", "CPL_DEBUG", "CPL_LOG_ERRORS"}) {
      EXPECT_EQ(EnvValue("ogr2ogr", name), std::nullopt) << name;
    }
    EXPECT_FALSE(Logged("debug", "Using basic auth login"));
    if (!c.debugLine.empty()) {
      EXPECT_TRUE(Logged("debug", c.debugLine));
    }
  }
}

TEST_F(CacheCommand, OutputIsRoutedChunkByChunk) {
  Settings(SettingsJSON("db", "integrated"));
  Stub("ogr2ogr",
       "printf 'Warning 1: layer kr.x has no rows\\n' >&2; sleep 0.2; printf 'Error: gone\\n' >&2; "
       "sleep 0.2; "
       "printf 'ERROR 1: in capitals\\n' >&2; sleep 0.2; printf "
       "'0...10...20...30...40...50...60...70...80...90...100 "
       "- done.\\n'");
  const RunResult r = Cache({"-o", "out"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Logged("warn", "Warning 1: layer kr.x has no rows\n"));
  EXPECT_TRUE(Logged("error", "Error: gone\n"));
  EXPECT_NE(
      r.out.find(
          "\nERROR 1: in capitals\n0...10...20...30...40...50...60...70...80...90...100 - done.\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(LogFile()).find("capitals"), std::string::npos);
}

TEST_F(CacheCommand, OnLinuxGDALComesFromPathOrFromTheGivenRoot) {
  Settings(SettingsJSON("db", "integrated"));
  const std::string path = bin_.path() + ":/usr/bin:/bin";

  const RunResult none = Cache({"-o", "out"});
  ASSERT_EQ(none.exitCode, 0) << none.out;
  EXPECT_EQ(EnvValue("ogr2ogr", "PATH"), path);
  EXPECT_EQ(EnvValue("ogr2ogr", "GDAL_DATA"), std::nullopt);
  EXPECT_EQ(ReadFile(LogFile()).find("osgeo path"), std::string::npos);

  // The root's programs come first; its data and plugins go with them.
  ASSERT_EQ(Cache({"-o", "out", "-osgeo", "/opt/gdal/"}).exitCode, 0);
  EXPECT_EQ(EnvValue("ogr2ogr", "PATH"), "/opt/gdal/bin:" + path);
  EXPECT_EQ(EnvValue("ogr2ogr", "GDAL_DATA"), "/opt/gdal/share/gdal");
  EXPECT_EQ(EnvValue("ogr2ogr", "GDAL_DRIVER_PATH"), "/opt/gdal/lib/gdalplugins");
  EXPECT_EQ(EnvValue("ogr2ogr", "PROJ_DATA"), std::nullopt);
  EXPECT_EQ(EnvValue("ogrinfo", "GDAL_DATA"), "/opt/gdal/share/gdal");

  // OSGEO4W_ROOT is the flag's default; a GDAL_DATA already set leaves everything alone.
  ASSERT_EQ(Cache({"-o", "out"}, {{"OSGEO4W_ROOT", "/opt/o4w"}, {"GDAL_DATA", "/usr/share/gdal"}})
                .exitCode,
            0);
  EXPECT_EQ(EnvValue("ogr2ogr", "PATH"), path);
  EXPECT_EQ(EnvValue("ogr2ogr", "GDAL_DATA"), "/usr/share/gdal");
  EXPECT_EQ(EnvValue("ogr2ogr", "GDAL_DRIVER_PATH"), std::nullopt);
  ASSERT_EQ(Cache({"-o", "out"}, {{"OSGEO4W_ROOT", "/opt/o4w"}}).exitCode, 0);
  EXPECT_EQ(EnvValue("ogr2ogr", "GDAL_DATA"), "/opt/o4w/share/gdal");
}

TEST_F(CacheCommand, WithoutAnOutputFolderTheUsageIsShownAndNothingRuns) {
  Settings(SettingsJSON("db", "integrated"));
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, {"-debug", "-name", "x"}}) {
    const RunResult r = Cache(flags);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.starts_with("Usage of cache:\n  -database string\n")) << r.err;
    EXPECT_FALSE(Ran("ogr2ogr"));
  }
}

// A new export starts from an empty file of its own, so layers of views gone since the last
// export go with the old file; the earlier file, and whatever lies beside it, stays exactly as it
// was when the new export fails.
TEST_F(CacheCommand, ANewExportReplacesTheFileAndAFailedOneKeepsTheEarlier) {
  Settings(SettingsJSON("db", "integrated"));
  TempDir out;
  const std::string file = out / "korvel_cache.gpkg";
  WriteFile(file, "earlier export");
  // What a killed export left under the writing name goes before the new one starts; the output
  // path is the argument after the transaction size.
  WriteFile(out / "korvel_cache.exporting.gpkg", "killed export");
  Stub("ogr2ogr", R"(test -e "$5" && exit 9; printf 'new export' > "$5")");
  RunResult r = Cache({"-o", out.path()});
  ASSERT_EQ(r.exitCode, 0) << r.out << ReadFile(LogFile());
  EXPECT_EQ(ReadFile(file), "new export");
  EXPECT_FALSE(FileExists(out / "korvel_cache.exporting.gpkg"));

  // A failed export's log and shared memory beside its file go with it; the earlier file's own
  // side files stay.
  WriteFile(file + "-shm", "the earlier file's reader");
  Stub("ogr2ogr",
       R"(printf 'half an export' > "$5"; printf 'log' > "$5-wal"; printf 'shm' > "$5-shm"; )"
       R"(echo 'ERROR 1: sqlite3_exec(COMMIT) failed: database or disk is full'; exit 1)");
  r = Cache({"-o", out.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(file), "new export");
  EXPECT_EQ(ReadFile(file + "-shm"), "the earlier file's reader");
  for (const char* side : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(FileExists(out / "korvel_cache.exporting.gpkg" + side)) << side;
  }
  EXPECT_FALSE(FileExists(file + "-wal"));
  EXPECT_TRUE(Logged("warn", "The earlier cache file was kept"));
  EXPECT_TRUE(FinalError().starts_with("No space left on device in the output folder \\\"" +
                                       out.path() +
                                       "\\\": error running cache script. error "
                                       "command. exit status 1"))
      << FinalError();

  // The new file replaces the earlier one with none of the earlier one's side files beside it.
  Stub("ogr2ogr", R"(printf 'newer export' > "$5")");
  r = Cache({"-o", out.path()});
  ASSERT_EQ(r.exitCode, 0) << r.out << ReadFile(LogFile());
  EXPECT_EQ(ReadFile(file), "newer export");
  EXPECT_FALSE(FileExists(file + "-shm"));
}

TEST_F(CacheCommand, FailuresSayWhatWentWrong) {
  TempDir emptyBin;
  struct Case {
    std::string settingsFile, settings;
    std::vector<std::string> flags;
    std::string ogr2ogr, ogrinfo;  // stub bodies
    std::map<std::string, std::optional<std::string>> env;
    std::string error;
    bool vacuumed;
  };
  const std::string sqlServer = "sql_server.json";
  const std::string integrated = SettingsJSON("db", "integrated");
  const Case cases[] = {
      {sqlServer,
       integrated,
       {},
       "",
       "",
       {{"PATH", emptyBin.path()}},
       "error running cache script. error command. exec: \\\"ogr2ogr\\\": executable file not "
       "found in $PATH",
       false},
      {sqlServer,
       integrated,
       {},
       "echo 'ERROR 1: Unable to initialize connection to the server'; exit 1",
       "",
       {},
       "ogr2ogr: ERROR 1: Unable to initialize connection to the server: error running cache "
       "script. error command. exit status 1",
       false},
      {sqlServer,
       integrated,
       {},
       "",
       "exit 3",
       {},
       "error running cache script. error command. exit status 3",
       true},
      {sqlServer,
       "{\"server\": ",
       {},
       "",
       "",
       {},
       "error reading database config could not parse SQL Server config: ",
       false},
      {"postgres.json",
       "{\"port\": \"5432\"}",
       {"-database", "postgres"},
       "",
       "",
       {},
       "error reading database config could not parse PostgreSQL config: ",
       false},
      {"",
       "",
       {},
       "",
       "",
       {},
       "SQL Server connection state is not available; run 'korvel-cli sync configure --database "
       "sqlserver'",
       false},
      {"",
       "",
       {"-database", "postgres"},
       "",
       "",
       {},
       "PostgreSQL connection state is not available; run 'korvel-cli sync configure --database "
       "postgres'",
       false},
      {sqlServer,
       integrated,
       {"-database", "oracle"},
       "",
       "",
       {},
       "no cache export for database backend \\\"oracle\\\"",
       false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(AuthDir());
    std::filesystem::remove(LogFile());
    for (const char* file : {"ogr2ogr.args", "ogrinfo.args"}) std::filesystem::remove(bin_ / file);
    if (!c.settingsFile.empty()) WriteFile(AuthDir() + "/" + c.settingsFile, c.settings);
    Stub("ogr2ogr", c.ogr2ogr);
    Stub("ogrinfo", c.ogrinfo);
    std::vector<std::string> flags{"-o", "out"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    const RunResult r = Cache(flags, c.env);
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_TRUE(FinalError().starts_with(c.error)) << FinalError();
    EXPECT_EQ(Ran("ogrinfo"), c.vacuumed) << c.error;
  }
}

}  // namespace
}  // namespace korvel::testing
