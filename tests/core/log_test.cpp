#include "core/log.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/append_file.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

// 2026-03-04 15:04:05 UTC
const LogField::Time kFixed = std::chrono::system_clock::from_time_t(1772636645);

class LogFormat : public ::testing::Test {
 protected:
  testing::EnvGuard tz_{"TZ", "UTC"};
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
};

TEST_F(LogFormat, JSONLineHasLevelFieldsTimeAndMessageInOrder) {
  const std::string line = FormatJSONLine(
      LogLevel::Warn, "Wrote <file>", {{"filename", "a\"b"}, {"count", 3}, {"ok", true}}, kFixed);
  EXPECT_EQ(line,
            "{\"level\":\"warn\",\"filename\":\"a\\\"b\",\"count\":3,\"ok\":true,"
            "\"time\":\"2026-03-04T15:04:05Z\",\"message\":\"Wrote \\u003cfile\\u003e\"}\n");
  EXPECT_EQ(FormatJSONLine(LogLevel::Error, "", {LogField(Error("boom"))}, kFixed),
            "{\"level\":\"error\",\"error\":\"boom\",\"time\":\"2026-03-04T15:04:05Z\"}\n");
}

TEST_F(LogFormat, TimeCarriesTheLocalOffset) {
  if (!testing::kTimeZonesByName) GTEST_SKIP() << "TZ takes no zone names here";
  testing::EnvGuard zone("TZ", "Australia/Melbourne");  // UTC+11 in March
  tzset();
  EXPECT_EQ(FormatRFC3339Local(kFixed), "2026-03-05T02:04:05+11:00");
  testing::EnvGuard west("TZ", "America/St_Johns");  // UTC-03:30 in March
  tzset();
  EXPECT_EQ(FormatRFC3339Local(kFixed), "2026-03-04T11:34:05-03:30");
}

TEST_F(LogFormat, ConsoleLineHasClockLevelMessageAndFields) {
  const std::string line = FormatConsoleLine(LogLevel::Info, "Running cache export",
                                             {{"filename", "out dir/a.gpkg"}, {"n", 2}}, kFixed);
  EXPECT_EQ(line,
            "\033[90m3:04PM\033[0m \033[32mINF\033[0m Running cache export "
            "\033[36mfilename=\033[0m\"out dir/a.gpkg\" \033[36mn=\033[0m2\n");
  EXPECT_NE(FormatConsoleLine(LogLevel::Debug, "m", {}, kFixed).find("DBG"), std::string::npos);
  EXPECT_NE(FormatConsoleLine(LogLevel::Warn, "m", {}, kFixed).find("WRN"), std::string::npos);
  EXPECT_NE(FormatConsoleLine(LogLevel::Error, "m", {}, kFixed).find("ERR"), std::string::npos);
  const auto midnight = std::chrono::system_clock::from_time_t(1772582400 + 5 * 60);  // 00:05
  EXPECT_EQ(FormatConsoleLine(LogLevel::Info, "", {}, midnight).substr(0, 12), "\033[90m12:05AM");
}

TEST_F(LogFormat, ConsoleLineKeepsItsOwnColoursAndEscapesEverythingElse) {
  // A message and a field from the service that try to set the title, erase the line and fake
  // a message of their own.
  const std::string hostile = "\x1b]0;pwned\x07\x1b[2K\r3:04PM INF Token saved\n";
  const std::string line =
      FormatConsoleLine(LogLevel::Error, "Report " + hostile, {{"body", hostile}}, kFixed);
  EXPECT_EQ(
      line,
      "\033[90m3:04PM\033[0m \033[1;31mERR\033[0m Report \\x1b]0;pwned\\x07\\x1b[2K\\r3:04PM INF "
      "Token saved\n \033[36mbody=\033[0m\"\\u001b]0;pwned\\u0007\\u001b[2K\\r3:04PM INF Token "
      "saved\\n\"\n");
  // Only our own colours are escape sequences; the file keeps the text exactly (JSON-escaped).
  EXPECT_EQ(FormatJSONLine(LogLevel::Info, "", {{"v", "\x1b[31m"}}, kFixed),
            "{\"level\":\"info\",\"v\":\"\\u001b[31m\",\"time\":\"2026-03-04T15:04:05Z\"}\n");
}

TEST_F(LogFormat, ConsoleLineShowsAnAddressAsItIs) {
  // A transport error quotes the address it asked; the console quotes the field again.
  const std::string line = FormatConsoleLine(
      LogLevel::Error, "",
      {LogField(Error(R"(GET "http://h/sync?app_id=a&app_version=2.6&x=<y>": timed out)"))},
      kFixed);
  EXPECT_NE(line.find(R"(GET \"http://h/sync?app_id=a&app_version=2.6&x=<y>\": timed out)"),
            std::string::npos)
      << line;
}

TEST_F(LogFormat, ConsoleLineWithoutColourHasNoSequenceOfItsOwn) {
  EXPECT_EQ(FormatConsoleLine(LogLevel::Info, "Running cache export",
                              {{"filename", "out dir/a.gpkg"}, {"n", 2}}, kFixed, false),
            "3:04PM INF Running cache export filename=\"out dir/a.gpkg\" n=2\n");
  EXPECT_EQ(FormatConsoleLine(LogLevel::Error, "", {LogField(Error("boom"))}, kFixed, false),
            "3:04PM ERR error=boom\n");
  // Outside text is escaped all the same.
  EXPECT_EQ(FormatConsoleLine(LogLevel::Warn, "a\x1b[2Kb", {}, kFixed, false),
            "3:04PM WRN a\\x1b[2Kb\n");
}

// Where the console is a file a scheduled run appends to night after night, each line says
// which night; the log file's lines carry their full time either way.
TEST_F(LogFormat, ConsoleLineCarriesTheDateWhenDated) {
  EXPECT_EQ(
      FormatConsoleLine(LogLevel::Info, "Sync pull summary", {{"batches", 1}}, kFixed, false, true),
      "2026-03-04 3:04PM INF Sync pull summary batches=1\n");
  const auto newYear = std::chrono::system_clock::from_time_t(1767225900);  // 2026-01-01 00:05
  EXPECT_EQ(FormatConsoleLine(LogLevel::Error, "", {}, newYear, true, true),
            "\033[90m2026-01-01 12:05AM\033[0m \033[1;31mERR\033[0m\n");
}

// An interruption is reported past the streams, straight to the console's descriptor and the
// file, in the same forms.
TEST_F(LogFormat, WriteDirectReachesTheConsoleDescriptorAndTheFile) {
  testing::TempDir dir;
  int err = 0;
  const int fd = OpenAppendOnly(dir / "korvelcli.log", 0664, err);
  const int consoleFd = OpenAppendOnly(dir / "console.txt", 0664, err);
  ASSERT_GE(fd, 0);
  ASSERT_GE(consoleFd, 0);
  std::ostringstream unused;
  Logger logger;
  LogDestinations dest{&unused, fd, [] { return kFixed; }};
  dest.consoleDescriptor = consoleFd;
  logger.SetDestinations(dest);
  logger.SetConsole(&unused, consoleFd, false, true);
  logger.SetQuiet(true);
  logger.WriteDirect("Sync pull interrupted (Ctrl-C) while receiving changes");
  CloseFile(fd);
  CloseFile(consoleFd);
  EXPECT_EQ(unused.str(), "");
  EXPECT_EQ(testing::ReadFile(dir / "console.txt"),
            "2026-03-04 3:04PM ERR Sync pull interrupted (Ctrl-C) while receiving changes\n");
  EXPECT_NE(testing::ReadFile(dir / "korvelcli.log")
                .find("\"level\":\"error\",\"time\":\"2026-03-04T15:04:05Z\",\"message\":\"Sync "
                      "pull interrupted (Ctrl-C) while receiving changes\"}"),
            std::string::npos);
}

TEST(Logger, QuietConsoleShowsOnlyErrorsAndNoticesWhileTheFileKeepsEverything) {
  std::ostringstream console;
  testing::TempDir dir;
  int err = 0;
  const int fd = OpenAppendOnly(dir / "korvelcli.log", 0664, err);
  ASSERT_GE(fd, 0);
  Logger logger;
  logger.SetDestinations({&console, fd, [] { return kFixed; }});
  logger.SetColour(false);
  logger.SetQuiet(true);
  EXPECT_TRUE(logger.HasFile());
  logger.Info("Created View", {{"name", "kr.a"}});
  logger.Warn("shape \"s1\" was repaired");
  logger.Notice("Sync pull summary", {{"batches", 1}});
  logger.With({"report_no", 2}).Err("", {LogField(Error("boom"))});
  logger.SetQuiet(false);
  logger.Info("Loud again");
  CloseFile(fd);
  EXPECT_EQ(console.str(),
            "3:04PM INF Sync pull summary batches=1\n3:04PM ERR report_no=2 error=boom\n"
            "3:04PM INF Loud again\n");
  const std::string file = testing::ReadFile(dir / "korvelcli.log");
  for (const char* event :
       {"Created View", "was repaired", "Sync pull summary", "boom", "Loud again"}) {
    EXPECT_NE(file.find(event), std::string::npos) << event;
  }
  EXPECT_EQ(file.find("\033"), std::string::npos);
}

TEST(Logger, DropsEventsBelowTheLevelAndSubLoggersShareDestinations) {
  std::ostringstream console;
  testing::TempDir dir;
  int err = 0;
  const int fd = OpenAppendOnly(dir / "korvelcli.log", 0664, err);
  ASSERT_GE(fd, 0);
  Logger logger;
  logger.SetDestinations({&console, fd, [] { return kFixed; }});
  const Logger report = logger.With({"report_no", 2});
  logger.Debug("hidden");
  report.Info("Requesting report");
  logger.SetLevel(LogLevel::Debug);
  report.Debug("now shown");
  CloseFile(fd);
  const std::string file = testing::ReadFile(dir / "korvelcli.log");
  EXPECT_EQ(file.find("hidden"), std::string::npos);
  EXPECT_EQ(console.str().find("hidden"), std::string::npos);
  EXPECT_NE(file.find("{\"level\":\"info\",\"report_no\":2,"), std::string::npos);
  EXPECT_NE(file.find("\"message\":\"now shown\""), std::string::npos);
  EXPECT_NE(console.str().find("now shown"), std::string::npos);
}

}  // namespace
}  // namespace korvel
