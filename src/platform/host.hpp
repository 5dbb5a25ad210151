#pragma once
// What the program asks of the host: the user's home directory (on Windows the user profile
// folder), the machine's name, the path of the running program, its arguments and environment
// variables, all as UTF-8.

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace korvel::platform {

Result<std::string> HomeDir();
Result<std::string> HostName();
Result<std::string> ExecutablePath();
// The variable's value, or nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);
// The arguments after the program's name, as the user typed them (on Windows read from the
// UTF-16 command line, not from the ANSI `argv`).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The system and processor this program was built for, in the service's words.
const char* BuildOS();
const char* BuildArch();

// The ODBC driver for SQL Server that users of this system have: FreeTDS's on Linux, Microsoft's
// "ODBC Driver 18 for SQL Server" on Windows.
const char* SqlServerODBCDriver();

}  // namespace korvel::platform
