#pragma once
// Helpers shared by the tests: temporary folders, environment overrides and running the built
// program as a user runs it.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Where the tests' system differs: the variable that names the user's home folder (HOME, or
// USERPROFILE on Windows); whether the home folder comes from that variable alone (Windows falls
// back to the account's profile); whether TZ takes a zone name such as "Australia/Melbourne"
// (the Windows C runtime reads only fixed offsets from it, and the program takes its zone from
// Windows itself).
extern const char* const kHomeVariable;
extern const bool kHomeOnlyFromVariable;
extern const bool kTimeZonesByName;

// Sets (or with nullopt unsets) an environment variable of this process.
void SetEnvVar(const std::string& name, const std::optional<std::string>& value);

// Sets (or with nullopt unsets) an environment variable for the guard's lifetime.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

std::string ReadFile(const std::string& path);
// `text` as it stands inside a JSON string (escaped, without the quotes), to find it in a log.
std::string JSONEscaped(std::string_view text);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// Permission bits of the file (e.g. 0600). On Windows, the bits its access list amounts to: the
// owner's when the current user may use it, the others' when anyone else but SYSTEM and the
// Administrators may (no group bits).
unsigned FileMode(const std::string& path);

// Captures what the code under test writes to std::cout while it lives.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;
  std::string str() const;

 private:
  std::unique_ptr<std::ostringstream> buffer_;
  std::streambuf* old_;
};

// A TCP socket listening on 127.0.0.1 (or another loopback `address`) on a free port (returned
// in `port`), for tests that stand in for a server; the caller closes it.
int ListenOnLoopback(int& port, const std::string& address = "127.0.0.1");

// A self-signed certificate for 127.0.0.1 written into `dir` as cert.pem and key.pem.
struct TestCertificate {
  std::string certFile;
  std::string keyFile;
};
TestCertificate MakeTestCertificate(const std::string& dir);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  int64_t peakMemoryBytes = 0;  // the program's peak resident memory
  bool timedOut = false;        // killed after RunOptions::timeout
};

struct RunOptions {
  std::string workDir;
  std::string stdinText;
  // Variables to set, or with nullopt to remove, on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  // A program that has not ended by then is killed, so a hang fails the test instead of
  // stopping the run. Zero: wait as long as it takes.
  std::chrono::seconds timeout{0};
};

#ifndef _WIN32
// A program started in the background; both its outputs are collected while it runs. The
// tests that signal programs run on Linux only.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options);
  // A program still running is killed and waited for.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int Pid() const { return pid_; }
  // Whether the program has ended (it is still waited for with Wait).
  bool Ended() const;
  // Sends `signal` to the program, if it has not been waited for yet.
  void Kill(int signal = SIGKILL);
  // Waits for the program to end; its exit code is 128 plus the signal when a signal ended it.
  RunResult Wait();

 private:
  int pid_ = -1;
  bool waited_ = false;
  RunResult result_;
  std::thread io_;  // feeds standard input and drains both outputs until the program closes them
};

// Runs `program` with standard input, output and error on one pseudo-terminal of its own, as a
// user at a terminal runs it, and waits for it; `out` is everything it wrote there (`err` stays
// empty, stdinText is not sent).
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options);
#endif

// Runs `program` with `args` and waits for it, capturing both output streams.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options);

// Both outputs of a run and the contents of every file under `folders`: where a secret must not be.
std::string EverythingWritten(const RunResult& r, const std::vector<std::string>& folders);

}  // namespace korvel::testing
