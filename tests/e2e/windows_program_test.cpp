// The Windows program, korvel-cli.exe, run under Wine as a user runs it, against the service
// double running here on 127.0.0.1 (support/windows_program.hpp). Its texts must be the Linux
// program's, byte for byte; the Credential Manager, the user profile folder, the console and
// child processes are Windows' own (as Wine provides them).

#include "support/windows_program.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <set>

#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "support/gpkg_fixture.hpp"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

// One self-contained program: the C++ runtime, libgcc and winpthread are linked in, and every
// DLL it loads is one that Windows ships.
TEST(WindowsExecutable, ImportsOnlyTheSystemsOwnDLLs) {
  RunOptions options;
  const RunResult r =
      RunProgram(FindOnPath("x86_64-w64-mingw32-objdump"), {"-p", kWindowsCli}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::set<std::string> system = {
      "advapi32.dll", "bcrypt.dll",  "kernel32.dll", "msvcrt.dll",  "odbc32.dll",  "odbccp32.dll",
      "secur32.dll",  "shell32.dll", "user32.dll",   "userenv.dll", "winhttp.dll", "ws2_32.dll"};
  std::set<std::string> imported;
  const std::regex dll("DLL Name: (\\S+)");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), dll);
       it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    imported.insert(name);
  }
  EXPECT_TRUE(imported.contains("kernel32.dll")) << r.out;
  for (const std::string& name : imported)
    EXPECT_TRUE(system.contains(name)) << name << " is not part of Windows";
}

TEST_F(WindowsProgram, HelpAndUsageTextsAreTheLinuxProgramsByteForByte) {
  const std::vector<std::vector<std::string>> runs = {
      {"help"},
      {"help", "extra"},
      {"sync", "--help"},
      {"sync", "help"},
      {"sync"},
      {"register_token", "-h"},
      {"deregister_token", "help"},
      {"update", "-h"},
      {"reports", "--help"},
      {"cache", "-h"},
      {"register_token", "-x"},
  };
  for (const auto& args : runs) {
    const RunResult windows = Windows(args);
    const RunResult linux = Linux(args);
    const std::string what = args.front() + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(windows.exitCode, linux.exitCode) << what;
    EXPECT_EQ(windows.err, linux.err) << what;
    // `sync` alone also logs a line with the time of day; everything else is fixed text.
    if (args == std::vector<std::string>{"sync"}) continue;
    EXPECT_EQ(windows.out, linux.out) << what;
    EXPECT_EQ(windows.out.find('\r'), std::string::npos) << what;
  }
}

TEST_F(WindowsProgram, UnknownCommandsShowTheWelcomeAndExitWithZero) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"HELP"}}) {
    const RunResult windows = Windows(args);
    const RunResult linux = Linux(args);
    EXPECT_EQ(windows.exitCode, 0);
    // The first line is the logged error, stamped with the time of day; the banner and the
    // usage text follow it unchanged.
    const size_t end = windows.out.find('\n');
    ASSERT_NE(end, std::string::npos);
    // Standard output is a pipe: no colour, as on Linux.
    EXPECT_NE(
        windows.out.substr(0, end).find(" ERR Unknown command: " + (args.empty() ? "" : args[0])),
        std::string::npos)
        << windows.out;
    EXPECT_EQ(windows.out.substr(end), linux.out.substr(linux.out.find('\n')));
  }
}

TEST_F(WindowsProgram, FailuresExitWithOneAndAreLoggedToTheLogFileAsJSONLines) {
  const RunResult first = Windows({"register_token", "extra"});
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_NE(first.out.find("register_token command does not accept arguments"), std::string::npos)
      << first.out;
  const RunResult second = Windows({"update", "now"});
  EXPECT_EQ(second.exitCode, 1);

  const std::string log = ReadFile(LogFile());
  EXPECT_TRUE(std::regex_match(
      log,
      std::regex(
          R"(\{"level":"error","error":"register_token command does not accept arguments","time":"[^"]+"\}\n)"
          R"(\{"level":"error","error":"update command does not accept arguments","time":"[^"]+"\}\n)")))
      << log;
}

TEST_F(WindowsProgram, UpdateAsksForWindowsAmd64AndNamesTheRunningExecutable) {
  service_.Script(
      "GET", "/api/korvel-cli/updates",
      {ScriptedAnswer(200, R"({"version":"1.0.9","update_available":true,"os":"windows",)"
                           R"("architecture":"amd64","download_url":"downloads/korvel-cli.exe",)"
                           R"("sha256":"ab12"})")});
  const RunResult r = Windows({"update"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto requests = service_.RequestsTo("GET", "/api/korvel-cli/updates");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "arch=amd64&current_version=1.0.8&os=windows");
  char real[PATH_MAX];
  ASSERT_NE(realpath(kWindowsCli, real), nullptr);
  EXPECT_EQ(r.out,
            "Korvel CLI 1.0.9 is available (current version: 1.0.8).\n"
            "Download: /korvel-cli/downloads/korvel-cli.exe\n"
            "SHA-256: ab12\n"
            "After downloading, replace the existing executable at: " +
                WindowsPath(real) + "\n");
}

TEST_F(WindowsProgram, TokensLiveInTheCredentialManagerUntilDeregistered) {
  service_.AcceptToken("tok-windows-1");
  service_.ScriptApi("POST", "/v1/offline/devices/register", {ScriptedAnswer(200, "{}")});
  service_.Script("GET", "/api/korvel-cli/updates", {ScriptedAnswer(404, "")});

  const RunResult reg = Windows({"register_token"}, "  tok-windows-1  \n");
  ASSERT_EQ(reg.exitCode, 0) << reg.out << reg.err;
  EXPECT_NE(reg.out.find("Token Registration successful. Token saved"), std::string::npos);
  EXPECT_EQ(ReadFile(SettingsDir() + "/auth.json"), "{}");
  const auto registrations = service_.RequestsTo("POST", "/api/v1/offline/devices/register");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_NE(registrations[0].body.find(R"("name":"korvel-cli:)"), std::string::npos)
      << registrations[0].body;
  // Owner only: Wine shows the private access list as Unix permission bits without the others'.
  EXPECT_EQ(FileMode(SettingsDir()) & 07, 0u);
  EXPECT_EQ(FileMode(SettingsDir() + "/device.json") & 07, 0u);

  // The next run reads the token back from the Credential Manager and sends it.
  ASSERT_EQ(Windows({"update"}).exitCode, 0);
  auto updates = service_.RequestsTo("GET", "/api/korvel-cli/updates");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].Header("Authorization"), "Bearer tok-windows-1");
  EXPECT_FALSE(updates[0].Header("X-APP-DEVICE").empty());
  const RunResult none{0, "", ""};
  EXPECT_EQ(EverythingWritten(none, {SettingsDir(), work_.path()}).find("tok-windows-1"),
            std::string::npos);

  const RunResult gone = Windows({"deregister_token"});
  ASSERT_EQ(gone.exitCode, 0) << gone.out;
  EXPECT_EQ(gone.out,
            "Token successfully removed from this device.\n\n"
            "Consider also removing the token from your profile page within Korvel.\n");
  EXPECT_FALSE(FileExists(SettingsDir() + "/auth.json"));
  EXPECT_TRUE(FileExists(SettingsDir() + "/device.json"));
  ASSERT_EQ(Windows({"update"}).exitCode, 0);
  updates = service_.RequestsTo("GET", "/api/korvel-cli/updates");
  bool hasAuth = true;
  updates.back().Header("Authorization", &hasAuth);
  EXPECT_FALSE(hasAuth);
}

TEST_F(WindowsProgram, ReportsRunAndLandUnderANameWithAnyCharacters) {
  const std::string csv = "\xEF\xBB\xBFid,name\r\n1,\"Pipe, North\"\r\n";
  service_.ScriptApi("POST", "/v1/reports", {ScriptedAnswer(202, R"({"id":"r1"})")});
  service_.ScriptApi(
      "GET", "/v1/reports/r1",
      {ScriptedAnswer(200,
                      R"({"id":"r1","status":"pending","status_date":"2025-06-30T14:05:09Z"})"),
       ScriptedAnswer(200,
                      R"({"id":"r1","status":"ready","status_date":"2025-06-30T14:05:09Z"})")});
  service_.ScriptApi("GET", "/v1/reports/r1/download",
                     {ScriptedAnswer(200, R"({"url":"/files/r1.csv"})")});
  service_.ScriptApi("GET", "/files/r1.csv", {ScriptedAnswer(200, csv, "text/csv")});
  const std::string folder = work_ / "Zürich ✓";
  WriteFile(
      folder + "/reports.json",
      R"({"version":1,"log_file":"runner.log","reports":[{"name":"Assets – Süd","template_id":"TPL",)"
      R"("output_location":"out"}]})");

  const RunResult r =
      Windows({"reports", WindowsPath(folder + "/reports.json")}, "",
              {{"KORVEL_AUTH_TOKEN", "tok-2"}, {"KORVEL_CLI_REQUEST_POLLING", "100ms"}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Relative locations are the working folder's, as on Linux.
  EXPECT_EQ(ReadFile(work_ / "out/Assets – Süd.csv"), csv);
  EXPECT_TRUE(
      std::regex_match(ReadFile(work_ / "runner.log"),
                       std::regex("korvel-report-runner: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                  "1 reports have been successfully processed\n")))
      << ReadFile(work_ / "runner.log");
  EXPECT_EQ(service_.RequestsTo("GET", "/api/v1/reports/r1").size(), 2u);
  EXPECT_EQ(service_.RequestsTo("POST", "/api/v1/reports")[0].Header("Authorization"),
            "Bearer tok-2");
}

// WinHTTP hands every redirect back: the program follows it with the same rules as on Linux,
// so the file store on another origin gets none of the service's headers.
TEST_F(WindowsProgram, ARedirectToAnotherOriginCarriesNoServiceHeaders) {
  FakeService storage;
  storage.Script("GET", "/bucket/r1.csv", {ScriptedAnswer(200, "id\r\n1\r\n", "text/csv")});
  service_.ScriptApi("POST", "/v1/reports", {ScriptedAnswer(202, R"({"id":"r1"})")});
  service_.ScriptApi(
      "GET", "/v1/reports/r1",
      {ScriptedAnswer(200,
                      R"({"id":"r1","status":"ready","status_date":"2025-06-30T14:05:09Z"})")});
  service_.ScriptApi("GET", "/v1/reports/r1/download",
                     {ScriptedAnswer(200, R"({"url":"/v1/files/r1.csv"})")});
  ScriptedAnswer moved(302, "");
  moved.headers = {{"Location", storage.Origin() + "/bucket/r1.csv"}};
  service_.ScriptApi("GET", "/v1/files/r1.csv", {moved});
  WriteFile(
      work_ / "reports.json",
      R"({"version":1,"log_file":"runner.log","reports":[{"name":"Moved","template_id":"TPL",)"
      R"("output_location":"out"}]})");

  const RunResult r = Windows({"reports", "reports.json"}, "",
                              {{"KORVEL_AUTH_TOKEN", "tok-3"},
                               {"KORVEL_DEVICE_ID", "dev-3"},
                               {"KORVEL_CLI_REQUEST_POLLING", "100ms"}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(work_ / "out/Moved.csv"), "id\r\n1\r\n");
  const auto first = service_.RequestsTo("GET", "/api/v1/files/r1.csv");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Header("Authorization"), "Bearer tok-3");
  const auto hops = storage.RequestsTo("GET", "/bucket/r1.csv");
  ASSERT_EQ(hops.size(), 1u);
  for (const char* name : {"Authorization", "X-APP-DEVICE", "X-Korvel-Client-Version"}) {
    bool present = true;
    hops[0].Header(name, &present);
    EXPECT_FALSE(present) << name;
  }
}

TEST_F(WindowsProgram, CacheRunsTheOSGeo4WProgramsWithTheirEnvironment) {
  // An OSGeo4W root whose ogr2ogr and ogrinfo are batch files that record what they were given.
  const std::string root = work_ / "OSGeo4W";
  const std::string record =
      "@echo %~nx0 %*>> \"%~dp0calls.txt\"\r\n"
      "@echo %~nx0 GDAL_DATA=%GDAL_DATA% UID=%MSSQLSPATIAL_UID% PWD=%MSSQLSPATIAL_PWD%>> "
      "\"%~dp0calls.txt\"\r\n";
  // ogr2ogr creates the file it is given (the fifth argument), as GDAL does.
  WriteFile(root + "/bin/ogr2ogr.bat",
            record + "@type nul > %5\r\n@echo 0...10...20...100 - done.\r\n@exit /b 0\r\n");
  WriteFile(root + "/bin/ogrinfo.bat", record + "@exit /b 0\r\n");
  // Settings of an earlier release, whose password is still in the file.
  WriteFile(
      SettingsDir() + "/sql_server.json",
      R"({"server":"localhost","port":1433,"database":"gis","geometry_epsg":7855,"username":"gis_reader",)"
      R"("password":"s3cret pw","encrypt":true,"trust_server_certificate":true,"authentication":"sql",)"
      R"("DefaultTimeout":0})");

  // The output folder is checked before GDAL starts.
  const std::string out = work_ / "out";
  const RunResult missing = Windows({"cache", "-o", WindowsPath(out), "-osgeo", WindowsPath(root)},
                                    "", {{"GDAL_DATA", std::nullopt}});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(ReadFile(LogFile()).find(
                JSONEscaped("output folder \"" + WindowsPath(out) + "\" does not exist")),
            std::string::npos)
      << ReadFile(LogFile());
  EXPECT_FALSE(FileExists(root + "/bin/calls.txt"));

  std::filesystem::create_directories(out);
  const RunResult r = Windows({"cache", "-o", WindowsPath(out), "-osgeo", WindowsPath(root)}, "",
                              {{"GDAL_DATA", std::nullopt}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string calls = ReadFile(root + "/bin/calls.txt");
  // Joined to the root with "/", as every cache path is.
  const std::string gdalData = WindowsPath(root) + "/apps\\gdal\\share\\gdal";
  EXPECT_EQ(calls, "ogr2ogr.bat \"-progress\" \"-overwrite\" \"-gt\" \"1000000\" \"" +
                       WindowsPath(out) +
                       "/korvel_cache.exporting.gpkg\" \"MSSQL:driver=SQL "
                       "Server;server=127.0.0.1;database=gis;trusted_connection=no\"\r\n"
                       "ogr2ogr.bat GDAL_DATA=" +
                       gdalData +
                       " UID=gis_reader PWD=s3cret pw\r\n"
                       "ogrinfo.bat \"" +
                       WindowsPath(out) +
                       "/korvel_cache.exporting.gpkg\" \"-sql\" \"VACUUM\"\r\n"
                       "ogrinfo.bat GDAL_DATA=" +
                       gdalData + " UID=gis_reader PWD=s3cret pw\r\n");
  EXPECT_NE(r.out.find("0...10...20...100 - done."), std::string::npos) << r.out;
  EXPECT_EQ((r.out + r.err + ReadFile(LogFile())).find("s3cret"), std::string::npos);

  // An earlier export in a folder named outside ASCII is replaced once the new export has
  // succeeded. (The stand-ins cannot record that folder's name: cmd.exe writes redirected text in
  // the ANSI code page.)
  const std::string zurich = work_ / "Zürich ✓";
  WriteFile(zurich + "/korvel_cache.gpkg", "earlier export");
  const RunResult again = Windows({"cache", "-o", WindowsPath(zurich), "-osgeo", WindowsPath(root)},
                                  "", {{"GDAL_DATA", std::nullopt}});
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(ReadFile(zurich + "/korvel_cache.gpkg"), "");
  EXPECT_FALSE(FileExists(zurich + "/korvel_cache.exporting.gpkg"));
}

// Every backend is in the Windows program: `version` lists what the Linux program lists.
TEST_F(WindowsProgram, VersionListsTheLinuxProgramsThreeBackends) {
  const RunResult windows = Windows({"version"});
  const RunResult linux = Linux({"version"});
  ASSERT_EQ(windows.exitCode, 0) << windows.out << windows.err;
  EXPECT_NE(windows.out.find("\nBuilt for: windows/amd64\n"), std::string::npos) << windows.out;
  const auto backends = [](const std::string& out) { return out.substr(out.find("Database")); };
  EXPECT_EQ(backends(windows.out), backends(linux.out));
  EXPECT_NE(linux.out.find("sqlserver ("), std::string::npos) << linux.out;
  EXPECT_NE(linux.out.find("postgres ("), std::string::npos) << linux.out;
  EXPECT_NE(linux.out.find("gpkg ("), std::string::npos) << linux.out;
}

// The GeoPackage backend in the Windows program: SQLite and GEOS built from Debian's sources,
// a first and a second pull against the double into a file GDAL's validator accepts.
TEST_F(WindowsProgram, PullsIntoAGeoPackage) {
  const std::string token = "wine-gpkg-token";
  const Dataset dataset({.records = 1500, .seed = 4, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = token, .secondPull = true});
  const std::string mirror = work_ / "mirror.gpkg";
  RunResult r =
      Windows({"sync", "configure", "--database", "gpkg"}, WindowsPath(mirror) + "\n28355\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The first pull's answer is longer than a part: it goes from WinHTTP into a temporary file
  // in %TEMP%, which is gone once the pull ends, and from there into the parts table.
  const std::filesystem::path temporary = work_ / "temp";
  std::filesystem::create_directories(temporary);
  std::map<std::string, std::optional<std::string>> env = {
      {"KORVEL_AUTH_TOKEN", token},
      {"KORVEL_DEVICE_ID", "device-1"},
      {"KORVEL_CLI_PAYLOAD_PART_SIZE", "64KiB"},
      {"TMP", WindowsPath(temporary.string())},
      {"TEMP", WindowsPath(temporary.string())}};
  for (const DatasetPullFacts* facts : {&answers.firstFacts, &answers.secondFacts}) {
    r = Windows({"sync", "pull", "--database", "gpkg"}, "", env);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    if (facts == &answers.firstFacts) {
      ASSERT_GT(answers.firstPull->size(), size_t{64} << 10);
      EXPECT_TRUE(GpkgValue(mirror,
                            "SELECT group_concat(part_text, '') FROM (SELECT part_text FROM "
                            "_korvel_sync_payload_parts ORDER BY part_number)") ==
                  *answers.firstPull);
      env.erase("KORVEL_CLI_PAYLOAD_PART_SIZE");
    }
    EXPECT_EQ(Occurrences(r.out, "repaired with MakeValid"), facts->repairedShapes);
    const auto& want = facts->publishedAfter;
    EXPECT_EQ(GpkgValue(mirror, "SELECT count(*) FROM korvel_assets"), std::to_string(want.assets));
    EXPECT_EQ(GpkgValue(mirror, "SELECT count(*) FROM korvel_components"),
              std::to_string(want.components));
    EXPECT_EQ(GpkgValue(mirror, "SELECT count(*) FROM rtree_korvel_geometry_shape"),
              std::to_string(want.shapes));
  }
  EXPECT_NE(GpkgValue(mirror, "SELECT count(*) FROM layer_styles"), "0");
  EXPECT_EQ(ValidateGeoPackage(mirror), "");
}

}  // namespace
}  // namespace korvel::testing
