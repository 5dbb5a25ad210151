#include <windows.h>
#include <psapi.h>

#include "platform/memory.hpp"

namespace korvel::platform {

int64_t PeakMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.PeakWorkingSetSize);
}

}  // namespace korvel::platform
