#include <io.h>

#include <atomic>

#include "platform/terminal.hpp"
#include "platform/win32.hpp"

namespace korvel::platform {
namespace {

HANDLE ConsoleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The console input whose echo is off and its mode before, for the Ctrl+C handler: it runs on a
// thread of its own while the prompt waits, and puts the echo back before the process ends.
std::atomic<HANDLE> echoConsole{nullptr};
std::atomic<DWORD> echoSavedMode{0};

BOOL WINAPI RestoreEchoOnControl(DWORD) {
  if (HANDLE h = echoConsole.load(); h != nullptr) SetConsoleMode(h, echoSavedMode.load());
  return FALSE;  // the default handling still ends the process
}

}  // namespace

// A console, not a file, a pipe or the NUL device (which the C runtime's isatty counts in).
bool IsTerminal(int fd) {
  DWORD mode = 0;
  const HANDLE h = ConsoleOf(fd);
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

EchoOff::EchoOff(int fd) : fd_(fd) {
  const HANDLE h = ConsoleOf(fd);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return;
  saved_lflag_ = mode;
  echoSavedMode = mode;
  echoConsole = h;
  SetConsoleCtrlHandler(RestoreEchoOnControl, TRUE);
  // Line input stays on, so the typed line ends with Enter as before.
  active_ =
      SetConsoleMode(h, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT) != 0;
  if (!active_) {
    SetConsoleCtrlHandler(RestoreEchoOnControl, FALSE);
    echoConsole = nullptr;
  }
}

EchoOff::~EchoOff() {
  if (!active_) return;
  SetConsoleMode(ConsoleOf(fd_), saved_lflag_);
  SetConsoleCtrlHandler(RestoreEchoOnControl, FALSE);
  echoConsole = nullptr;
  // With echo off the console does not show the Enter the user typed either.
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"\n", 1, &written, nullptr);
}

}  // namespace korvel::platform
