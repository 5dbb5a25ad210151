#include "platform/console.hpp"
#include "platform/terminal.hpp"

namespace korvel::platform {

void SetUpConsole() {}

bool ConsoleTakesColour(int fd) {
  return IsTerminal(fd) && ColourAllowedByEnvironment();
}

}  // namespace korvel::platform
