#include "platform/console.hpp"

namespace korvel::platform {

void SetUpConsole() {}

}  // namespace korvel::platform
