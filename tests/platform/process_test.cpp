// Child processes as the cache export runs GDAL: argument vectors that no shell sees, an
// explicit environment, both output streams in one writer while the child runs, the exit
// status, and nothing left behind (no zombie, no descriptor).

#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "support/test_support.hpp"

namespace korvel::platform {
namespace {

using korvel::testing::TempDir;
using korvel::testing::WriteFile;

const Environment kSystemPath({"PATH=/usr/bin:/bin"});

struct Outcome {
  Result<ProcessExit> exit;
  std::string output;
  size_t chunks = 0;
};

Outcome RunCollecting(const std::string& program, const std::vector<std::string>& args,
                      const Environment& env = kSystemPath) {
  Outcome run{Fail("not run"), "", 0};
  run.exit = RunProcess(program, args, env, [&run](std::string_view chunk) {
    run.output.append(chunk);
    ++run.chunks;
  });
  return run;
}

void WriteExecutable(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

void ExpectNoChildLeft() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  const Outcome r =
      RunCollecting("printf", {"[%s]\\n", "a b", "$HOME", "", "'q'\"", "x;y", "*", "line\nbreak"});
  ASSERT_TRUE(r.exit) << r.exit.error().message();
  EXPECT_TRUE(r.exit->Succeeded());
  EXPECT_EQ(r.output, "[a b]\n[$HOME]\n[]\n['q'\"]\n[x;y]\n[*]\n[line\nbreak]\n");
}

TEST(RunProcess, TheChildGetsExactlyTheGivenEnvironmentInOrder) {
  const Environment env({"ZED=last-name-first", "PATH=/usr/bin:/bin", "ALPHA=a=b", "EMPTY="});
  const Outcome r = RunCollecting("env", {}, env);
  ASSERT_TRUE(r.exit);
  EXPECT_EQ(r.output, "ZED=last-name-first\nPATH=/usr/bin:/bin\nALPHA=a=b\nEMPTY=\n");
}

TEST(RunProcess, TheProgramIsLookedUpOnTheGivenPath) {
  TempDir dir;
  WriteExecutable(dir / "bin/tool", "#!/bin/sh\necho tool ran \"$@\"\n");
  WriteFile(dir / "plain/tool", "#!/bin/sh\necho not executable\n");  // skipped: no exec bit
  std::filesystem::create_directories(dir / "folder/tool");           // skipped: a folder

  const Environment env(
      {"PATH=" + (dir / "plain") + "::" + (dir / "folder") + ":" + (dir / "bin") + ":/bin"});
  const Outcome found = RunCollecting("tool", {"x"}, env);
  ASSERT_TRUE(found.exit) << found.exit.error().message();
  EXPECT_EQ(found.output, "tool ran x\n");

  const Outcome missing =
      RunCollecting("tool", {}, Environment({"PATH=" + (dir / "plain") + ":/usr/bin"}));
  ASSERT_FALSE(missing.exit);
  EXPECT_EQ(missing.exit.error().message(), "exec: \"tool\": executable file not found in $PATH");
  EXPECT_FALSE(RunCollecting("tool", {}, Environment()).exit);  // no PATH at all

  const Outcome byPath = RunCollecting(dir / "bin/tool", {"y"}, Environment());
  ASSERT_TRUE(byPath.exit);
  EXPECT_EQ(byPath.output, "tool ran y\n");
}

TEST(RunProcess, AProgramThatCannotStartIsAnError) {
  TempDir dir;
  WriteExecutable(dir / "garbage", "not a program and no interpreter line\n");
  const Outcome r = RunCollecting(dir / "garbage", {});
  ASSERT_FALSE(r.exit);
  EXPECT_EQ(r.exit.error().message(), "fork/exec " + (dir / "garbage") + ": exec format error");
  ExpectNoChildLeft();
}

TEST(RunProcess, ExitCodesAndSignalsAreReported) {
  const Outcome ok = RunCollecting("sh", {"-c", "exit 0"});
  ASSERT_TRUE(ok.exit);
  EXPECT_TRUE(ok.exit->Succeeded());
  const Outcome three = RunCollecting("sh", {"-c", "exit 3"});
  ASSERT_TRUE(three.exit);
  EXPECT_FALSE(three.exit->Succeeded());
  EXPECT_EQ(three.exit->Text(), "exit status 3");
  const Outcome killed = RunCollecting("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed.exit);
  EXPECT_FALSE(killed.exit->Succeeded());
  EXPECT_EQ(killed.exit->Text(), "signal: killed");
}

TEST(RunProcess, BothStreamsGoToTheOneWriterInTheOrderWritten) {
  const Outcome r = RunCollecting("sh", {"-c", "echo out; echo err >&2; echo out2; echo err2 >&2"});
  ASSERT_TRUE(r.exit);
  EXPECT_EQ(r.output, "out\nerr\nout2\nerr2\n");
}

TEST(RunProcess, OutputArrivesWhileTheChildRuns) {
  // The child waits (up to 10 s) for the writer to have seen its first line before it writes
  // the second: output held back until the end would show the time-out instead.
  TempDir dir;
  const std::string seen = dir / "seen";
  std::string output;
  auto exit = RunProcess("sh",
                         {"-c",
                          "echo first; i=0; while [ ! -e \"$1\" ] && [ $i -lt 1000 ]; do sleep "
                          "0.01; i=$((i+1)); done; "
                          "[ -e \"$1\" ] && echo second || echo timed out",
                          "sh", seen},
                         kSystemPath, [&](std::string_view chunk) {
                           output.append(chunk);
                           if (output.starts_with("first\n")) WriteFile(seen, "");
                         });
  ASSERT_TRUE(exit);
  EXPECT_EQ(output, "first\nsecond\n");
}

TEST(RunProcess, AStreamClosedEarlyOrMuchOutputOnBothDoesNotHang) {
  const Outcome stdoutClosed = RunCollecting("sh", {"-c", "exec 1>&-; sleep 0.1; echo late >&2"});
  ASSERT_TRUE(stdoutClosed.exit);
  EXPECT_EQ(stdoutClosed.output, "late\n");
  const Outcome stderrClosed = RunCollecting("sh", {"-c", "exec 2>&-; sleep 0.1; echo late"});
  ASSERT_TRUE(stderrClosed.exit);
  EXPECT_EQ(stderrClosed.output, "late\n");

  // Far more than a pipe holds, on both streams.
  const Outcome big = RunCollecting(
      "sh", {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo end"});
  ASSERT_TRUE(big.exit);
  EXPECT_EQ(big.output.size(), 6000004u);
  EXPECT_GT(big.chunks, 1u);
  EXPECT_TRUE(big.output.ends_with("end\n"));
}

TEST(RunProcess, InputIsEmptyAndNothingOfOursIsInheritedOrLeft) {
  ::signal(SIGPIPE, SIG_IGN);                        // as a program using sockets often runs
  const int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 0);
  const size_t before = OpenDescriptors();

  // No pipeline: the shell holds a pipe's end while it starts the commands on either side,
  // which ls would list as the shell's own descriptor.
  const Outcome r =
      RunCollecting("sh", {"-c", "cat; ls -m /proc/$$/fd; grep SigIgn /proc/$$/status"});
  ASSERT_TRUE(r.exit);
  // Only standard input, output and error; SIGPIPE (bit 13) back to its default.
  EXPECT_TRUE(r.output.starts_with("0, 1, 2\nSigIgn:")) << r.output;
  const unsigned long ignored = std::stoul(r.output.substr(r.output.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0ul) << r.output;

  EXPECT_EQ(OpenDescriptors(), before);
  ExpectNoChildLeft();
  ::close(leaked);
  ::signal(SIGPIPE, SIG_DFL);
}

TEST(RunProcess, AWriterThatThrowsLeavesNoChildBehind) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(RunProcess("sh", {"-c", "echo a; sleep 30"}, kSystemPath,
                          [](std::string_view) { throw std::runtime_error("writer failed"); }),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ExpectNoChildLeft();
}

TEST(Environment, SetReplacesInPlaceOrAppendsAndGetTellsUnsetFromEmpty) {
  Environment env({"PATH=/bin", "EMPTY=", "GDAL_DATAX=no"});
  EXPECT_EQ(env.Get("PATH"), "/bin");
  EXPECT_EQ(env.Get("EMPTY"), "");
  EXPECT_EQ(env.Get("GDAL_DATA"), std::nullopt);
  env.Set("PATH", "/opt/bin:/bin");
  env.Set("GDAL_DATA", "/share");
  EXPECT_EQ(env.Entries(), (std::vector<std::string>{"PATH=/opt/bin:/bin", "EMPTY=",
                                                     "GDAL_DATAX=no", "GDAL_DATA=/share"}));
  EXPECT_EQ(Environment::OfThisProcess().Get("HOME"), std::getenv("HOME"));
}

}  // namespace
}  // namespace korvel::platform
