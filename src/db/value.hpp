#pragma once
// A value bound to a statement parameter: NULL, a text, a 64-bit integer or a boolean. Numbers
// from the service travel as their text, so the server converts them exactly as written.

#include <cstdint>
#include <string>
#include <variant>

namespace korvel::db {

using Value = std::variant<std::monostate, std::string, int64_t, bool>;

inline const Value kNull{};

}  // namespace korvel::db
