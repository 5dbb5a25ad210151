#include "cli/dispatch.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "app/commands.hpp"
#include "support/test_support.hpp"

namespace korvel::cli {
namespace {

using testing::CaptureStdout;

class RecordingTool final : public CLITool {
 public:
  FlagSet Flags() override {
    FlagSet flags("record");
    flags.Bool(&verbose, "v", false, "verbose");
    return flags;
  }
  std::string Help() override { return "RECORD HELP"; }
  std::string Name() const override { return "record"; }
  Status Run(const std::vector<std::string>& args) override {
    received = args;
    if (returnHelp) return Fail(Error::Wrap("wrapped: ", ErrHelp()));
    return {};
  }
  std::string ShortDesc() const override { return "Records"; }

  bool verbose = false;
  bool returnHelp = false;
  std::vector<std::string> received;
};

TEST(Usage, MatchesTheTableByteForByte) {
  CommandTable table;
  app::RegisterCommands(table);
  const std::string usage = printUsage(table);
  const std::string head =
      "\nFIRST STEPS:\n\tRegister a authorisation token (with minimum scopes of \"assets:read\" "
      "and "
      "\"users:read\")\n\tusing \"korvel-cli register_token\" to store your API token securely in "
      "your user directory.\n\nGENERAL USAGE:\n\tkorvel-cli <command> <options> \n";
  ASSERT_EQ(head.size(), 243u);
  const std::string rows =
      "\nCOMMANDS\n\n"
      "\tcache [command] [--flags]                     Exports korvel data to a cache GeoPackage "
      "file on disk\n"
      "\tderegister_token [command] [--flags]          Log out by removing the stored API token\n"
      "\thelp [command] [--flags]                      Prints help\n"
      "\tregister_token [command] [--flags]            Log in by providing your API token\n"
      "\treports [command] [--flags]                   Invoke the report runner tool to generate "
      "CSV reports based on the provided configuration\n"
      "\tsync [command] [--flags]                      Invoke the Korvel Sync tool to keep local "
      "copies of your Korvel data\n"
      "\tupdate [command] [--flags]                    Check for the latest Korvel CLI release\n"
      "\n\n";
  EXPECT_EQ(usage, head + rows);
}

TEST(Usage, PaddingKeepsTheFirstOfEqualLengths) {
  EXPECT_EQ(calcPadding({"help", "sync", "deregister_token"}, " [command] [--flags]"), 36u);
  EXPECT_EQ(calcPadding({"ab", "cd"}, "xyz"), 5u);
}

TEST(Welcome, BannerLinesAreBlueAndSixtyOneWide) {
  const std::string welcome = printWelcome();
  std::istringstream lines(welcome);
  std::string line;
  for (int i = 0; i < 5; ++i) {
    std::getline(lines, line);
    ASSERT_TRUE(line.starts_with("\033[34m") && line.ends_with("\033[0m")) << line;
    EXPECT_EQ(line.size() - 5 - 4, 61u) << line;
  }
  EXPECT_TRUE(
      welcome.ends_with("\n\n\n\tWelcome to the \033[34mKorvel CLI\033[0m "
                        "tool\n\t\033[34mVersion\033[0m: 1.0.8\n\n"));
  // Without colour the same text, every sequence left out.
  std::string plain = welcome;
  for (const std::string code : {"\033[34m", "\033[0m"}) {
    for (size_t at; (at = plain.find(code)) != std::string::npos;) plain.erase(at, code.size());
  }
  EXPECT_EQ(printWelcome(false), plain);
}

TEST(RunCLI, PassesTheWholeArgumentListIncludingFlags) {
  CommandTable table;
  auto tool = std::make_unique<RecordingTool>();
  RecordingTool* recorder = tool.get();
  table.emplace("record", std::move(tool));
  CaptureStdout out;
  ASSERT_TRUE(RunCLI(table, {"record", "-v", "extra", "-h"}));
  EXPECT_TRUE(recorder->verbose);
  EXPECT_EQ(recorder->received, (std::vector<std::string>{"-v", "extra", "-h"}));
  EXPECT_EQ(out.str(), "");
}

TEST(RunCLI, AnswersHelpBeforeParsingAndAfterAHelpError) {
  for (const char* word : {"help", "-h", "--help"}) {
    CommandTable table;
    auto tool = std::make_unique<RecordingTool>();
    RecordingTool* recorder = tool.get();
    table.emplace("record", std::move(tool));
    CaptureStdout out;
    ASSERT_TRUE(RunCLI(table, {"record", word, "-bogus"}));
    EXPECT_EQ(out.str(), "RECORD HELP");  // unchanged, no line break added
    EXPECT_TRUE(recorder->received.empty());
  }
  CommandTable table;
  auto tool = std::make_unique<RecordingTool>();
  tool->returnHelp = true;
  table.emplace("record", std::move(tool));
  CaptureStdout out;
  ASSERT_TRUE(RunCLI(table, {"record"}));
  EXPECT_EQ(out.str(), "RECORD HELP\n");
}

}  // namespace
}  // namespace korvel::cli
