#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvel::cli {
namespace {

struct Parsed {
  bool ok = false;
  bool help = false;
  std::string error;
  std::string output;
  bool example = false;
  std::string database;
  bool databaseSet = false;
  std::vector<std::string> rest;
};

Parsed ParseWith(const std::vector<std::string>& args) {
  Parsed p;
  FlagSet flags("sync");
  std::ostringstream out;
  flags.SetOutput(&out);
  flags.Bool(&p.example, "example", false, "Export example template");
  flags.String(&p.database, "database", "sqlserver", "Database backend");
  const Status st = flags.Parse(args);
  p.ok = st.has_value();
  if (!st) {
    p.help = st.error().Is(ErrHelp());
    p.error = st.error().message();
  }
  p.output = out.str();
  p.rest = flags.Args();
  p.databaseSet = flags.IsSet("database");
  return p;
}

TEST(FlagSet, AcceptsTheUsualForms) {
  struct Case {
    std::vector<std::string> args;
    bool example;
    std::string database;
    std::vector<std::string> rest;
  };
  // A flag given with its default value counts as given; one after the flags ended does not.
  const std::pair<std::vector<std::string>, bool> given[] = {
      {{}, false},
      {{"-database", "sqlserver"}, true},
      {{"--database="}, true},
      {{"-example"}, false},
      {{"pull", "-database", "pg"}, false},
      {{"--", "-database", "pg"}, false},
  };
  for (const auto& [args, set] : given) EXPECT_EQ(ParseWith(args).databaseSet, set) << args.size();

  const Case cases[] = {
      {{}, false, "sqlserver", {}},
      {{"-example"}, true, "sqlserver", {}},
      {{"--example"}, true, "sqlserver", {}},
      {{"-example=false"}, false, "sqlserver", {}},
      {{"--example=T"}, true, "sqlserver", {}},
      {{"-database", "postgres"}, false, "postgres", {}},
      {{"--database=SQLServer"}, false, "SQLServer", {}},
      {{"-database="}, false, "", {}},
      {{"-database", "-example"}, false, "-example", {}},  // a text flag takes the next word
      {{"--", "-example"}, false, "sqlserver", {"-example"}},
      {{"pull", "-example"}, false, "sqlserver", {"pull", "-example"}},  // stops at a non-flag
      {{"-example", "x.json", "-database", "pg"}, true, "sqlserver", {"x.json", "-database", "pg"}},
      {{"-", "-example"}, false, "sqlserver", {"-", "-example"}},  // a lone dash is not a flag
  };
  for (const auto& c : cases) {
    const Parsed p = ParseWith(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.example, c.example);
    EXPECT_EQ(p.database, c.database);
    EXPECT_EQ(p.rest, c.rest);
    EXPECT_EQ(p.output, "");
  }
}

TEST(FlagSet, BadFlagsReportTheProblemAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-database"}, "flag needs an argument: -database"},
      {{"-example=maybe"}, "invalid boolean value \"maybe\" for -example: parse error"},
      {{"---example"}, "bad flag syntax: ---example"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    const Parsed p = ParseWith(c.args);
    ASSERT_FALSE(p.ok);
    EXPECT_FALSE(p.help);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.output, c.error + "\n" +
                            "Usage of sync:\n  -database string\n    \tDatabase backend (default "
                            "\"sqlserver\")\n  -example\n    \tExport example template\n");
  }
}

TEST(FlagSet, HelpRequestPrintsUsageAndReturnsTheSentinel) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"-help"}, {"--help"}, {"-example", "-h"}}) {
    const Parsed p = ParseWith(args);
    EXPECT_TRUE(p.help);
    EXPECT_EQ(p.output.rfind("Usage of sync:\n", 0), 0u);
  }
}

TEST(FlagSet, UsageOfAnEmptySetAndOneLetterFlags) {
  FlagSet empty("update");
  EXPECT_EQ(empty.Usage(), "Usage of update:\n");
  FlagSet cache("cache");
  std::string out;
  bool debug = false;
  cache.String(&out, "o", "", "Output folder path (required)");
  cache.Bool(&debug, "d", false, "Debug");
  EXPECT_EQ(cache.Usage(),
            "Usage of cache:\n  -d\tDebug\n  -o string\n    \tOutput folder path (required)\n");
}

}  // namespace
}  // namespace korvel::cli
