#pragma once
// The system's local time zone: calendar fields of an instant and the zone's offset from UTC at
// that instant. One implementation per operating system.

#include <ctime>

namespace korvel {

struct LocalTime {
  std::tm fields{};
  long utcOffsetSeconds = 0;  // east of UTC is positive: +36000 for Melbourne in winter
};

LocalTime ToLocalTime(std::time_t t);

}  // namespace korvel
