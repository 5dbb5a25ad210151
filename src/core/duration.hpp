#pragma once
// Duration texts as users write them in settings: "90s", "1.5h", "2h45m", "100ms", "0".

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel {

using Duration = std::chrono::nanoseconds;

// A sequence of decimal numbers, each with an optional fraction and a unit (ns, us, µs, ms, s,
// m, h), with an optional leading sign; a lone "0" is valid too.
Result<Duration> ParseDuration(std::string_view text);

// The shortest text that ParseDuration reads back: "1m30s", "100ms", "0s".
std::string FormatDuration(Duration d);

// Whole milliseconds on the steady clock since `start`, for the log's phase timings.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace korvel
