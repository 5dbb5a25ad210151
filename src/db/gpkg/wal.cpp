#include "db/gpkg/wal.hpp"

#include <sqlite3.h>

#include <filesystem>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace korvel::db::gpkg {
namespace {

// SQLite's own automatic checkpoint: after a commit that leaves this many frames in the log.
constexpr int kCheckpointFrames = 1000;
// A log emptied by a checkpoint is cut back to this size when it starts again.
constexpr int64_t kLogLimitBytes = int64_t{64} << 20;
// Each frame of the log is a page and its header.
constexpr int64_t kFrameHeaderBytes = 24;

int64_t PageSize(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int64_t size = 4096;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    size = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return size;
}

}  // namespace

bool LogFilesThere(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(PathFromUtf8(path + "-wal"), ec);
}

void KeepLogFiles(sqlite3* db) {
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

void WriteAheadLog::Attach(sqlite3* db) {
  db_ = db;
  frameBytes_ = PageSize(db) + kFrameHeaderBytes;
  sqlite3_exec(db, ("PRAGMA journal_size_limit = " + std::to_string(kLogLimitBytes)).c_str(),
               nullptr, nullptr, nullptr);
  sqlite3_wal_hook(db, &WriteAheadLog::Committed, this);
  // The log and its shared memory stay beside the file when the connection ends (emptied, not
  // deleted): a reader opening the file meanwhile never finds them half gone, and one that may
  // not create files in the folder (another account's QGIS) reads through them instead of
  // falling back to reading the file as if nothing wrote it.
  KeepLogFiles(db);
  // What an earlier run left in the log (its readers have let go since) goes into the file now;
  // the frames still there are not this connection's writes.
  int inLog = 0, folded = 0;
  sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &inLog, &folded);
  lastFrames_ = inLog > 0 ? inLog : 0;
}

int WriteAheadLog::Committed(void* self, sqlite3* db, const char* name, int frames) {
  auto* log = static_cast<WriteAheadLog*>(self);
  // A log that started again holds only this commit's frames.
  const int appended = frames > log->lastFrames_ ? frames - log->lastFrames_ : frames;
  log->written_ += appended * log->frameBytes_;
  int folded = 0;
  if (frames >= kCheckpointFrames) {
    int inLog = 0;
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &inLog, &folded);
  }
  log->lastFrames_ = frames;
  Log().Debug("GeoPackage commit", {{"written_bytes", appended * log->frameBytes_},
                                    {"log_bytes", frames * log->frameBytes_},
                                    {"folded_bytes", folded * log->frameBytes_}});
  return SQLITE_OK;
}

void WriteAheadLog::Fold() {
  // A connection that only read (sync status, the cache export's listing) leaves the log alone
  // and never waits for readers.
  if (db_ == nullptr || written_ == 0) return;
  int inLog = 0, folded = 0;
  const int rc =
      sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, &inLog, &folded);
  Log().Debug("GeoPackage write-ahead log", {{"written_bytes", written_}});
  sqlite3* db = db_;
  db_ = nullptr;
  if (rc == SQLITE_OK || inLog <= 0 || sqlite3_get_autocommit(db) == 0) return;
  Log().Info(
      "Another program holds a read transaction on the GeoPackage (QGIS drawing, say): what the "
      "sync wrote since stays in its write-ahead log until it lets go and a later sync or reader "
      "folds it in",
      {{"log_bytes", static_cast<int64_t>(inLog) * frameBytes_},
       {"folded_bytes", static_cast<int64_t>(folded) * frameBytes_}});
}

}  // namespace korvel::db::gpkg
