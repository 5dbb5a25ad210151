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

// The exit statuses of `sync status`, so a monitoring check can tell its answers apart: 0 when
// everything stored is published, and beside 1 (the state cannot be read) and 2 (a bad flag):
inline constexpr int kPendingExitStatus =
    cli::kAttentionExitStatus;                       // batches wait to be published
inline constexpr int kNoMirrorExitStatus = 4;        // no file, or no sync schema in it
inline constexpr int kNeverPublishedExitStatus = 5;  // a mirror nothing was ever published into

// A moment in the server's clock: UTC as RFC 3339 ("2026-03-04T15:04:05Z") and how long ago.
struct StatusMoment {
  std::string utc;
  int64_t secondsAgo = 0;
};

struct PendingBatch {
  std::string id;
  StatusMoment received;  // secondsAgo: how long it has waited
};

// How the published shapes lie against the area of use of the mirror's EPSG.
struct AreaCheck {
  int64_t epsg = 0;
  std::string name;     // the system's name: "GDA94 / MGA zone 55"
  int64_t shapes = 0;   // counted only when some lie outside: 0 when none do
  int64_t outside = 0;  // shapes whose envelope lies wholly outside the area
  // Most shapes outside: the EPSG is likely not the one the data is in.
  bool MostlyOutside() const { return shapes > 0 && outside * 2 > shapes; }
};

struct MirrorStatus {
  std::string backend;   // "postgres"
  std::string label;     // "PostgreSQL"
  std::string location;  // the file, or the database and its server
  std::string configureCommand;
  bool mirrorPresent = true;  // false: there is no file to read (the GeoPackage)
  bool schemaPresent = false;
  int64_t batches = 0;
  std::optional<StatusMoment> lastReceived, lastApplied, lastPublished;
  std::vector<PendingBatch> pending;  // oldest first
  int64_t assets = 0;
  int64_t components = 0;
  std::vector<std::pair<std::string, int64_t>> shapes;  // by type name
  int64_t layerViews = 0;
  int64_t epsg = 0;               // the settings'
  std::optional<AreaCheck> area;  // nullopt: PROJ gives no area for the EPSG, or no shapes
};

// Reads the state of a mirror that exists (`status` carries the backend, the location and the
// EPSG already).
Status ReadMirrorStatus(db::Database& database, const db::Backend& backend,
                        const db::Deadline& deadline, MirrorStatus& status);

// Counts the published shapes outside the area of use of `epsg`; nullopt when PROJ's database
// gives the EPSG no area.
Result<std::optional<AreaCheck>> CheckShapeArea(db::Database& database,
                                                const db::SyncStatements& sql, int64_t epsg,
                                                const db::Deadline& deadline);
// The warning when most shapes lie outside the area, naming the command that changes the EPSG.
std::string AreaWarning(const AreaCheck& area, const std::string& configureCommand);

// 0, kPendingExitStatus, kNoMirrorExitStatus or kNeverPublishedExitStatus.
int StatusExitStatus(const MirrorStatus& status);

// For people: one aligned line per fact, ages as "3h 4m".
std::string StatusText(const MirrorStatus& status);
// For scripts: one JSON object (keys in README's "sync status").
std::string StatusJSON(const MirrorStatus& status);
// "45s", "12m", "3h 4m", "2d 5h".
std::string AgeText(int64_t seconds);

}  // namespace korvel::sync
