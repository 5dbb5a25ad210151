// `korvel-cli reports` as a user runs it, against the service double.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/cli_fixture.hpp"

namespace korvel::testing {
namespace {

std::string StatusAnswer(const std::string& status) {
  return R"({"id":"r","name":"n","status":")" + status +
         R"(","status_date":"2025-06-30T14:05:09Z"})";
}

class Reports : public CliTest {
 protected:
  // A report the service will answer for: its status answers in order, then its CSV.
  void ScriptReport(const std::string& id, std::vector<ScriptedAnswer> statuses,
                    const std::string& csv = "a,b\n1,2\n") {
    service_.ScriptApi("GET", "/v1/reports/" + id, std::move(statuses));
    service_.ScriptApi(
        "GET", "/v1/reports/" + id + "/download",
        {ScriptedAnswer(200, R"({"filename":"ignored.csv","url":"/files/)" + id + R"(.csv"})")});
    service_.ScriptApi("GET", "/files/" + id + ".csv", {ScriptedAnswer(200, csv, "text/csv")});
  }
  void ScriptRequests(std::vector<ScriptedAnswer> answers) {
    service_.ScriptApi("POST", "/v1/reports", std::move(answers));
  }
  static ScriptedAnswer Created(const std::string& id) {
    return ScriptedAnswer(202, R"({"id":")" + id + R"("})");
  }

  std::string Out(const std::string& name) const { return work_.path() + "/out/" + name; }
  std::string Config(const std::string& reports, const std::string& logFile = "runner.log") {
    const std::string path = work_ / "reports.json";
    WriteFile(path, R"({"version":1,"log_file":")" + logFile + R"(","reports":[)" + reports + "]}");
    return path;
  }
  static std::string Report(const std::string& name, const std::string& extra = "") {
    return R"({"name":")" + name + R"(","template_id":"TPL","output_location":"out")" + extra + "}";
  }
  RunResult RunReports(const std::string& configPath,
                       std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("KORVEL_AUTH_TOKEN", "tok-1");
    env.emplace("KORVEL_DEVICE_ID", "dev-1");
    return Cli({"reports", configPath}, "", std::move(env));
  }
  std::string RunnerLog() const { return ReadFile(work_ / "runner.log"); }
};

TEST_F(Reports, ReadyAtOnceIsRequestedAndSavedExactly) {
  const std::string csv = "\xEF\xBB\xBFid,name\r\n1,\"Pipe, North\"\r\n2,caf\xE9\r\n";
  ScriptRequests({Created("r1")});
  ScriptReport("r1", {ScriptedAnswer(200, StatusAnswer("ready"))}, csv);
  const std::string config =
      Config(Report("Asset Export", R"(,"config":{"b":1.0,"a":"x","n":null})"));
  // Wait settings are read only when a report is not ready at once.
  const RunResult r = RunReports(config, {{"KORVEL_CLI_WAIT", "bogus"}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  const auto posts = service_.RequestsTo("POST", "/api/v1/reports");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body,
            R"({"template_id":"TPL","name":"Asset Export","config":{"a":"x","b":1,"n":null}})");
  EXPECT_EQ(posts[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(posts[0].Header("X-APP-DEVICE"), "dev-1");
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].Header("X-Korvel-Client-Version"), "cli@1.0.8");

  EXPECT_EQ(ReadFile(Out("Asset Export.csv")), csv);
  EXPECT_EQ(FileMode(Out("Asset Export.csv")), 0644u);
  EXPECT_NE(r.out.find("Downloading report"), std::string::npos);
  EXPECT_NE(r.out.find("Report downloaded"), std::string::npos);
  EXPECT_TRUE(std::regex_match(
      RunnerLog(), std::regex("korvel-report-runner: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                              "1 reports have been successfully processed\n")))
      << RunnerLog();
  EXPECT_NE(r.err.find("info: smart config values are being updated\n"), std::string::npos);
}

TEST_F(Reports, PendingReportsArePolledUntilReady) {
  ScriptRequests({Created("r1")});
  ScriptReport("r1", {ScriptedAnswer(200, StatusAnswer("pending")),
                      ScriptedAnswer(200, StatusAnswer("queued")), ScriptedAnswer(503, "busy"),
                      ScriptedAnswer(200, StatusAnswer("ready"))});
  const RunResult r =
      RunReports(Config(Report("Daily", R"(,"timestamp_output":true)")),
                 {{"KORVEL_CLI_WAIT", "5s"}, {"KORVEL_CLI_REQUEST_POLLING", "100ms"}});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(service_.RequestsTo("GET", "/api/v1/reports/r1").size(), 4u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(work_ / "out"))
    files.push_back(entry.path().filename());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("Daily - \\d{4}-\\d\\d-\\d\\d \\d{4}\\.csv")))
      << files[0];
}

TEST_F(Reports, OneFailedReportDoesNotStopTheOthers) {
  ScriptRequests({Created("r1"), Created("r2"), Created("r3"), ScriptedAnswer(201, R"({"id":"x"})"),
                  Created("r5"), Created("r6")});
  ScriptReport("r1", {ScriptedAnswer(503, "down")});
  ScriptReport("r2", {ScriptedAnswer(404, "gone")});
  ScriptReport("r3", {ScriptedAnswer(200, StatusAnswer("error"))});
  ScriptReport("r5", {ScriptedAnswer(200, StatusAnswer("ready"))});
  ScriptReport("r6", {ScriptedAnswer(200, StatusAnswer("pending"))});
  const std::string config =
      Config(Report("One", R"(,"max_status_retries":2)") + "," + Report("Two") + "," +
             Report("Three") + "," + Report("Four") + "," + Report("Five") + "," +
             Report("Six", R"(,"polling_time":100000000)"));
  const RunResult r =
      RunReports(config, {{"KORVEL_CLI_WAIT", "400ms"}, {"KORVEL_CLI_REQUEST_POLLING", "100ms"}});
  EXPECT_EQ(r.exitCode, 1);

  // The server errors count up to the limit; the check that would pass it sends nothing.
  EXPECT_EQ(service_.RequestsTo("GET", "/api/v1/reports/r1").size(), 2u);
  EXPECT_EQ(ReadFile(Out("Five.csv")), "a,b\n1,2\n");
  const std::vector<std::string> failures = {
      "error fetching report status: reached retry limit of 2",
      "error checking report status invalid status code returned from status check. got 404",
      "error checking report status failed report",
      "error creating report: 201 Created",
      "error fetching report status: max wait time hit",
  };
  const std::string runnerLog = RunnerLog();
  const std::string log = ReadFile(LogFile());
  size_t last = 0;
  for (const std::string& failure : failures) {
    const size_t at = runnerLog.find(failure);
    EXPECT_NE(at, std::string::npos) << failure << "\n" << runnerLog;
    EXPECT_GT(at, last);  // in report order
    last = at;
    EXPECT_NE(log.find("{\"level\":\"error\",\"error\":\"" + failure + "\""), std::string::npos)
        << failure;
  }
  EXPECT_EQ(runnerLog.find("successfully processed"), std::string::npos);
  EXPECT_NE(log.find("\"error\":\"one or more reports encountered an error\""), std::string::npos);
  EXPECT_NE(log.find("\"report_no\":\"r3\""),
            std::string::npos);  // "Report Failed" names its report
  EXPECT_NE(log.find("\"message\":\"Report Failed\""), std::string::npos);
}

TEST_F(Reports, UnusableWaitSettingsStopTheRun) {
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string error;
  };
  const Case cases[] = {
      {{{"KORVEL_CLI_WAIT", "abc"}}, "failed to parse max wait time of abc"},
      {{{"KORVEL_CLI_REQUEST_POLLING", "0s"}},
       "request polling time must be greater than zero, got 0s"},
      {{{"KORVEL_CLI_REQUEST_POLLING", "-1m"}},
       "request polling time must be greater than zero, got -1m"},
      {{{"KORVEL_CLI_REQUEST_POLLING", "soon"}}, "failed to parse request polling time of soon"},
  };
  for (const auto& c : cases) {
    FakeService service;
    service_.ScriptApi("POST", "/v1/reports", {Created("r1"), Created("r2")});
    ScriptReport("r1", {ScriptedAnswer(200, StatusAnswer("pending"))});
    ScriptReport("r2", {ScriptedAnswer(200, StatusAnswer("ready"))});
    std::filesystem::remove(LogFile());
    const RunResult r = RunReports(Config(Report("One") + "," + Report("Two")), c.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"" + c.error + "\""), std::string::npos)
        << ReadFile(LogFile());
    EXPECT_FALSE(FileExists(Out("Two.csv")));  // the run stopped
  }
}

TEST_F(Reports, BadConfigurationFilesStopBeforeAnyRequest) {
  struct Case {
    std::string content;  // empty: no file at all
    std::string error;
  };
  const std::string path = work_ / "cfg.json";
  const Case cases[] = {
      {"", "error reading config: specified config file (\"" + path + "\") not found"},
      {"{ not json",
       "error reading config: could not parse the specified config file: invalid JSON"},
      {R"({"log_file":"x.log","reports":[{"polling_time":"30s"}]})",
       "error reading config: could not parse the specified config file: field "
       "\"reports[0].polling_time\" must be an integer, found string"},
      {R"({"reports":[{}]})",
       "error reading config: specified config is invalid: log_file is required"},
      {R"({"log_file":"x.log","reports":[]})",
       "error reading config: specified config is invalid: reports is required"},
      {R"({"log_file":"x.log"})",
       "error reading config: specified config is invalid: reports is required"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    if (!c.content.empty()) WriteFile(path, c.content);
    std::filesystem::remove(LogFile());
    const RunResult r = RunReports(path);
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"" + JSONEscaped(c.error)), std::string::npos)
        << ReadFile(LogFile());
  }
  EXPECT_TRUE(service_.Requests().empty());
  const RunResult none = Cli({"reports"});
  EXPECT_NE(ReadFile(LogFile()).find(
                "\"error\":\"reports command requires config path to be specified\""),
            std::string::npos);
}

TEST_F(Reports, LogFileThatCannotBeOpenedStopsTheRun) {
  ScriptRequests({Created("r1")});
  const RunResult r = RunReports(Config(Report("One"), "missing-dir/runner.log"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"error opening log file: open "
                                     "missing-dir/runner.log: no such file or directory\""),
            std::string::npos)
      << ReadFile(LogFile());
  EXPECT_TRUE(service_.RequestsTo("POST", "/api/v1/reports").empty());
}

TEST_F(Reports, FolderOrFileTheSystemRefusesFailsOnlyThatReport) {
  ScriptRequests({Created("r1"), Created("r2"), Created("r3")});
  for (const char* id : {"r1", "r2", "r3"})
    ScriptReport(id, {ScriptedAnswer(200, StatusAnswer("ready"))});
  WriteFile(work_ / "blocker", "a file where a folder should be");
  const std::string tooLong(300, 'n');
  const RunResult r =
      RunReports(Config(R"({"name":"One","template_id":"T","output_location":"blocker/out"},)" +
                        Report(tooLong) + "," + Report("Three")));
  EXPECT_EQ(r.exitCode, 1);
  const std::string runnerLog = RunnerLog();
  EXPECT_NE(
      runnerLog.find("error ensuring output directory exists: mkdir blocker: not a directory"),
      std::string::npos)
      << runnerLog;
  EXPECT_NE(runnerLog.find("error writing CSV file to output location: "), std::string::npos)
      << runnerLog;
  EXPECT_EQ(ReadFile(Out("Three.csv")), "a,b\n1,2\n");
}

TEST_F(Reports, NamesAreKeptUnderTheFolderAndCheckedBeforeAnythingIsCreated) {
  ScriptRequests({Created("r1"), Created("r2"), Created("r3"), Created("r4")});
  for (const char* id : {"r1", "r2", "r3", "r4"})
    ScriptReport(id, {ScriptedAnswer(200, StatusAnswer("ready"))});
  // The longest names that fit once ".csv" is added: 241 and 251 characters.
  const std::string longName(241, 'n'), longestName(251, 'm');
  // A name that is itself an absolute path, pointing at a file outside the folder.
  const std::string absolute = work_.path() + "/escaped";
  const RunResult r = RunReports(
      Config(Report(longName) + "," + Report(longestName) + "," + Report(absolute) + "," +
             R"({"name":"Nul","template_id":"T","output_location":"stray\u0000side"})"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(Out(longName + ".csv")), "a,b\n1,2\n");
  EXPECT_EQ(ReadFile(Out(longestName + ".csv")), "a,b\n1,2\n");
  EXPECT_FALSE(FileExists(absolute + ".csv"));  // never outside the folder
  const std::string runnerLog = RunnerLog();
  EXPECT_NE(runnerLog.find("error writing CSV file to output location: open out" + absolute +
                           ".csv: no such file or directory"),
            std::string::npos)
      << runnerLog;
  EXPECT_NE(
      runnerLog.find(
          "error ensuring output directory exists: mkdir \"stray\\x00side\": invalid argument"),
      std::string::npos)
      << runnerLog;
  EXPECT_FALSE(FileExists(work_ / "stray"));  // no folder cut short at the NUL
  // Only the two reports and the runner's files: no temporary file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_ / "out"), {}), 2);
}

TEST_F(Reports, AFailedDownloadShowsTheStorageAnswerSafely) {
  ScriptRequests({Created("r1")});
  service_.ScriptApi("GET", "/v1/reports/r1", {ScriptedAnswer(200, StatusAnswer("ready"))});
  service_.ScriptApi("GET", "/v1/reports/r1/download",
                     {ScriptedAnswer(200, R"({"url":"/files/r1.csv"})")});
  service_.ScriptApi(
      "GET", "/files/r1.csv",
      {ScriptedAnswer(403,
                      "denied for Bearer tok-1-secret\x1b]0;owned\x07" + std::string(1u << 20, '.'),
                      "text/plain")});
  const RunResult r = RunReports(Config(Report("One")), {{"KORVEL_AUTH_TOKEN", "tok-1-secret"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("\x1b]0;"), std::string::npos);
  EXPECT_NE(r.out.find("denied for Bearer [REDACTED]\\x1b]0;owned\\x07"), std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_EQ((r.out + ReadFile(LogFile()) + RunnerLog()).find("tok-1-secret"), std::string::npos);
  EXPECT_LT(ReadFile(LogFile()).size(), 32u << 10);
}

TEST_F(Reports, SmartValuesUseTheServicesFinancialYear) {
  service_.ScriptApi("GET", "/v1/finance/eoy",
                     {ScriptedAnswer(200, R"({"current_finance_year":2030})")});
  ScriptRequests({Created("r1")});
  ScriptReport("r1", {ScriptedAnswer(200, StatusAnswer("ready"))});
  const RunResult r = RunReports(
      Config(Report(
          "Fin",
          R"(,"config":{"to":"${end-of-financial-year}","from":"${start-of-financial-year}","keep":"${END-OF-DAY}","list":["${end-of-day}"]})")),
      {{"TZ", "Australia/Brisbane"}});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(
      service_.RequestsTo("POST", "/api/v1/reports")[0].body,
      R"({"template_id":"TPL","name":"Fin","config":{"from":"2029-07-01T00:00:00+10:00","keep":"${END-OF-DAY}",)"
      R"("list":["${end-of-day}"],"to":"2030-06-30T23:59:59+10:00"}})");
  EXPECT_NE(r.err.find("info: report 1 config key \"to\" has smart value "
                       "\"${end-of-financial-year}\" which resolves to "
                       "\"2030-06-30T23:59:59+10:00\"\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("warning:"), std::string::npos);
  EXPECT_EQ(service_.RequestsTo("GET", "/api/v1/finance/eoy")[0].Header("Authorization"),
            "Bearer tok-1");
}

TEST_F(Reports, FinancialYearCallFailingFallsBackToTheLocalRule) {
  service_.ScriptApi("GET", "/v1/finance/eoy", {ScriptedAnswer(500, "no")});
  ScriptRequests({Created("r1")});
  ScriptReport("r1", {ScriptedAnswer(200, StatusAnswer("ready"))});
  const RunResult r =
      RunReports(Config(Report("Fin", R"(,"config":{"to":"${end-of-financial-year}"})")));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.err.find("warning: using manual eoy value based on current date - error fetching "
                       "current financial "
                       "year: 500 Internal Server Error\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Reports, ExampleFlagOnlyBeforeThePath) {
  const RunResult example = Cli({"reports", "-example", "ignored.json"});
  EXPECT_EQ(example.exitCode, 0);
  EXPECT_EQ(ReadFile(work_ / "example.config").size(), 658u);
  EXPECT_EQ(FileMode(work_ / "example.config"), 0664u);
  EXPECT_NE(example.out.find("Wrote example.config report runner config"), std::string::npos);

  std::filesystem::remove(work_ / "example.config");
  const RunResult late = Cli({"reports", "missing.json", "-example"});
  EXPECT_EQ(late.exitCode, 1);
  EXPECT_FALSE(FileExists(work_ / "example.config"));
  EXPECT_NE(ReadFile(LogFile()).find("specified config file (\\\"missing.json\\\") not found"),
            std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
