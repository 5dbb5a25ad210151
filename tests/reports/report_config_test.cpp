#include "reports/report_config.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "reports/report_job.hpp"
#include "support/test_support.hpp"

namespace korvel::reports {
namespace {

using testing::EnvGuard;

// Noon on the given local day, in the zone named by TZ.
std::chrono::system_clock::time_point LocalNoon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class SmartValues : public ::testing::Test {
 protected:
  // False for a zone name where TZ takes none: the test is skipped there.
  bool Zone(const char* tz) {
    if (!testing::kTimeZonesByName && std::string_view(tz).find('/') != std::string_view::npos)
      return false;
    zone_.emplace("TZ", tz);
    tzset();
    return true;
  }
  void TearDown() override {
    zone_.reset();
    tzset();
  }
  std::optional<EnvGuard> zone_;
};

TEST_F(SmartValues, CalendarPeriodsInAFixedZone) {
  if (!Zone("Australia/Brisbane"))
    GTEST_SKIP() << "TZ takes no zone names here";  // +10:00 all year
  struct Case {
    int y, m, d;
    const char* smart;
    const char* want;
  };
  const Case cases[] = {
      {2025, 5, 15, "${start-of-day}", "2025-05-15T00:00:00+10:00"},
      {2025, 5, 15, "${end-of-day}", "2025-05-15T23:59:59+10:00"},
      {2025, 5, 15, "${start-of-calendar-quarter}", "2025-04-01T00:00:00+10:00"},
      {2025, 5, 15, "${end-of-calendar-quarter}", "2025-06-30T23:59:59+10:00"},
      {2025, 5, 15, "${start-of-calendar-half}", "2025-01-01T00:00:00+10:00"},
      {2025, 5, 15, "${end-of-calendar-half}", "2025-06-30T23:59:59+10:00"},
      {2025, 3, 31, "${end-of-calendar-quarter}", "2025-03-31T23:59:59+10:00"},
      {2025, 10, 1, "${start-of-calendar-quarter}", "2025-10-01T00:00:00+10:00"},
      {2025, 12, 31, "${end-of-calendar-quarter}", "2025-12-31T23:59:59+10:00"},
      {2025, 7, 1, "${start-of-calendar-half}", "2025-07-01T00:00:00+10:00"},
      {2025, 7, 1, "${end-of-calendar-half}", "2025-12-31T23:59:59+10:00"},
      {2025, 1, 31, "${end-of-calendar-month}", "2025-01-31T23:59:59+10:00"},
      {2024, 2, 29, "${end-of-calendar-month}", "2024-02-29T23:59:59+10:00"},
      {2024, 2, 29, "${start-of-calendar-month}", "2024-02-01T00:00:00+10:00"},
      {2025, 2, 10, "${end-of-calendar-month}", "2025-02-28T23:59:59+10:00"},
      {2025, 8, 8, "${start-of-calendar-year}", "2025-01-01T00:00:00+10:00"},
      {2025, 8, 8, "${end-of-calendar-year}", "2025-12-31T23:59:59+10:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveSmartValue(c.smart, LocalNoon(c.y, c.m, c.d), [] { return 0; }), c.want)
        << c.smart << " on " << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST_F(SmartValues, OffsetIsTheOneInForceOnThatDate) {
  if (!Zone("Australia/Sydney"))
    GTEST_SKIP() << "TZ takes no zone names here";  // +11:00 in summer, +10:00 in winter
  const auto may = LocalNoon(2025, 5, 15);
  EXPECT_EQ(ResolveSmartValue("${start-of-calendar-year}", may, [] { return 0; }),
            "2025-01-01T00:00:00+11:00");
  EXPECT_EQ(ResolveSmartValue("${end-of-calendar-half}", may, [] { return 0; }),
            "2025-06-30T23:59:59+10:00");
  Zone("UTC");
  EXPECT_EQ(ResolveSmartValue("${end-of-day}", LocalNoon(2025, 5, 15), [] { return 0; }),
            "2025-05-15T23:59:59Z");
}

TEST_F(SmartValues, FinancialYearFromTheGivenEndYear) {
  if (!Zone("Australia/Brisbane")) GTEST_SKIP() << "TZ takes no zone names here";
  const auto now = LocalNoon(2025, 5, 15);
  EXPECT_EQ(ResolveSmartValue("${start-of-financial-year}", now, [] { return 2030; }),
            "2029-07-01T00:00:00+10:00");
  EXPECT_EQ(ResolveSmartValue("${end-of-financial-year}", now, [] { return 2030; }),
            "2030-06-30T23:59:59+10:00");
}

TEST_F(SmartValues, ManualFinancialYearTurnsOnTheFirstOfJuly) {
  if (!Zone("Australia/Brisbane")) GTEST_SKIP() << "TZ takes no zone names here";
  ReportRunner_Config config;
  config.now = [] { return LocalNoon(2025, 7, 1); };
  EXPECT_EQ(config.manualEOY(), 2026);
  config.now = [] { return LocalNoon(2025, 6, 30); };
  EXPECT_EQ(config.manualEOY(), 2025);
  config.now = [] { return LocalNoon(2025, 1, 1); };
  EXPECT_EQ(config.manualEOY(), 2025);
}

TEST_F(SmartValues, OnlyExactTextsAreSmart) {
  Zone("UTC");
  for (const char* text :
       {"${END-OF-DAY}", " ${end-of-day}", "${end-of-day} ", "${end-of-week}", "end-of-day"}) {
    EXPECT_EQ(ResolveSmartValue(text, LocalNoon(2025, 5, 15), [] { return 0; }), std::nullopt)
        << text;
  }
}

TEST(ReportConfig, DecodesTheExampleShape) {
  auto config = DecodeReportRunnerConfig(R"({
    "version": 1, "log_file": "logs.log", "Extra": true,
    "reports": [{"name": "A", "template_id": "T", "config": {"b": 1.0, "a": [1, "${end-of-day}"], "c": {"z": 1, "y": null}},
                 "output_location": "out", "max_status_retries": 3, "polling_time": 30000000000,
                 "timestamp_output": true},
                {"name": "B", "template_id": "T2", "output_location": "out"}]})");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Version, 1);
  EXPECT_EQ(config->LogFile, "logs.log");
  ASSERT_EQ(config->Reports.size(), 2u);
  const ReportToRun& a = config->Reports[0];
  EXPECT_EQ(a.MaxStatusRetries, 3);
  EXPECT_EQ(a.PollingTime, std::chrono::seconds(30));
  EXPECT_TRUE(a.TimestampOutput);
  // Keys sorted at every level, 1.0 sent as 1, nested smart texts left alone.
  EXPECT_EQ(
      a.RequestBody(),
      R"({"template_id":"T","name":"A","config":{"a":[1,"${end-of-day}"],"b":1,"c":{"y":null,"z":1}}})");
  EXPECT_EQ(config->Reports[1].RequestBody(), R"({"template_id":"T2","name":"B","config":null})");
  EXPECT_FALSE(config->Reports[1].MaxStatusRetries);
}

TEST(ReportConfig, ParameterNumbersAreDoublesAndStringsDecoded) {
  auto config = DecodeReportRunnerConfig(
      R"({"log_file":"l","unknown":1e400,"reports":[{"name":"A","template_id":"T","output_location":"o",)"
      R"("config":{"big":123456789012345678901,"tiny":1e-400,"text":"\ud800"}}]})");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Reports[0].RequestBody(),
            "{\"template_id\":\"T\",\"name\":\"A\",\"config\":{\"big\":123456789012345680000,"
            "\"text\":\"\xEF\xBF\xBD\",\"tiny\":0}}");
  auto huge = DecodeReportRunnerConfig(R"({"reports":[{"config":{"n":1e400}}]})");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(),
            "field \"reports[0].config\": number 1e400 is out of the range of a double");
}

TEST(ReportConfig, WrongTypesMakeTheFileUnreadable) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {R"({"log_file": 5})", "field \"log_file\" must be a string, found number"},
      {R"({"version": 1.5})", "field \"version\" must be an integer, found number"},
      {R"({"reports": {}})", "field \"reports\" must be an array, found object"},
      {R"({"reports": [1]})", "field \"reports[0]\" must be an object, found number"},
      {R"({"reports": [{"polling_time": "30s"}]})",
       "field \"reports[0].polling_time\" must be an integer, found string"},
      {R"({"reports": [{"config": []}]})",
       "field \"reports[0].config\" must be an object, found array"},
      {R"({"reports": [{"timestamp_output": "yes"}]})",
       "field \"reports[0].timestamp_output\" must be a boolean, found string"},
      {R"([])", "expected a JSON object, found array"},
  };
  for (const auto& c : cases) {
    auto config = DecodeReportRunnerConfig(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message(), c.want);
  }
  EXPECT_FALSE(DecodeReportRunnerConfig("not json"));
}

TEST(ReportConfig, ChecksInOrder) {
  ReportRunner_Config config;
  EXPECT_EQ(config.Validate().error().message(), "log_file is required");
  config.LogFile = "x.log";
  EXPECT_EQ(config.Validate().error().message(), "reports is required");
  config.Reports.emplace_back();
  EXPECT_TRUE(config.Validate());

  auto report = [](std::string t, std::string n, std::string o, std::optional<int64_t> retries = {},
                   std::optional<Duration> polling = {}) {
    ReportToRun r;
    r.TemplateID = std::move(t);
    r.Name = std::move(n);
    r.OutputLocation = std::move(o);
    r.MaxStatusRetries = retries;
    r.PollingTime = polling;
    return r;
  };
  struct Case {
    ReportToRun report;
    const char* want;
  };
  const Case cases[] = {
      {report("", "n", "o"), "report template_id is required for all reports"},
      {report("t", "", "o"), "report name is required for all reports"},
      {report("t", "n", ""), "report output_location is required for all reports"},
      {report("t", "n", "o", 0), "report max_status_retries must be greater than 0 when specified"},
      {report("t", "n", "o", -2),
       "report max_status_retries must be greater than 0 when specified"},
      {report("t", "n", "o", std::nullopt, Duration(0)),
       "report polling_time must be greater than 0 when specified, got 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.report.Validate().error().message(), c.want);
  EXPECT_TRUE(report("t", "n", "o", 1).Validate());
}

TEST(WaitSettings, FromTheEnvironmentWithDefaults) {
  {
    EnvGuard wait("KORVEL_CLI_WAIT", std::nullopt);
    EnvGuard polling("KORVEL_CLI_REQUEST_POLLING", "");
    EXPECT_EQ(GetMaxWaitTime().value(), std::chrono::minutes(10));
    EXPECT_EQ(DefaultPollingTime().value(), std::chrono::minutes(1));
  }
  EnvGuard wait("KORVEL_CLI_WAIT", "abc");
  EnvGuard polling("KORVEL_CLI_REQUEST_POLLING", "0s");
  auto w = GetMaxWaitTime();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "failed to parse max wait time of abc");
  EXPECT_TRUE(w.error().Is(errWaitSetting()));
  auto p = DefaultPollingTime();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "request polling time must be greater than zero, got 0s");
  EnvGuard bad("KORVEL_CLI_REQUEST_POLLING", "soon");
  EXPECT_EQ(DefaultPollingTime().error().message(), "failed to parse request polling time of soon");
}

}  // namespace
}  // namespace korvel::reports
