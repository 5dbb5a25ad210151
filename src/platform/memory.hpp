#pragma once
// How much memory the process has used, for the figures a long pull reports.

#include <cstdint>

namespace korvel::platform {

// The largest resident set the process has had so far, in bytes; 0 when the system cannot say.
int64_t PeakMemoryBytes();

}  // namespace korvel::platform
