#include "platform/console.hpp"

#include "platform/host.hpp"

namespace korvel::platform {

bool ColourAllowedByEnvironment() {
  const auto noColour = GetEnv("NO_COLOR");
  if (noColour && !noColour->empty()) return false;
  return GetEnv("TERM").value_or("") != "dumb";
}

}  // namespace korvel::platform
