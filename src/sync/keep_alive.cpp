#include "sync/keep_alive.hpp"

#include "core/duration.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/host.hpp"

namespace korvel::sync {

Result<std::chrono::nanoseconds> KeepAliveInterval() {
  const std::string text = std::string(TrimSpace(platform::GetEnv(kKeepAliveSetting).value_or("")));
  if (text.empty()) return std::chrono::minutes(1);
  auto interval = ParseDuration(text);
  if (!interval || *interval <= std::chrono::nanoseconds::zero()) {
    return Fail(std::string(kKeepAliveSetting) +
                " must be a positive duration (\"1m\", \"30s\"), found " +
                Quote(TerminalSafe(text)));
  }
  return *interval;
}

SessionKeepAlive::SessionKeepAlive(db::Database& db, std::chrono::nanoseconds every,
                                   std::chrono::nanoseconds timeout)
    : db_(db), every_(every), timeout_(timeout), last_(std::chrono::steady_clock::now()) {}

void SessionKeepAlive::Tick() {
  const auto now = std::chrono::steady_clock::now();
  if (failed_ || now - last_ < every_) return;
  last_ = now;
  auto done = db_.Ping(db::DeadlineIn(timeout_));
  if (done) return;
  // The import that follows fails on the same session and says why; this only notes when.
  failed_ = true;
  Log().Warn("The database session that holds the sync lock stopped answering during the download",
             {{"error", done.error().message()}});
}

}  // namespace korvel::sync
