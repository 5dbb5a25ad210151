// The built program on a real terminal (a pseudo-terminal): echo is off at a secret prompt and
// comes back when the program is ended there by Ctrl+C or a kill; colour is shown there, and only
// there, unless NO_COLOR or TERM=dumb say otherwise.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/cli_fixture.hpp"

extern char** environ;

namespace korvel::testing {
namespace {

bool EchoOn(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// Reads what the program writes to its terminal until `text` shows up or ten seconds pass.
bool WaitFor(int master, const std::string& text) {
  std::string seen;
  for (int waited = 0; waited < 10000 && seen.find(text) == std::string::npos; waited += 100) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
  }
  return seen.find(text) != std::string::npos;
}

using SecretPrompt = CliTest;

TEST_F(SecretPrompt, EchoComesBackWhenTheProgramIsEndedAtThePrompt) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(EchoOn(slave));

    std::vector<std::string> envStrings{"HOME=" + home_.path(),
                                        "KORVEL_API_BASE_URL=" + service_.BaseURL(),
                                        "PATH=/usr/bin:/bin", "TERM=xterm"};
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KORVEL_CLI_PATH, command = "register_token";
    char* argv[] = {program.data(), command.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, slave, fd);
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    ASSERT_TRUE(WaitFor(master, "Token: ")) << "signal " << sig;
    // Echo goes off just after the prompt is written.
    for (int waited = 0; EchoOn(slave) && waited < 10000; waited += 10) ::usleep(10000);
    ASSERT_FALSE(EchoOn(slave)) << "the token is typed unseen";
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << "ends as the signal asks: " << status;
    EXPECT_TRUE(EchoOn(slave)) << "echo is back after signal " << sig;
    ::close(master);
    ::close(slave);
  }
  EXPECT_TRUE(service_.Requests().empty());
}

using Colour = CliTest;

TEST_F(Colour, OnlyOnATerminalThatShowsIt) {
  struct Case {
    std::vector<std::string> env;
    bool colour;
  };
  const Case cases[] = {
      {{"TERM=xterm"}, true},
      {{"TERM=xterm", "NO_COLOR="}, true},  // empty counts as unset
      {{"TERM=xterm", "NO_COLOR=1"}, false},
      {{"TERM=dumb"}, false},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.workDir = work_.path();
    options.timeout = std::chrono::seconds(60);
    options.env = {{"HOME", home_.path()}, {"TZ", "UTC"}, {"NO_COLOR", std::nullopt}};
    for (const std::string& e : c.env)
      options.env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    const std::string seen = RunOnTerminal(KORVEL_CLI_PATH, {"frobnicate"}, options).out;
    const std::string what = c.env.back();
    EXPECT_NE(seen.find("Unknown command: frobnicate"), std::string::npos) << what << seen;
    EXPECT_EQ(seen.find("\033[1;31mERR\033[0m Unknown command: frobnicate") != std::string::npos,
              c.colour)
        << what << seen;
    EXPECT_EQ(seen.find("\033[34mVersion\033[0m: 1.0.8") != std::string::npos, c.colour)
        << what << seen;
    if (!c.colour) {
      EXPECT_EQ(seen.find('\033'), std::string::npos) << what << seen;
    }
  }
  // The log file never gets any.
  EXPECT_EQ(ReadFile(LogFile()).find('\033'), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
