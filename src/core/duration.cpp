#include "core/duration.hpp"

#include <cstdint>
#include <limits>

#include "core/strings.hpp"

namespace korvel {
namespace {

struct Unit {
  std::string_view name;
  int64_t nanoseconds;
};

constexpr Unit kUnits[] = {
    {"ns", 1},       {"us", 1000},      {"\xc2\xb5s", 1000}, {"\xce\xbcs", 1000},
    {"ms", 1000000}, {"s", 1000000000}, {"m", 60000000000},  {"h", 3600000000000},
};

}  // namespace

Result<Duration> ParseDuration(std::string_view original) {
  auto invalid = [&original] { return Fail("invalid duration " + Quote(original)); };
  std::string_view s = original;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  // Accumulated in nanoseconds as an unsigned value, checked against the int64 range.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!s.empty()) {
    uint64_t whole = 0;
    size_t digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      if (whole > (kLimit - static_cast<uint64_t>(s[0] - '0')) / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(s[0] - '0');
      s.remove_prefix(1);
      ++digits;
    }
    uint64_t fraction = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        if (fraction <= (kLimit - 9) / 10) {  // further digits cannot change the result
          fraction = fraction * 10 + static_cast<uint64_t>(s[0] - '0');
          scale *= 10;
        }
        s.remove_prefix(1);
        ++digits;
      }
    }
    if (digits == 0) return invalid();  // neither digits before nor after the point
    size_t unitLength = 0;
    while (unitLength < s.size() && s[unitLength] != '.' &&
           (s[unitLength] < '0' || s[unitLength] > '9')) {
      ++unitLength;
    }
    if (unitLength == 0) return Fail("missing unit in duration " + Quote(original));
    const std::string_view unitName = s.substr(0, unitLength);
    s.remove_prefix(unitLength);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr) {
      return Fail("unknown unit " + Quote(unitName) + " in duration " + Quote(original));
    }
    const uint64_t per = static_cast<uint64_t>(unit->nanoseconds);
    if (whole > kLimit / per) return invalid();
    uint64_t value = whole * per;
    if (fraction > 0)
      value +=
          static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(per) / scale));
    if (value > kLimit || total > kLimit - value) return invalid();
    total += value;
  }
  const int64_t signedTotal = static_cast<int64_t>(total);
  return Duration(negative ? -signedTotal : signedTotal);
}

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (u < 1000000000) {
    // Below a second: the largest unit that keeps it whole.
    if (u % 1000000 == 0) return sign + std::to_string(u / 1000000) + "ms";
    if (u % 1000 == 0) return sign + std::to_string(u / 1000) + "us";
    return sign + std::to_string(u) + "ns";
  }
  std::string out = sign;
  const uint64_t hours = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  const uint64_t minutes = u / 60000000000ULL;
  u %= 60000000000ULL;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  std::string seconds = std::to_string(u / 1000000000ULL);
  if (const uint64_t frac = u % 1000000000ULL; frac > 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    seconds += "." + digits;
  }
  return out + seconds + "s";
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace korvel
