#include "db/database.hpp"

#include "core/duration.hpp"

namespace korvel::db {

Error DeadlineError(const Deadline& deadline, const Error& cause) {
  return Error::Wrap(
      "statement cancelled after its deadline of " + FormatDuration(deadline.budget) + " passed: ",
      cause);
}

}  // namespace korvel::db
