#pragma once
// RFC 3339 times carried through our JSON: checked strictly and written again with the fraction
// only as long as needed and the offset that was received.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel {

// "2024-05-01T10:20:30.120+10:00" becomes "2024-05-01T10:20:30.12+10:00"; a zero offset is
// written as Z. Fractions beyond nanoseconds are cut. Anything else is an error.
Result<std::string> NormalizeRFC3339(std::string_view text);

// The number of days in a month (1 to 12) of the proleptic Gregorian calendar.
int DaysInMonth(int year, int month);

// The zero time as written for an absent or null time.
inline constexpr const char* kZeroTimeRFC3339 = "0001-01-01T00:00:00Z";

}  // namespace korvel
