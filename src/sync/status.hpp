#pragma once
// `sync status`: the mirror's state at a glance, read without changing anything and without
// the sync lock, so it answers while a pull runs: when batches were last received, applied and
// published, the batches still waiting to be published, the published rows, the layer views.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "core/error.hpp"
#include "db/backend.hpp"
#include "db/database.hpp"

namespace korvel::sync {

// The exit status of `sync status` when batches are pending: neither success (0), nor a failed
// command (1), nor a bad flag (2), so a monitoring check can tell them apart.
inline constexpr int kPendingExitStatus = cli::kAttentionExitStatus;

// A moment in the server's clock: UTC as RFC 3339 ("2026-03-04T15:04:05Z") and how long ago.
struct StatusMoment {
  std::string utc;
  int64_t secondsAgo = 0;
};

struct PendingBatch {
  std::string id;
  StatusMoment received;  // secondsAgo: how long it has waited
};

struct MirrorStatus {
  std::string backend;  // "postgres"
  std::string label;    // "PostgreSQL"
  bool schemaPresent = false;
  int64_t batches = 0;
  std::optional<StatusMoment> lastReceived, lastApplied, lastPublished;
  std::vector<PendingBatch> pending;  // oldest first
  int64_t assets = 0;
  int64_t components = 0;
  std::vector<std::pair<std::string, int64_t>> shapes;  // by type name
  int64_t layerViews = 0;
};

Result<MirrorStatus> ReadMirrorStatus(db::Database& database, const db::Backend& backend,
                                      const db::Deadline& deadline);

// For people: one aligned line per fact, ages as "3h 4m".
std::string StatusText(const MirrorStatus& status);
// For scripts: one JSON object (keys in README's "sync status").
std::string StatusJSON(const MirrorStatus& status);
// "45s", "12m", "3h 4m", "2d 5h".
std::string AgeText(int64_t seconds);

}  // namespace korvel::sync
