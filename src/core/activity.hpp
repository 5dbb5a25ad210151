#pragma once
// What the program is in the middle of, for the report of an interruption (Ctrl-C, SIGTERM):
// the work sets it as it moves from one step to the next, naming itself and what stopping at
// that step leaves behind. Read from the thread that reports the interruption.

#include <string>

namespace korvel {

struct Activity {
  std::string what;   // "Sync pull"
  std::string state;  // "while receiving changes: nothing was stored, ..."
};

// Replaces the current activity; an empty `what` means nothing in particular.
void SetActivity(Activity activity);
// The current activity. Gives up after a short wait when the thread setting it was stopped in
// the middle of doing so, and then answers with none.
Activity CurrentActivity();

// The activity for the life of a scope: set on the way in, the one before put back on the way
// out.
class ActivityScope {
 public:
  explicit ActivityScope(std::string what, std::string state = "");
  ~ActivityScope();
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;
  // The next step of the same work.
  void Step(std::string state);

 private:
  std::string what_;
  Activity previous_;
};

// "Sync pull interrupted (Ctrl-C) while ...", or "Interrupted (Ctrl-C)" when nothing in
// particular runs. `how` says what interrupted it.
std::string InterruptionMessage(const Activity& activity, const std::string& how);

}  // namespace korvel
