#include "platform/host.hpp"

namespace korvel::platform {

const char* BuildArch() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return "amd64";
#endif
}

}  // namespace korvel::platform
