/*
 * Runs the sync subcommands against one backend: configure, pull, status and rebuild. The
 * constructor reads the saved connection settings once and keeps either the state or its error,
 * and the commands reach them through ConnectionStateOrError. Pull and rebuild open the database
 * under the sync lock and bring the schema up to date, relabelling the stored shapes when their
 * EPSG differs from the configured one. Both then share PublishAndRefresh, which publishes the
 * waiting batches, checks the shapes against the EPSG's area and refreshes the QGIS layers,
 * recording each result in a RunSummary. At each stage the activity records what an interruption
 * would leave behind.
 */
#include "sync/sync_handler.hpp"

#include <algorithm>

#include "cli/progress.hpp"
#include "core/activity.hpp"
#include "core/duration.hpp"
#include "core/log.hpp"
#include "layers/refresh.hpp"
#include "platform/memory.hpp"
#include "platform/settings_folder.hpp"
#include "publish/publish.hpp"
#include "pull/pull.hpp"
#include "raw_import/raw_import.hpp"
#include "sync/console_dialogue.hpp"
#include "sync/keep_alive.hpp"
#include "sync/summary.hpp"

namespace korvel::sync {

SyncHandler::SyncHandler(db::Backend backend, std::istream& in, std::ostream& out, int inputFd,
                         bool outputColour, service::HttpClientWrapper client)
    : backend_(std::move(backend)),
      in_(in),
      out_(out),
      inputFd_(inputFd),
      outputColour_(outputColour),
      client_(std::move(client)) {
  // A failed read is not fatal here. The error is kept so that configure can still run its
  // dialogue and write new settings, while the other commands report the error through
  // ConnectionStateOrError.
  auto state = backend_.readSettings();
  if (state) {
    state_ = std::move(*state);
  } else {
    stateErr_ = state.error();
  }
}

Result<const db::ConnectionState*> SyncHandler::ConnectionStateOrError() const {
  // A load error takes precedence over a missing state, and no caller is ever handed a state that
  // is not loaded.
  if (stateErr_)
    return Wrapf("could not load " + backend_.label + " connection state: ", *stateErr_);
  if (!state_ || !state_->IsLoaded()) {
    return Fail(backend_.label +
                " connection state is not available; run 'korvel-cli sync configure --database " +
                backend_.name + "'");
  }
  return state_.get();
}

namespace {

// Relabelling every stored shape takes longer than the short steps' deadline on a large mirror.
constexpr auto kEPSGChangeBudget = std::chrono::seconds(300);

// An EPSG the mirror's stored shapes carry other than the configured one, when the backend
// tells.
std::optional<int64_t> StoredEPSG(db::Database& db, const db::SyncStatements& sql, int64_t epsg,
                                  const db::Deadline& deadline) {
  // A backend without a statement for the stored EPSG never reports a change, so
  // InitialiseEnvironment neither warns nor widens its deadline for it.
  if (sql.storedEpsg.empty()) return std::nullopt;
  auto rows = db.QueryAll(deadline, sql.storedEpsg, {db::Value{epsg}});
  // A failed read is logged only at debug level and treated as no change, so the schema step goes
  // on with the configured EPSG.
  if (!rows) {
    Log().Debug("Could not read the mirror's EPSG", {{"error", rows.error().message()}});
    return std::nullopt;
  }
  if (rows->empty() || rows->front().empty()) return std::nullopt;
  const auto* stored = std::get_if<int64_t>(&rows->front().front());
  // Only an integer that differs from the configured EPSG counts as a change; a null cell, a value
  // of another type or the same EPSG all give nullopt.
  if (stored == nullptr || *stored == epsg) return std::nullopt;
  return *stored;
}

// Said once, when the stored shapes are found to carry another EPSG than the configured one.
void WarnEPSGChange(const std::string& label, int64_t stored, int64_t epsg) {
  const std::string from = std::to_string(stored), to = std::to_string(epsg);
  Log().Warn("The geometry EPSG of this " + label + " mirror changes from " + from + " to " + to +
             ". Coordinates are not transformed: the service's coordinates are read as EPSG " + to +
             " from now on, and every shape already stored is relabelled EPSG " + to +
             " (the published geometry and the stored batches a rebuild publishes again); the "
             "component views and the QGIS layer views are made again with it. " +
             to + " must be the Korvel client's default EPSG.");
}

// Relabels every stored shape with the configured EPSG inside `tx`, where the backend does it
// by a statement of its own.
Status RelabelEPSG(db::Transaction& tx, const db::Backend& backend, int64_t epsg) {
  // With no relabel statement there is nothing to do, and success lets the schema commit go ahead.
  if (backend.sql->relabelEpsg.empty()) return {};
  auto relabelled = tx.Exec(backend.sql->relabelEpsg, {db::Value{epsg}});
  if (!relabelled) {
    return Wrapf("could not relabel the " + backend.label + " mirror's shapes with EPSG " +
                     std::to_string(epsg) + ": ",
                 relabelled.error());
  }
  return {};
}

}  // namespace

Result<bool> SyncHandler::InitialiseEnvironment(db::Database& db, bool repair) {
  auto state = ConnectionStateOrError();
  if (!state) return std::unexpected(state.error());
  const int64_t epsg = (*state)->GetEPSG();
  auto budget = (*state)->GetDefaultTimeout();
  // The stored EPSG is read before the schema transaction begins, under its own deadline, so the
  // decision to relabel is fixed before any script runs.
  const std::optional<int64_t> stored =
      StoredEPSG(db, *backend_.sql, epsg, db::DeadlineIn((*state)->GetDefaultTimeout()));
  const bool changed = stored.has_value();
  if (changed) {
    WarnEPSGChange(backend_.label, *stored, epsg);
    // The deadline is raised only when shapes are to be relabelled. With a 30 s default timeout, a
    // changed EPSG runs under 300 s and an unchanged mirror under 30 s.
    budget = std::max<std::chrono::nanoseconds>(budget, kEPSGChangeBudget);
  }
  auto tx = db.Begin(db::DeadlineIn(budget));
  if (!tx) return Wrapf("could not start " + backend_.label + " schema transaction: ", tx.error());
  // Configure asks for repair explicitly. The backend's repair hook, when it has one, runs inside
  // the same transaction before any script.
  if (repair && backend_.allowSchemaRepair) {
    if (auto st = backend_.allowSchemaRepair(**tx); !st)
      return Wrapf("could not start " + backend_.label + " schema repair: ", st.error());
  }
  // The scripts apply in the backend's listed order inside one transaction, and a failing script
  // returns before Commit, so none of them is committed.
  for (const db::SchemaScript& script : backend_.schema) {
    const auto started = std::chrono::steady_clock::now();
    if (auto st = backend_.applyScript(**tx, script, epsg); !st) {
      return Wrapf(
          "could not apply " + backend_.label + " schema " + std::string(script.name) + ": ",
          st.error());
    }
    Log().Debug("Applied",
                {{"file", std::string(script.name)}, {"milliseconds", MillisecondsSince(started)}});
  }
  // Relabelling follows the scripts so that it runs against the updated schema, and it commits
  // with them: the new EPSG and the relabelled shapes are stored together.
  if (changed) {
    if (auto st = RelabelEPSG(**tx, backend_, epsg); !st) return std::unexpected(st.error());
  }
  const auto committing = std::chrono::steady_clock::now();
  if (auto st = (*tx)->Commit(); !st)
    return Wrapf("could not commit " + backend_.label + " schemas: ", st.error());
  Log().Debug("Committed the schema", {{"milliseconds", MillisecondsSince(committing)}});
  // True tells ConfigureDatabase that the EPSG changed, which it answers by remaking the QGIS
  // layers.
  return changed;
}

Status SyncHandler::ConfigureEnvironment() {
  if (auto st = platform::MakeAuthDir(); !st) return st;
  const db::ConnectionState* current = state_.get();
  std::unique_ptr<db::ConnectionState> empty;
  // Without any loaded state, the backend's empty settings provide the file path and the
  // configuration dialogue.
  if (current == nullptr) {
    empty = backend_.emptySettings();
    current = empty.get();
  }
  auto path = current->FilePath();
  if (!path) return std::unexpected(path.error());

  // The keep-or-change prompt is offered only for a state that loaded without error; a settings
  // file that failed to load goes straight to the dialogue.
  if (!stateErr_ && state_ && state_->IsLoaded()) {
    state_->LogState();
    auto change =
        cli::Prompt(*this,
                    "Existing " + backend_.label +
                        " configuration was found.\n\nChange these connection settings? [y/N]",
                    false);
    if (!change) return std::unexpected(change.error());
    // Keeping the settings still tests the connection and brings the schema up to date through
    // ConfigureDatabase.
    if (!*change) {
      Log().Info("Done! Existing " + backend_.label +
                 " connection configuration has been retained.");
      Log().Info("Testing DB Connection");
      if (auto st = state_->Test(); !st) return st;
      return ConfigureDatabase();
    }
  }
  ConsoleDialogue dialogue(*this);
  auto configured = current->Configure(dialogue);
  if (!configured)
    return Wrapf("error running configure for database connection: ", configured.error());
  if (auto st = (*configured)->Save(); !st) return st;
  Log().Info("Wrote Config File: " + *path + "\n");
  // The file stays written even when the test fails, so the next run offers these values.
  if (auto st = (*configured)->Test(); !st) return st;
  // Only after the test passes does the handler adopt the new state and drop the earlier load
  // error, so that ConfigureDatabase reads the new settings.
  state_ = std::move(*configured);
  stateErr_.reset();
  return ConfigureDatabase();
}

Status SyncHandler::ConfigureDatabase() {
  auto state = ConnectionStateOrError();
  if (!state) return std::unexpected(state.error());
  // Under the sync lock: the schema, and with a new EPSG the published shapes, never change
  // under a running pull.
  auto db = OpenLocked(**state);
  if (!db) return std::unexpected(db.error());
  auto changed = InitialiseEnvironment(**db, /*repair=*/true);
  if (!changed) return std::unexpected(changed.error());
  // An unchanged EPSG leaves the layers as they are.
  if (!*changed) return {};
  // The schema and the relabel are already committed at this point, so the error reports the new
  // EPSG as in effect and leaves only the layers to the next pull.
  if (auto st = layers::RefreshQGISLayers(**db, (*state)->GetEPSG(), backend_.layerSql); !st) {
    return Wrapf("the mirror now carries EPSG " + std::to_string((*state)->GetEPSG()) +
                     ", but its QGIS layers could not be made again; the next pull makes them: ",
                 st.error());
  }
  return {};
}

namespace {

publish::PublishOptions PublishingProgress(cli::ProgressLine& progress) {
  publish::PublishOptions options;
  // The callback captures the progress line by reference, so these options must not outlive it;
  // PublishAndRefresh uses them only within its caller's scope.
  options.progress = [&progress](const std::string& batch, int64_t done, int64_t total) {
    progress.Show("Publishing batch " + batch + ": " + cli::FormatCount(done) + " of " +
                  cli::FormatCount(total) + " records");
  };
  return options;
}

struct StageFailure {
  // This tells the caller which message to give: false means publishing stopped, and true means
  // every batch was published but the layer refresh failed.
  bool inRefresh = false;  // publishing finished; the layer refresh failed
  Error error;
};

// What an interruption leaves at each step (reported with "Sync pull interrupted (Ctrl-C) ").
// Every step writes in transactions of its own, and the database rolls back one that a killed
// program leaves open.
constexpr const char* kInterruptedBeforeStoring =
    "before anything was stored: the mirror is as it was";
constexpr const char* kInterruptedWhileReceiving =
    "while receiving changes from Korvel: nothing was stored, the mirror is as it was; the next "
    "pull fetches these changes again";
constexpr const char* kInterruptedInRefresh =
    "while refreshing the QGIS layers: every stored batch is published, and the layers' "
    "transaction is rolled back, so they are as they were; the next pull makes them again";

// The batch ID is known only once the answer is fetched, so this message is built then instead of
// being kept as a constant.
std::string InterruptedWhileStoring(const std::string& batch) {
  return "while storing the changes received as batch " + batch +
         ": its transaction is not committed, so nothing was stored and the next pull fetches "
         "these changes again (if its commit had already begun, 'korvel-cli sync status' shows "
         "the batch as stored, and the next pull publishes it)";
}

std::string InterruptedWhilePublishing(const std::string& subcommand, const std::string& batch) {
  // For rebuild the batch ID is empty, so this message speaks of the whole republish, whose
  // published tables were already emptied.
  if (subcommand == "rebuild") {
    return "while publishing the stored batches again: the published tables were emptied, the "
           "batches published again so far stay published and the rest wait; the next pull or "
           "'korvel-cli sync rebuild' publishes them";
  }
  return "while publishing: batch " + batch +
         " is stored and waits to be published (the batch being published is rolled back); the "
         "next pull, or 'korvel-cli sync rebuild', publishes every waiting batch";
}

// Counting the shapes against the EPSG's area of use reads every envelope once.
constexpr auto kAreaCheckBudget = std::chrono::seconds(300);

// Most published shapes outside the area of use of the mirror's EPSG mean the data is in
// another system than the one configured: said once per run that published something, with
// the command that changes it. The check is a courtesy; when it cannot run, the run goes on.
void CheckShapesInEpsgArea(db::Database& db, const db::Backend& backend, int64_t epsg,
                           RunSummary& summary) {
  // A run that published nothing skips the check, so a pull without changes does not scan every
  // envelope.
  if (summary.batches == 0) return;
  const auto started = std::chrono::steady_clock::now();
  auto area = CheckShapeArea(db, *backend.sql, epsg, db::DeadlineIn(kAreaCheckBudget));
  Log().Debug("Checked the shapes against the EPSG's area of use",
              {{"milliseconds", MillisecondsSince(started)}});
  // A failed check is logged only at debug level and leaves the summary's count at zero, so the
  // run's outcome does not depend on it.
  if (!area) {
    Log().Debug("Could not check the shapes against the EPSG's area of use",
                {LogField(area.error())});
    return;
  }
  // The warning is given only when more than half of the shapes lie outside: with 100 shapes, 51
  // outside warn and 50 do not. No area for the EPSG stays silent.
  if (!*area || !(*area)->MostlyOutside()) return;
  Log().Warn(AreaWarning(**area, "korvel-cli sync configure --database " + backend.name),
             {{"epsg", epsg}, {"shapes", (*area)->shapes}, {"outside", (*area)->outside}});
  // The outside count goes into the summary, where it adds a single warning and a field of its
  // own.
  summary.shapesOutsideEpsgArea = (*area)->outside;
}

// The stages after the raw import that pull and rebuild share: publishing every pending batch,
// its warnings logged whether or not it failed, then the QGIS layer refresh. What they did goes
// into the summary.
std::optional<StageFailure> PublishAndRefresh(db::Database& db, const db::Backend& backend,
                                              int64_t epsg, cli::ProgressLine& progress,
                                              RunSummary& summary, const std::string& batch) {
  SetActivity(
      {"Sync " + summary.subcommand, InterruptedWhilePublishing(summary.subcommand, batch)});
  // The outcome carries counts and warnings even when publishing fails. They are copied into the
  // summary and logged before the error is checked, so the summary line shows what got through.
  const publish::PublishOutcome published =
      publish::publishAssetsComponents(db, *backend.sql, PublishingProgress(progress));
  progress.Clear();
  publish::logPublishingWarnings(published.warnings);
  summary.batches = published.committedBatches;
  summary.records = published.records;
  summary.shapes = published.shapes;
  summary.warnings = published.warnings;
  // A publishing error skips both the area check and the layer refresh; layerViews stays unset, so
  // SummaryFields leaves out that field.
  if (published.error) return StageFailure{false, *published.error};
  CheckShapesInEpsgArea(db, backend, epsg, summary);
  SetActivity({"Sync " + summary.subcommand, kInterruptedInRefresh});
  const auto started = std::chrono::steady_clock::now();
  auto refreshed = layers::RefreshQGISLayers(db, epsg, backend.layerSql);
  // On a refresh failure, layerViews and viewsNotRemoved stay unset, but the area check has
  // already run and may have set its count.
  if (!refreshed) return StageFailure{true, refreshed.error()};
  Log().Debug("QGIS layers refreshed",
              {{"views", refreshed->layerViews}, {"milliseconds", MillisecondsSince(started)}});
  summary.layerViews = refreshed->layerViews;
  summary.viewsNotRemoved = refreshed->notRemoved;
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<db::Database>> SyncHandler::OpenLocked(const db::ConnectionState& state) {
  auto db = state.OpenDB();
  if (!db) return std::unexpected(db.error());
  // The lock is taken on the session of the returned database, so a caller must do its locked work
  // through this same object.
  auto locked = (*db)->QueryAll(db::DeadlineIn(state.GetDefaultTimeout()), backend_.sql->tryLock);
  if (!locked)
    return Wrapf("could not take the " + backend_.label + " sync lock: ", locked.error());
  // The backend may answer the lock query with true or with 1. Anything else, including no row or
  // an empty row, is read as a lock held by another run.
  const bool held = !locked->empty() && !locked->front().empty() &&
                    (locked->front().front() == db::Value{true} ||
                     locked->front().front() == db::Value{int64_t{1}});
  if (!held) {
    return Fail("another sync pull or rebuild is running against this " + backend_.label +
                " database; try again when it has finished");
  }
  return db;
}

Status SyncHandler::PullChanges() {
  // The activity begins with the message for an interruption before anything is stored and is
  // moved forward at each stage that follows.
  ActivityScope activity("Sync pull", kInterruptedBeforeStoring);
  auto state = ConnectionStateOrError();
  if (!state) return std::unexpected(state.error());
  // The part size and the keep-alive interval are read before the lock is taken, so a bad setting
  // fails without touching the database.
  const auto partBytes = raw_import::PayloadPartBytes();
  if (!partBytes) return std::unexpected(partBytes.error());
  const auto keepAliveEvery = KeepAliveInterval();
  if (!keepAliveEvery) return std::unexpected(keepAliveEvery.error());
  auto db = OpenLocked(**state);
  if (!db) return std::unexpected(db.error());
  auto started = std::chrono::steady_clock::now();
  // The schema, with any EPSG relabel, is brought up to date before the checkpoint is read, so the
  // rest of the pull runs against the current tables.
  if (auto st = InitialiseEnvironment(**db); !st) return std::unexpected(st.error());
  Log().Debug("Schema ready", {{"milliseconds", MillisecondsSince(started)}});

  auto checkpoint = raw_import::loadSyncCheckpoint(db::DeadlineIn((*state)->GetDefaultTimeout()),
                                                   **db, *backend_.sql, backend_.label);
  if (!checkpoint) return std::unexpected(checkpoint.error());

  cli::ProgressLine progress;
  activity.Step(kInterruptedWhileReceiving);
  started = std::chrono::steady_clock::now();
  // The lock's session is kept in use while the answer downloads (keep_alive.hpp); the download
  // itself never goes quiet for long, as a silence ends it.
  SessionKeepAlive keepAlive(**db, *keepAliveEvery, (*state)->GetDefaultTimeout());
  // A long answer (a first pull of a large data set) is kept in a temporary file, from which
  // its parts and records are read back.
  auto stash = pull::FetchSyncPull(
      client_, *checkpoint, std::min(pull::kAnswerInMemoryBytes, *partBytes),
      [&progress, &keepAlive](size_t received, std::optional<uint64_t> total) {
        progress.Show("Receiving changes: " + cli::FormatBytesOf(received, total));
        keepAlive.Tick();
      });
  // The line is cleared before the error is checked, so a failure message is not printed over the
  // progress text.
  progress.Clear();
  if (!stash) return std::unexpected(stash.error());
  Log().Debug("Sync pull fetched", {{"bytes", static_cast<int64_t>(stash->answer->Bytes())},
                                    {"milliseconds", MillisecondsSince(started)},
                                    {"peak_memory_bytes", platform::PeakMemoryBytes()}});

  started = std::chrono::steady_clock::now();
  activity.Step(InterruptedWhileStoring(stash->batchID));
  auto imported = raw_import::importSyncStash(
      **db, *backend_.sql, backend_.label, (*state)->GetEPSG(), *stash,
      [&progress](std::string_view type, int64_t rows, int64_t total) {
        progress.Show("Storing raw " + std::string(type) + ": " + cli::FormatCount(rows) + " of " +
                      cli::FormatCount(total) + " rows");
      },
      *partBytes);
  progress.Clear();
  if (!imported) return std::unexpected(imported.error());
  // The batch ID is copied out because the stash is reset just below.
  const std::string batchID = stash->batchID;
  Log().Debug("Raw batch imported", {{"batch", batchID},
                                     {"rows", imported->rows},
                                     {"milliseconds", MillisecondsSince(started)},
                                     {"peak_memory_bytes", platform::PeakMemoryBytes()}});
  *stash = pull::PullStash{};  // the answer is stored: its memory goes back before publishing reads
                               // the batches

  RunSummary summary;
  summary.subcommand = "pull";
  const auto failed =
      PublishAndRefresh(**db, backend_, (*state)->GetEPSG(), progress, summary, batchID);
  // The summary is logged before the result is checked, so a failed run still ends with its line.
  LogSummary(summary);
  // A publishing failure leaves the imported batch stored and waiting; a refresh failure happens
  // after everything was published.
  if (failed && !failed->inRefresh) {
    return Wrapf(backend_.label + " raw batch " + batchID +
                     " imported, but assets/components publishing failed; pending raw batches "
                     "will be retried on the next pull: ",
                 failed->error);
  }
  if (failed) {
    return Wrapf(backend_.label + " batch " + batchID +
                     " imported and published, but QGIS layer refresh failed; it will be retried "
                     "on the next pull: ",
                 failed->error);
  }
  return {};
}

Result<MirrorStatus> SyncHandler::ReadStatus() {
  auto state = ConnectionStateOrError();
  if (!state) return std::unexpected(state.error());
  MirrorStatus status;
  status.backend = backend_.name;
  status.label = backend_.label;
  status.location = (*state)->Location();
  status.configureCommand = (*state)->ConfigureCommand();
  status.epsg = (*state)->GetEPSG();
  // Status opens the database to read only and takes no sync lock.
  auto db = (*state)->OpenToRead();
  if (!db) return std::unexpected(db.error());
  // A successful open without a database means there is no mirror to read, so the status carries
  // only the settings, with mirrorPresent false.
  if (!*db) {
    status.mirrorPresent = false;
    return status;
  }
  auto st =
      ReadMirrorStatus(***db, backend_, db::DeadlineIn((*state)->GetDefaultTimeout()), status);
  if (!st) return std::unexpected(st.error());
  return status;
}

Status SyncHandler::Rebuild() {
  ActivityScope activity("Sync rebuild",
                         "before the published tables were emptied: the mirror is as it was");
  auto state = ConnectionStateOrError();
  if (!state) return std::unexpected(state.error());
  auto db = OpenLocked(**state);
  if (!db) return std::unexpected(db.error());

  // The schema first, as a pull brings it up to date: what a newer release's statements need,
  // and a changed EPSG carried through (a mirror left half relabelled by an earlier release
  // too) before the stored batches are published again.
  if (auto st = InitialiseEnvironment(**db); !st) return std::unexpected(st.error());
  // The reset runs in a transaction of its own and commits before publishing starts, so every
  // stored batch waits again. An interruption after this point leaves the published tables only
  // partly filled.
  auto tx = (*db)->Begin(db::DeadlineIn((*state)->GetDefaultTimeout()));
  if (!tx)
    return Wrapf("could not start " + backend_.label + " rebuild reset transaction: ", tx.error());
  Log().Info("Clearing korvel core tables");
  if (auto reset = (*tx)->Exec(backend_.sql->resetPublished); !reset) {
    return Wrapf("could not reset " + backend_.label + " published data for rebuild: ",
                 reset.error());
  }
  if (auto st = (*tx)->Commit(); !st)
    return Wrapf("could not commit " + backend_.label + " rebuild reset: ", st.error());

  cli::ProgressLine progress;
  RunSummary summary;
  summary.subcommand = "rebuild";
  // Rebuild publishes no single batch, so it passes an empty batch ID, which its interruption
  // message never shows.
  const auto failed = PublishAndRefresh(**db, backend_, (*state)->GetEPSG(), progress, summary, "");
  LogSummary(summary);
  // Batches already published by the rebuild stay committed; the rest wait for the next pull.
  if (failed && !failed->inRefresh) {
    return Wrapf(backend_.label +
                     " rebuild publishing failed; completed batches remain committed and pending "
                     "batches can be retried on the next pull: ",
                 failed->error);
  }
  if (failed) {
    return Wrapf(backend_.label +
                     " published data rebuilt, but QGIS layer refresh failed; it can be retried on "
                     "the next pull or rebuild: ",
                 failed->error);
  }
  return {};
}

}  // namespace korvel::sync
