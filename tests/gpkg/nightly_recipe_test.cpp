// The README's nightly recipe for cron, followed line by line: its exact lines, read from the
// README, run in a shell with no terminal as cron runs them (only the token, the device and the
// program's path filled in). A good night leaves a dated summary line in the file the recipe
// says to check; a failed one leaves the error and the failure note in that same file.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "fake_service/dataset.hpp"
#include "support/gpkg_fixture.hpp"

namespace korvel::testing {
namespace {

// The body of the first fenced block after `heading` that opens with "```" + `fence`.
std::string Block(const std::string& readme, const std::string& heading, const std::string& fence) {
  const size_t section = readme.find(heading);
  EXPECT_NE(section, std::string::npos) << heading;
  if (section == std::string::npos) return "";
  const std::string open = "\n```" + fence + "\n";
  const size_t start = readme.find(open, section);
  EXPECT_NE(start, std::string::npos) << heading << " " << fence;
  if (start == std::string::npos) return "";
  const size_t body = start + open.size();
  return readme.substr(body, readme.find("\n```\n", body) - body + 1);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class NightlyRecipe : public GpkgSyncTest {
 protected:
  // `script` in sh, in a session of its own (no controlling terminal), with what cron gives a
  // job: HOME, a short PATH, the home folder as working folder; none of korvel-cli's variables
  // but the API root of the double.
  RunResult Shell(const std::string& script, const std::string& apiRoot) const {
    RunOptions options;
    options.workDir = home_.path();
    options.env = {{"HOME", home_.path()},
                   {"PATH", "/usr/bin:/bin"},
                   {"SHELL", "/bin/sh"},
                   {"KORVEL_API_BASE_URL", apiRoot},
                   {"KORVEL_AUTH_TOKEN", std::nullopt},
                   {"KORVEL_DEVICE_ID", std::nullopt},
                   {"KORVEL_CLI_LOG", std::nullopt},
                   {"KORVEL_CLI_QUIET", std::nullopt},
                   {"TERM", std::nullopt}};
    options.timeout = std::chrono::seconds(300);
    return RunProgram("/usr/bin/setsid", {"-w", "/bin/sh", "-c", script}, options);
  }
};

TEST_F(NightlyRecipe, CronLinesAsWrittenLeaveTheOutcomeInNightlyTxt) {
  const std::string readme = ReadFile(std::string(KORVEL_TESTS_DIR) + "/../README.md");
  std::string setup = Block(readme, "### Linux: cron", "sh");
  setup = Replaced(setup, "<the API token>", kToken);
  setup = Replaced(setup, "<device_id from ~/.korvel-cli/device.json>", "device-1");
  const size_t cron = readme.find("\n0 2 * * * ", readme.find("### Linux: cron"));
  ASSERT_NE(cron, std::string::npos);
  std::string line = readme.substr(cron + 1, readme.find('\n', cron + 1) - cron);
  ASSERT_EQ(line.find('%'), std::string::npos) << "cron reads % as a line break";
  line = Replaced(line.substr(10), "/usr/local/bin/korvel-cli", KORVEL_CLI_PATH);

  RunResult r = Shell(setup, service_.BaseURL());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(FileMode(home_.path() + "/.korvel-cli/nightly.env"), 0600u);

  const Dataset dataset({.records = 300, .seed = 2, .faults = {}});
  ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  const std::string folder = home_.path() + "/korvel";
  ASSERT_FALSE(std::filesystem::exists(folder));  // the line makes it
  r = Shell(line, service_.BaseURL());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string night1 = ReadFile(folder + "/nightly.txt");
  const std::string date = "20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]+:[0-9]{2}(AM|PM) ";
  EXPECT_TRUE(std::regex_match(night1, std::regex(date + "INF Sync pull summary.* batches=1 .*\n")))
      << night1;
  EXPECT_NE(ReadFile(folder + "/korvelcli.log").find("Sync pull completed successfully."),
            std::string::npos);

  // A night the service cannot be reached: the error and the failure note, in the same file.
  r = Shell(line, "http://127.0.0.1:1/api");
  const std::string night2 = ReadFile(folder + "/nightly.txt").substr(night1.size());
  EXPECT_TRUE(
      std::regex_search(night2, std::regex("^" + date +
                                           "ERR .*\n20[0-9-]+T[0-9:]+[-+Z][0-9:]* korvel-cli sync "
                                           "pull failed: exit 1\n$")))
      << night2;
  EXPECT_EQ(r.out + r.err, "");  // nothing left for cron to mail
}

}  // namespace
}  // namespace korvel::testing
