#pragma once
// Ctrl-C and the requests to stop (SIGTERM, a closed terminal; on Windows the console's Ctrl-C,
// Ctrl-Break and close events): the program says what it interrupted before it ends. One
// implementation per operating system.

#include <functional>
#include <string>

namespace korvel::platform {

// Installs the handlers, once per process. On an interruption `report` runs on a thread of its
// own with how it came ("Ctrl-C", "SIGTERM"), while the main thread is held where it is (on
// Linux; on Windows it goes on for the moment the report takes); then the process ends as the
// interruption would have ended it. A second interruption during the report ends it at once.
// `report` must write past the standard streams, which the held thread may have locked.
void OnInterrupt(std::function<void(const std::string& how)> report);

}  // namespace korvel::platform
