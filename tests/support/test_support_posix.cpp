#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

extern char** environ;

namespace korvel::testing {

const char* const kHomeVariable = "HOME";
const bool kHomeOnlyFromVariable = true;
const bool kTimeZonesByName = true;

unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void SetEnvVar(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

TestCertificate MakeTestCertificate(const std::string& dir) {
  TestCertificate c{dir + "/cert.pem", dir + "/key.pem"};
  // An elliptic-curve key: made at once, where an RSA key takes seconds on a busy machine.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      c.keyFile + "' -out '" + c.certFile + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  return c;
}

int ListenOnLoopback(int& port, const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("could not listen on " + address);
  }
  port = ntohs(addr.sin_port);
  return fd;
}

namespace {

// This process's environment with `options.env` applied, as "NAME=value" entries.
std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  return envStrings;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
  // A program that exits before reading all of its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> envp = Pointers(envStrings);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.workDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) ::close(fd);
    throw std::runtime_error("posix_spawn failed for " + program);
  }
  pid_ = pid;
  io_ = std::thread([this, input = options.stdinText, inFd = inPipe[1], outFd = outPipe[0],
                     errFd = errPipe[0], timeout = options.timeout] {
    // Feed standard input and drain both outputs together so no pipe fills up; past the
    // timeout the program is killed, so a hang fails the test instead of stopping the run.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t written = 0;
    int in = inFd;
    if (input.empty()) {
      ::close(in);
      in = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || in >= 0) {
      pollfd fds[3];
      nfds_t n = 0;
      if (outOpen) fds[n++] = {outFd, POLLIN, 0};
      if (errOpen) fds[n++] = {errFd, POLLIN, 0};
      if (in >= 0) fds[n++] = {in, POLLOUT, 0};
      int waitMs = -1;
      if (timeout.count() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !result_.timedOut) {
          result_.timedOut = true;
          ::kill(pid_, SIGKILL);
        }
        waitMs = result_.timedOut ? 1000 : static_cast<int>(left.count());
      }
      const int ready = ::poll(fds, n, waitMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0 && result_.timedOut) break;  // a grandchild may hold the pipes open
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == in) {
          const ssize_t w = ::write(in, input.data() + written, input.size() - written);
          if (w > 0) written += static_cast<size_t>(w);
          if (w < 0 || written == input.size()) {
            ::close(in);
            in = -1;
          }
          continue;
        }
        char buf[8192];
        const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
        const bool isOut = fds[i].fd == outFd;
        if (r <= 0) {
          (isOut ? outOpen : errOpen) = false;
        } else {
          (isOut ? result_.out : result_.err).append(buf, static_cast<size_t>(r));
        }
      }
    }
    if (in >= 0) ::close(in);
    ::close(outFd);
    ::close(errFd);
  });
}

RunningProgram::~RunningProgram() {
  if (!waited_) {
    Kill(SIGKILL);
    Wait();
  }
}

bool RunningProgram::Ended() const {
  if (waited_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the ended program to Wait, so its process id stays ours until then.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void RunningProgram::Kill(int signal) {
  // Until it has been waited for, the process id cannot belong to anybody else.
  if (!waited_) ::kill(pid_, signal);
}

RunResult RunningProgram::Wait() {
  if (waited_) return result_;
  int status = 0;
  rusage usage{};
  ::wait4(pid_, &status, 0, &usage);
  waited_ = true;
  io_.join();
  result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result_.peakMemoryBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  return result_;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  return RunningProgram(program, args, options).Wait();
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options) {
  RunResult result;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> envp = Pointers(envStrings);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(argStrings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, slave, fd);
  posix_spawn_file_actions_addclose(&actions, master);
  if (!options.workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  // The terminal becomes the child's own, as a shell's would.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(slave);
  if (rc != 0) {
    ::close(master);
    throw std::runtime_error("posix_spawn failed for " + program);
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        (options.timeout.count() > 0 ? options.timeout : std::chrono::seconds(600));
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has closed its end
    result.out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace korvel::testing
