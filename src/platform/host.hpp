#pragma once
// What the program asks of the host: the user's home directory, the machine's name, the path
// of the running program and environment variables.

#include <optional>
#include <string>

#include "core/error.hpp"

namespace korvel::platform {

Result<std::string> HomeDir();
Result<std::string> HostName();
Result<std::string> ExecutablePath();
// The variable's value, or nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);

// The system and processor this program was built for, in the service's words.
const char* BuildOS();
const char* BuildArch();

}  // namespace korvel::platform
