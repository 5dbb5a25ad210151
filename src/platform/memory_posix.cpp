#include <sys/resource.h>

#include <charconv>
#include <fstream>
#include <string>

#include "platform/memory.hpp"

namespace korvel::platform {

int64_t PeakMemoryBytes() {
  // The high-water mark of this program's own memory. The kernel's ru_maxrss starts from the
  // parent's size when the program was started (fork copies it, exec keeps it), so a program
  // started by a large one would report that one's size.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmHWM:")) continue;
    const size_t digits = line.find_first_of("0123456789");
    int64_t kilobytes = 0;
    if (digits != std::string::npos &&
        std::from_chars(line.data() + digits, line.data() + line.size(), kilobytes).ec ==
            std::errc()) {
      return kilobytes * 1024;
    }
  }
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
}

}  // namespace korvel::platform
