#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/strings.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace korvel::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it names a directory, else the first executable file of
// that name in the PATH entries.
Result<std::string> FindProgram(const std::string& program, const Environment& environment) {
  if (program.find('/') != std::string::npos) return program;
  if (program.empty()) return Fail("exec: no command");
  const std::string path = environment.Get("PATH").value_or("");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return Fail("exec: " + Quote(program) + ": executable file not found in $PATH");
}

std::string SignalText(int sig) {
  std::string text = ::strsignal(sig);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Owns a started child until it has been waited for, so no way out of RunProcess leaves a
// zombie or an open descriptor behind.
class Child {
 public:
  Child(pid_t pid, int readFd) : pid_(pid), fd_(readFd) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    CloseOutput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);  // only reached when the output writer threw
      (void)Wait();
    }
  }

  int fd() const { return fd_; }
  void CloseOutput() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
  int fd_;
};

// The spawn's descriptor set-up: input from /dev/null, output and errors into the pipe, and no
// other descriptor of ours (the log file, a database socket) carried into the child.
class SpawnActions {
 public:
  explicit SpawnActions(int writeFd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, writeFd, 1);
    posix_spawn_file_actions_adddup2(&actions_, writeFd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

    // Ignored signals stay ignored across exec; the child gets the defaults back (a child that
    // ignores SIGPIPE would not end when we stop reading).
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool SameVariableName(std::string_view a, std::string_view b) {
  return a == b;
}

Environment Environment::OfThisProcess() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return Environment(std::move(entries));
}

Result<ProcessExit> RunProcess(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const Environment& environment, const OutputWriter& output) {
  auto path = FindProgram(program, environment);
  if (!path) return std::unexpected(path.error());

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envStrings = environment.Entries();
  const std::vector<char*> argv = CStrings(argStrings);
  const std::vector<char*> envp = CStrings(envStrings);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return Fail("could not create a pipe for " + program + ": " + SystemErrorText(errno));
  pid_t pid = 0;
  int rc = 0;
  {
    const SpawnActions spawn(fds[1]);
    rc =
        ::posix_spawn(&pid, path->c_str(), spawn.actions(), spawn.attr(), argv.data(), envp.data());
  }
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Fail("fork/exec " + *path + ": " + SystemErrorText(rc));
  }

  Child child(pid, fds[0]);
  char buf[65536];
  int readError = 0;
  for (;;) {
    const ssize_t n = ::read(child.fd(), buf, sizeof buf);
    if (n > 0) {
      output(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      readError = errno;
      break;
    }
  }
  // Closing our end first means a child still writing after a read error ends on SIGPIPE
  // instead of blocking the wait.
  child.CloseOutput();
  const int status = child.Wait();
  if (readError != 0)
    return Fail("could not read the output of " + program + ": " + SystemErrorText(readError));

  ProcessExit exit;
  if (WIFSIGNALED(status)) {
    exit.code = -1;
    exit.signal = SignalText(WTERMSIG(status));
  } else {
    exit.code = WEXITSTATUS(status);
  }
  return exit;
}

}  // namespace korvel::platform
