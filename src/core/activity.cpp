#include "core/activity.hpp"

#include <chrono>
#include <mutex>
#include <utility>

namespace korvel {
namespace {

std::timed_mutex guard;
Activity current;

// The reporting thread may find the main thread stopped while it holds the lock.
constexpr auto kReadWait = std::chrono::milliseconds(200);

}  // namespace

void SetActivity(Activity activity) {
  // Nothing is allocated under the lock: the strings are moved in and the old ones freed after.
  std::unique_lock lock(guard);
  std::swap(current, activity);
}

Activity CurrentActivity() {
  std::unique_lock lock(guard, std::defer_lock);
  if (!lock.try_lock_for(kReadWait)) return {};
  return current;
}

ActivityScope::ActivityScope(std::string what, std::string state)
    : what_(std::move(what)), previous_(CurrentActivity()) {
  SetActivity({what_, std::move(state)});
}

ActivityScope::~ActivityScope() {
  SetActivity(std::move(previous_));
}

void ActivityScope::Step(std::string state) {
  SetActivity({what_, std::move(state)});
}

std::string InterruptionMessage(const Activity& activity, const std::string& how) {
  if (activity.what.empty()) return "Interrupted (" + how + ")";
  std::string message = activity.what + " interrupted (" + how + ")";
  if (!activity.state.empty()) message += " " + activity.state;
  return message;
}

}  // namespace korvel
