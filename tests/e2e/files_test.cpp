// The program against hostile or careless things in its files' places: a FIFO or a device
// where a file should be, a settings folder others may use. Each run ends at once with a clear
// error (or goes on without the log file) and loses nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/cli_fixture.hpp"

namespace korvel::testing {
namespace {

constexpr std::chrono::seconds kHangGuard{20};

class Files : public CliTest {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = input;
    options.timeout = kHangGuard;
    options.env = {{"HOME", home_.path()},
                   {"KORVEL_API_BASE_URL", service_.BaseURL()},
                   {"KORVEL_AUTH_TOKEN", std::nullopt},
                   {"KORVEL_DEVICE_ID", std::nullopt},
                   {"KORVEL_CLI_LOG", std::nullopt},
                   {"TZ", "UTC"}};
    return RunProgram(KORVEL_CLI_PATH, args, options);
  }
};

TEST_F(Files, AFIFOInTheLogFilesPlaceIsNotWaitedForNorWrittenTo) {
  service_.Script("GET", "/api/korvel-cli/updates", {{404, ""}});
  ASSERT_EQ(::mkfifo(LogFile().c_str(), 0664), 0);
  // A reader on the other end: opening it for writing would succeed, so only the file check
  // keeps the log out of it.
  const int reader = ::open(LogFile().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const RunResult r = Run({"update"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(
      r.out,
      "Error opening logging file open korvelcli.log: not a regular file\nNo updates found.\n");
  char buf[16];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing came through
  ::close(reader);

  // Without a reader the open itself fails, at once.
  const RunResult alone = Run({"update"});
  ASSERT_FALSE(alone.timedOut);
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_TRUE(alone.out.starts_with("Error opening logging file open korvelcli.log: "))
      << alone.out;
}

TEST_F(Files, SpecialFilesInTheSettingsPlaceGiveAClearError) {
  std::filesystem::create_directories(AuthDir());
  const std::string auth = AuthDir() + "/auth.json";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string why;
  };
  const Case cases[] = {
      {"endless device", [&] { ASSERT_EQ(::symlink("/dev/zero", auth.c_str()), 0); },
       "not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(auth.c_str(), 0600), 0); }, "not a regular file"},
      {"huge file",
       [&] {
         WriteFile(auth, "{}");
         ASSERT_EQ(::truncate(auth.c_str(), off_t{8} << 30), 0);
       },
       "file too large (8589934592 bytes; at most 16777216 are read)"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(auth);
    c.make();
    const RunResult r = Run({"update"});
    ASSERT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.exitCode, 1) << c.name << r.out << r.err;  // an error, not a crash
    EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"error loading auth token: read " + auth + ": " +
                                       c.why + "\""),
              std::string::npos)
        << c.name << "\n"
        << ReadFile(LogFile());
    EXPECT_TRUE(service_.Requests().empty()) << c.name;
  }
}

TEST_F(Files, ASettingsFolderOthersMayUseIsMadePrivateBeforeAnythingIsWritten) {
  std::filesystem::create_directories(AuthDir());
  ASSERT_EQ(::chmod(AuthDir().c_str(), 0777), 0);
  // The dialogue ends at once (no input), after the folder has been prepared.
  const RunResult r = Run({"sync", "configure", "--database", "postgres"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(FileMode(AuthDir()), 0700u);
}

}  // namespace
}  // namespace korvel::testing
