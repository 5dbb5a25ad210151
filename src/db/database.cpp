#include "db/database.hpp"

#include "core/duration.hpp"

namespace korvel::db {

Error DeadlineError(const Deadline& deadline, const Error& cause) {
  return Error("statement cancelled after its deadline of " + FormatDuration(deadline.budget) +
                   " passed: " + cause.message(),
               DeadlinePassed());
}

const Error& DeadlinePassed() {
  static const Error e("the deadline passed");
  return e;
}

const Error& ConnectionLost() {
  static const Error e("the connection to the database was lost");
  return e;
}

const Error& CommitOutcomeUnknown() {
  static const Error e("the answer to COMMIT was lost");
  return e;
}

Error ConnectionLostError(std::string message) {
  return Error(std::move(message), ConnectionLost());
}

Error CommitUnknownError(const Error& cause) {
  return Error(
      "the answer to COMMIT never came, so whether the transaction was stored is unknown: " +
          cause.message(),
      CommitOutcomeUnknown());
}

bool IsConnectionFailure(const Error& e) {
  return e.Is(ConnectionLost()) || e.Is(DeadlinePassed()) || e.Is(CommitOutcomeUnknown());
}

}  // namespace korvel::db
