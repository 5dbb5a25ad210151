#include <atomic>
#include <utility>

#include "platform/interrupt.hpp"
#include "platform/win32.hpp"

namespace korvel::platform {
namespace {

std::function<void(const std::string&)> reporter;
std::atomic<bool> reported{false};

std::string HowText(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "the console window closed";
    case CTRL_LOGOFF_EVENT:
      return "the user logged off";
    case CTRL_SHUTDOWN_EVENT:
      return "Windows shut down";
    default:
      return "console event " + std::to_string(type);
  }
}

// Windows runs it on a thread of its own. The main thread is not stopped: it may hold the
// heap's lock, which the report needs.
BOOL WINAPI OnControl(DWORD type) {
  if (reported.exchange(true)) return FALSE;
  reporter(HowText(type));
  return FALSE;  // on to the console's own clean-up, then the default: the process ends
}

}  // namespace

void OnInterrupt(std::function<void(const std::string& how)> report) {
  if (reporter) return;
  reporter = std::move(report);
  // Handlers run newest first: this one reports before the console is put back as it was.
  SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace korvel::platform
