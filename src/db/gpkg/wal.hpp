#pragma once
// The write-ahead log of the sync's GeoPackage connection. A reader that holds a read
// transaction (QGIS drawing, a project left open) keeps every page written since it began in
// the log, so the log grows with what the sync writes until the reader lets go. Each commit is
// counted (logged at debug level, for the figures of what a pull writes), the log is folded into
// the file as SQLite's automatic checkpoint would, and once the readers let go it is cut back to
// a bounded size, at the latest when the connection ends. The log's files stay beside the
// GeoPackage, empty, when the connection ends.

#include <cstdint>
#include <string>

struct sqlite3;

namespace korvel::db::gpkg {

// Whether the log's file lies beside the GeoPackage at `path` (a writer left it there).
bool LogFilesThere(const std::string& path);
// The log's files stay beside the file when the connection `db` ends, emptied, not deleted.
void KeepLogFiles(sqlite3* db);

class WriteAheadLog {
 public:
  // Takes over the connection's commits (SQLite's own automatic checkpoint with them).
  void Attach(sqlite3* db);
  // The end of a connection that wrote: folds the whole log into the file and empties it,
  // waiting for readers as the connection's busy handler does; what they still hold is left, and
  // said.
  void Fold();
  // Bytes the connection's commits appended to the log.
  int64_t Written() const { return written_; }

 private:
  static int Committed(void* self, sqlite3* db, const char* name, int frames);

  sqlite3* db_ = nullptr;
  int64_t frameBytes_ = 0;
  int lastFrames_ = 0;
  int64_t written_ = 0;
};

}  // namespace korvel::db::gpkg
