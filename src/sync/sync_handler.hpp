#pragma once
// The sync handler: owns one backend's connection settings for a run and carries out
// `sync configure` (ask, test, store, create the schema). The stages it calls are written once;
// what differs between backends lives in its Backend description.

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/prompt.hpp"
#include "db/backend.hpp"
#include "service/api_client.hpp"
#include "sync/status.hpp"

namespace korvel::sync {

class SyncHandler final : public cli::ReaderWriter {
 public:
  // `outputColour`: whether `out` is a terminal that shows colour.
  SyncHandler(db::Backend backend, std::istream& in, std::ostream& out, int inputFd,
              bool outputColour, service::HttpClientWrapper client);

  Result<const db::ConnectionState*> ConnectionStateOrError() const;
  Status ConfigureEnvironment();
  // Applies the schema scripts on `db` in one transaction, letting them repair the program's
  // own tables when `repair` (sync configure). When the mirror's geometry EPSG differs from the
  // settings', says what the change means first; returns whether it did.
  Result<bool> InitialiseEnvironment(db::Database& db, bool repair = false);
  // `sync pull`: fetch, store the batch, publish every pending batch.
  Status PullChanges();
  // `sync rebuild`: empty the published tables and publish every stored batch again.
  Status Rebuild();
  // `sync status`: the mirror's state, read without changing anything or taking the sync lock.
  Result<MirrorStatus> ReadStatus();

  std::istream& InputReader() override { return in_; }
  std::ostream& OutputWriter() override { return out_; }
  int InputDescriptor() const override { return inputFd_; }
  bool OutputColour() const override { return outputColour_; }

 private:
  // Opens the database and takes the session's sync lock on it, so a second pull or rebuild
  // against the same database stops at once instead of interleaving with this one.
  Result<std::unique_ptr<db::Database>> OpenLocked(const db::ConnectionState& state);
  // The end of `sync configure`: the schema applied under the sync lock, and the QGIS layers
  // made again when the EPSG changed.
  Status ConfigureDatabase();

  db::Backend backend_;
  std::unique_ptr<db::ConnectionState> state_;
  std::optional<Error> stateErr_;
  std::istream& in_;
  std::ostream& out_;
  int inputFd_;
  bool outputColour_;
  service::HttpClientWrapper client_;
};

}  // namespace korvel::sync
