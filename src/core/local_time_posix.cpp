#include "core/local_time.hpp"

namespace korvel {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime local;
  localtime_r(&t, &local.fields);
  local.utcOffsetSeconds = local.fields.tm_gmtoff;
  return local;
}

}  // namespace korvel
