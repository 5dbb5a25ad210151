#pragma once
// A SQL Server mirror as far as the sync reads back what it wrote, played by the TDS stand-in
// for runs of the built program: the batches and raw rows the raw import sent, the stored
// classifications, which batches are applied and published, the published components with
// their assets and shapes (as far as the layer refresh reads them), the managed views and their
// stored styles. The reads of publishing and of the layer refresh are answered from that; every
// other statement is answered done. It runs no T-SQL: it proves what the program sends and that the
// program goes on with what a server answers, not what the server does with it. `sync status` is
// answered from the same: published rows are the raw rows of published batches.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "support/tds/script.hpp"
#include "support/tds_listener.hpp"

namespace korvel::testing {

class StandInMirror {
 public:
  // Answers on `server` from now on, as the database `database` on SQL Server `version`.
  explicit StandInMirror(TdsListener& server, std::string database = "mirror",
                         std::string version = "15.0.2000.5");
  StandInMirror(const StandInMirror&) = delete;
  StandInMirror& operator=(const StandInMirror&) = delete;

  // Rows the program stored per table (the bulk inserts it sent).
  size_t RowsIn(const std::string& table) const;
  size_t Batches() const;
  size_t PublishedBatches() const;
  std::set<std::string> ManagedViews() const;
  // Leaves the batch received at `index` (0: the first) unpublished, as a failed publishing does.
  void Unpublish(size_t index);
  // The style stored for each view, by view name.
  std::map<std::string, std::string> Styles() const;
  // The EPSG each stored batch carries, oldest first; and how often the shapes were relabelled.
  std::vector<int64_t> BatchEpsgs() const;
  int Relabels() const;
  // Each condition label on a published component with an asset and a shape, with its smallest
  // condition_raw (none when no component with it has one).
  std::map<std::string, std::optional<int64_t>> ConditionLabels() const;

 private:
  using Row = std::map<std::string, tds::Cell>;
  struct Batch {
    std::string id;  // as sent, lower case
    int64_t timestamp = 0;
    int64_t epsg = 0;
    bool applied = false;
    bool published = false;
    // When each step happened, by the stand-in's clock.
    std::chrono::system_clock::time_point receivedAt, appliedAt, publishedAt;
  };

  std::optional<tds::Reply> Answer(const tds::Request& r);
  tds::Reply StoreRows(const tds::Request& r);
  tds::Reply RawRows(const std::string& table, const tds::Request& r) const;
  tds::Reply BatchSize(const std::string& batch) const;
  const std::vector<size_t>& RowsInIdOrder(const std::string& table, const std::string& batch,
                                           bool deleted) const;
  tds::Reply Configurations(bool forRefresh) const;
  // `sync status`'s statements; the caller holds the lock.
  std::optional<tds::Reply> Status(const std::string& text, const tds::Request& r) const;
  std::optional<tds::Reply> StatusViews(const std::string& text, const tds::Request& r) const;
  // Moves a scratch table's rows into the published table, replacing rows of the same id.
  void Publish(const std::string& scratch, const std::string& table, const std::string& id);
  // The rows of the refresh's condition read: asset configuration, source view, label, and
  // the smallest raw value, one per label of a configuration and view.
  std::vector<std::vector<tds::Cell>> Conditions() const;

  std::string database_;
  std::string version_;
  mutable std::mutex mutex_;
  std::vector<Batch> batches_;
  std::map<std::string, std::vector<Row>> tables_;
  // Raw rows by table, upper-case batch and is_deleted, in id order; emptied as rows are stored.
  mutable std::map<std::tuple<std::string, std::string, bool>, std::vector<size_t>> idOrder_;
  // The identifiers in each published table.
  std::map<std::string, std::unordered_set<std::string>> publishedKeys_;
  std::set<std::string> managed_;  // "schema.name"
  // Each view's text as created, as OBJECT_DEFINITION gives it back.
  std::map<std::string, std::string> definitions_;
  std::set<std::string> catalogue_;  // "schema.name" of the geometry catalogue's entries
  std::map<std::string, std::string> styles_;
  int relabels_ = 0;
};

}  // namespace korvel::testing
