#include "core/local_time.hpp"

namespace korvel {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime local;
  localtime_s(&local.fields, &t);
  // The C runtime has no offset field: reading the local fields back as if they were UTC gives
  // the instant shifted by the offset.
  std::tm copy = local.fields;
  local.utcOffsetSeconds = static_cast<long>(_mkgmtime(&copy) - t);
  return local;
}

}  // namespace korvel
