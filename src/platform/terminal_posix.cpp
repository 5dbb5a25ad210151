#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include "platform/terminal.hpp"

namespace korvel::platform {
namespace {

// The signals that end a program at a prompt: Ctrl+C, Ctrl+\, a closed terminal, kill.
constexpr std::array kEndingSignals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// What a signal handler needs to put the terminal back; only one secret prompt is open at a time.
struct Saved {
  int fd = -1;
  termios settings{};
  std::array<struct sigaction, kEndingSignals.size()> previous{};
};
Saved saved;

extern "C" void RestoreEchoAndResignal(int sig) {
  // tcsetattr, sigaction and raise are all safe to call in a signal handler.
  if (saved.fd >= 0) ::tcsetattr(saved.fd, TCSANOW, &saved.settings);
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &saved.previous[i], nullptr);
  }
  ::raise(sig);  // the program ends (or goes on) as it would have without us
}

}  // namespace

bool IsTerminal(int fd) {
  return fd >= 0 && ::isatty(fd) == 1;
}

EchoOff::EchoOff(int fd) : fd_(fd) {
  if (!IsTerminal(fd)) return;
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  saved_lflag_ = t.c_lflag;
  // Echo comes back even when the program is ended while the prompt waits.
  saved.settings = t;
  saved.fd = fd;
  struct sigaction action {};
  action.sa_handler = RestoreEchoAndResignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], &action, &saved.previous[i]);
  }
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_lflag |= ECHONL;  // the line break the user types still moves to the next line
  active_ = ::tcsetattr(fd, TCSAFLUSH, &t) == 0;
}

EchoOff::~EchoOff() {
  if (saved.fd == fd_ && fd_ >= 0) {
    for (size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &saved.previous[i], nullptr);
    }
    saved.fd = -1;
  }
  if (!active_) return;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return;
  t.c_lflag = saved_lflag_;
  ::tcsetattr(fd_, TCSAFLUSH, &t);
}

}  // namespace korvel::platform
