#include <sys/resource.h>

#include "platform/memory.hpp"

namespace korvel::platform {

int64_t PeakMemoryBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
}

}  // namespace korvel::platform
