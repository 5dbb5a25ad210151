#pragma once
// Reading a secret from the console without showing it.

namespace korvel::platform {

// The descriptor of standard input on every system this program runs on.
inline constexpr int kStandardInput = 0;

bool IsTerminal(int fd);

// While alive, characters typed on the terminal `fd` are not echoed; does nothing when `fd` is
// not a terminal.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  unsigned saved_lflag_ = 0;
};

}  // namespace korvel::platform
