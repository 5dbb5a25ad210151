// Child processes on Windows: the command line the runner builds must come back, argument for
// argument, from the C runtime's parser in the child; the child sees exactly the environment it
// is given; both outputs arrive in one channel. print_arguments.exe is the stand-in child.
#include <gtest/gtest.h>

#include "platform/host.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace korvel::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;

std::string StandIn() {
  const std::string self = *ExecutablePath();
  return self.substr(0, self.find_last_of("\\/") + 1) + "print_arguments.exe";
}

struct Outcome {
  Result<ProcessExit> exit;
  std::string output;
};

Outcome RunChild(const std::string& program, const std::vector<std::string>& args,
                 const Environment& env) {
  Outcome o{ProcessExit{}, ""};
  o.exit = RunProcess(program, args, env, [&o](std::string_view chunk) { o.output += chunk; });
  return o;
}

Environment Minimal() {
  return Environment({"SystemRoot=" + GetEnv("SystemRoot").value_or("C:\\windows")});
}

TEST(WindowsProcess, ArgumentsSurviveBlanksQuotesAndTrailingBackslashes) {
  const std::vector<std::string> args = {
      "plain",
      "two words",
      "",
      "tab\there",
      "say \"hi\"",
      "C:\\Program Files\\OSGeo4W\\",
      "ends\\",
      "back\\\\slashes",
      "\\\"quoted backslash",
      "a\\\\\"b",
      "x;y=z&|<>^%PATH%",
      "MSSQL:driver=SQL Server;server=db;database=gis;trusted_connection=yes",
      "Zürich ✓ 東京",
      "\"",
      "\\",
  };
  std::vector<std::string> withMode = {"args"};
  withMode.insert(withMode.end(), args.begin(), args.end());
  const Outcome r = RunChild(StandIn(), withMode, Minimal());
  ASSERT_TRUE(r.exit) << r.exit.error().message();
  EXPECT_TRUE(r.exit->Succeeded());
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.output, expected);
}

TEST(WindowsProcess, ChildGetsExactlyTheGivenEnvironment) {
  Environment env = Minimal();
  env.Set("GDAL_DATA", "C:\\OSGeo4W\\apps\\gdal\\share\\gdal");
  env.Set("MSSQLSPATIAL_PWD", "pä ss=word");
  const Outcome r =
      RunChild(StandIn(), {"env", "GDAL_DATA", "mssqlspatial_pwd", "PATH", "KORVEL_NOT_SET"}, env);
  ASSERT_TRUE(r.exit) << r.exit.error().message();
  EXPECT_EQ(
      r.output,
      "GDAL_DATA=C:\\OSGeo4W\\apps\\gdal\\share\\gdal\nmssqlspatial_pwd=pä ss=word\nPATH unset\n"
      "KORVEL_NOT_SET unset\n");
}

TEST(WindowsProcess, VariableNamesIgnoreCase) {
  EXPECT_TRUE(SameVariableName("Path", "PATH"));
  EXPECT_FALSE(SameVariableName("PATH", "PATHEXT"));
  Environment env({"Path=C:\\bin"});
  env.Set("PATH", "C:\\bin;C:\\OSGeo4W\\bin");
  EXPECT_EQ(env.Entries(), std::vector<std::string>{"PATH=C:\\bin;C:\\OSGeo4W\\bin"});
  EXPECT_TRUE(Environment::OfThisProcess().Get("path"));
}

TEST(WindowsProcess, OutputAndErrorsShareOneChannelAndTheExitStatusComesBack) {
  const Outcome r = RunChild(StandIn(), {"exit", "3"}, Minimal());
  ASSERT_TRUE(r.exit) << r.exit.error().message();
  EXPECT_FALSE(r.exit->Succeeded());
  EXPECT_EQ(r.exit->Text(), "exit status 3");
  EXPECT_EQ(r.output, "to stderr\n");
}

TEST(WindowsProcess, ProgramsAreFoundOnThePathWithTheirExtension) {
  const std::string self = StandIn();
  const std::string dir = self.substr(0, self.find_last_of("\\/"));
  Environment env = Minimal();
  env.Set("PATH", "C:\\nowhere;" + dir);
  env.Set("PATHEXT", ".COM;.EXE;.BAT");
  const Outcome found = RunChild("print_arguments", {"args", "found"}, env);
  ASSERT_TRUE(found.exit) << found.exit.error().message();
  EXPECT_EQ(found.output, "[found]\n");

  const Outcome missing = RunChild("ogr2ogr", {}, env);
  ASSERT_FALSE(missing.exit);
  EXPECT_EQ(missing.exit.error().message(),
            "exec: \"ogr2ogr\": executable file not found in %PATH%");
}

TEST(WindowsProcess, BatchFilesRunThroughCmdAndRefuseWhatCmdWouldExpand) {
  TempDir dir;
  WriteFile(dir / "ogr2ogr.bat", "@echo [%~1] [%~2]\r\n@exit /b 4\r\n");
  Environment env = Minimal();
  env.Set("PATH", dir.path());
  const Outcome r = RunChild("ogr2ogr", {"out dir\\a.gpkg", "MSSQL:server=db;database=gis"}, env);
  ASSERT_TRUE(r.exit) << r.exit.error().message();
  EXPECT_EQ(r.exit->code, 4);
  EXPECT_NE(r.output.find("[out dir\\a.gpkg] [MSSQL:server=db;database=gis]"), std::string::npos)
      << r.output;

  const Outcome refused = RunChild("ogr2ogr", {"100%"}, env);
  ASSERT_FALSE(refused.exit);
  EXPECT_NE(refused.exit.error().message().find("cannot be passed to a batch file safely"),
            std::string::npos);
}

}  // namespace
}  // namespace korvel::platform
