#pragma once

#include <string>

#include "core/error.hpp"

namespace korvel {

// A random version-4 UUID as 36 lower-case characters, from the system's secure random source.
Result<std::string> NewUUIDv4();

}  // namespace korvel
