// The built program at a secret prompt on a real terminal (a pseudo-terminal): echo is off
// while it waits, and comes back when the program is ended there by Ctrl+C or a kill.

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

}  // namespace
}  // namespace korvel::testing
