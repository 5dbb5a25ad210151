#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

namespace korvel::platform {

bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

EchoOff::EchoOff(int fd) : fd_(fd) {
  if (!IsTerminal(fd)) return;
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  saved_lflag_ = t.c_lflag;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_lflag |= ECHONL;  // the line break the user types still moves to the next line
  active_ = ::tcsetattr(fd, TCSAFLUSH, &t) == 0;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return;
  t.c_lflag = saved_lflag_;
  ::tcsetattr(fd_, TCSAFLUSH, &t);
}

}  // namespace korvel::platform
