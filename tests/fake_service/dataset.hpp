#pragma once
// Generated data sets for the service double: a configuration list and the answers of a first
// and an incremental second pull, made deterministically from a seed and of any size.
//
// The data is valid, so a pull publishes it without a failure: every component's asset and
// shape exist and every record's configuration is in the list. It still holds what makes
// publishing work hard: labels that collide within a form, forms shared between
// configurations, option values (some unknown to their form), component details, shapes of
// every geometry kind in 2D, Z and ZM, self-intersecting polygons that need repair, components
// without a shape, hostile texts and identifiers, deletions. A test that wants a failure asks
// for it with a fault.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::testing {

class FakeService;

// A broken record a test may ask for; each adds one record to the first pull.
enum class DatasetFault {
  ComponentWithoutAsset,      // its parent asset exists nowhere: publishing fails
  ComponentWithMissingShape,  // names a shape never sent: publishing fails
  UnreadableWkt,              // WKT the database cannot read: publishing fails
  MOnlyWkt,                   // a POINT M: publishing refuses it
  StringCreatedAt,            // created_at sent as a JSON string: the raw import fails
  RecordWithoutId,            // the raw import fails
  UnknownConfiguration,       // an asset whose configuration is not in the list: a warning only
};

struct DatasetOptions {
  // Live records (assets, components, shapes) in the first pull, faults not counted.
  int64_t records = 1000;
  uint64_t seed = 1;
  // The first pull's timestamp (milliseconds); the second pull's is one day later.
  int64_t firstTimestamp = 1735689600000;  // 2025-01-01T00:00:00Z
  std::vector<DatasetFault> faults;
};

// What the published tables hold once a pull (and those before it) is published.
struct DatasetPublished {
  int64_t assets = 0;
  int64_t components = 0;
  int64_t shapes = 0;
  // Geometry type as the database reports it after repair ("Point", "MultiPolygon", ...).
  std::map<std::string, int64_t> shapesByType;
};

// What one pull's answer holds and what publishing it reports.
struct DatasetPullFacts {
  int64_t liveRecords = 0;          // created and updated records of every type
  int64_t deletedRecords = 0;       // identifiers in the deleted lists
  int64_t repairedShapes = 0;       // each one a repair warning
  int64_t unknownOptionValues = 0;  // each one a warning
  DatasetPublished publishedAfter;
};

class Dataset {
 public:
  // With `nightlyChanges` the second pull is a quiet night's: only the first this many groups
  // change (an asset updated, then a group deleted, in turn) and no group is added. Without
  // it, about one group in seven changes and one in a hundred is added.
  explicit Dataset(DatasetOptions options, std::optional<int64_t> nightlyChanges = std::nullopt);

  const DatasetOptions& Options() const { return options_; }
  int64_t FirstTimestamp() const { return options_.firstTimestamp; }
  int64_t SecondTimestamp() const { return options_.firstTimestamp + 86400000; }

  // The body of the configuration list call. It does not depend on the seed.
  std::string ConfigList() const;
  // Forms in the list whose labels collide: the collision warnings of every publishing run.
  static int CollidingForms();

  // The pull answers, each made in one pass into one string. `facts`, when given, receives
  // what the answer holds.
  std::string FirstPull(DatasetPullFacts* facts = nullptr) const;
  // Changes since the first pull: updated and new records, deleted ones, and the shapes that
  // go with them.
  std::string SecondPull(DatasetPullFacts* facts = nullptr) const;

 private:
  DatasetOptions options_;
  std::optional<int64_t> nightlyChanges_;
  // The first pull's groups (an asset, its shape, its components and theirs), one byte each.
  std::vector<uint8_t> plans_;
};

// How ServeDataset answers.
struct DatasetServing {
  // When set, only "Bearer <token>" is answered; anything else gets 401.
  std::string token;
  // Answer a pull from the first pull's timestamp with the second pull; without it, and for
  // any later checkpoint, the answer holds no changes.
  bool secondPull = true;
};

// The answers a data set is served with, made once and shared with every request for them.
struct DatasetAnswers {
  std::shared_ptr<const std::string> configList;
  std::shared_ptr<const std::string> firstPull;
  std::shared_ptr<const std::string> secondPull;  // null when not served
  DatasetPullFacts firstFacts;
  DatasetPullFacts secondFacts;
};

// Makes the data set's answers and serves them: the pull path (the first pull without
// last_pulled_at, the second from the first's timestamp) and the configuration list. Pacing
// and cutting are set on the service with SetDelivery. `edit`, when given, rewrites each
// answer's body (the configuration list and the pulls) once before it is served, for texts the
// generator does not write; the facts stay the generated ones.
DatasetAnswers ServeDataset(FakeService& service, const Dataset& dataset,
                            const DatasetServing& serving,
                            const std::function<void(std::string& body)>& edit = nullptr);

// The API paths the data set is served at.
inline constexpr const char* kSyncPullApiPath = "/v1/offline/sync/v2";
inline constexpr const char* kConfigListApiPath = "/v1/config/list";

}  // namespace korvel::testing
