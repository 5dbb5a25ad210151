/*
 * Measures how fast a GeoPackage can take the rows a pull stored, as floors for the pull's own
 * times. Load reads every listed table from the pulled file through one Sqlite connection, which
 * notes the columns that held blobs. It then opens the target, copies that blob set across so
 * values go back with their storage class, and times only the inserts. The raw and publish
 * measures differ only in their table lists, and CreateGpkgSchema prepares each empty target
 * beforehand. The ogr2ogr measure times an external load of the shapes exported to GeoJSON.
 */
#include "first_pull/gpkg.hpp"

#include <sqlite3.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <variant>
#include <vector>

#include "db/component_columns.hpp"
#include "db/gpkg/backend.hpp"
#include "db/gpkg/functions.hpp"
#include "db/gpkg/sqlite.hpp"
#include "raw_import/raw_import.hpp"
#include "support/test_support.hpp"

namespace korvel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Cell = std::variant<std::monostate, int64_t, double, std::string>;

// A connection failing loudly: the benchmark stops there.
class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open " + path);
    Exec(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
        "PRAGMA cache_size = -65536");
  }
  ~Sqlite() { sqlite3_close(db_); }

  // Takes one or more statements separated by semicolons; a failure reports only the first 60
  // characters of the SQL.
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail(sql.substr(0, 60));
  }

  // Every row of a table's `columns`.
  std::vector<std::vector<Cell>> Rows(const std::string& table,
                                      const std::vector<std::string>& columns) {
    // Names are double-quoted, and rowid order keeps the rows in the order they are stored, so the
    // target receives them in that same order.
    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", \"" : "\"") + columns[i] + "\"";
    sql += " FROM \"" + table + "\" ORDER BY rowid";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Fail(sql);
    std::vector<std::vector<Cell>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<Cell>& row = rows.emplace_back();
      for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(stmt, i));
            break;
          case SQLITE_NULL:
            row.emplace_back();
            break;
          // Text and blob both land in the string alternative as bytes with their length, so
          // embedded zero bytes survive; the set below tells Insert which of the two to bind.
          default:
            row.emplace_back(std::string(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
            // A blob stays a blob, a text a text.
            if (sqlite3_column_type(stmt, i) == SQLITE_BLOB)
              blobs_.insert(table + "." + columns[i]);
        }
      }
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // Inserts the rows by one prepared statement; returns how many.
  int64_t Insert(const std::string& table, const std::vector<std::string>& columns,
                 const std::vector<std::vector<Cell>>& rows) {
    // Placeholders are numbered, e.g. three columns give VALUES (?1, ?2, ?3), so parameter i+1
    // lines up with column i.
    std::string sql = "INSERT INTO \"" + table + "\" (";
    std::string values;
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", \"" : "\"") + columns[i] + "\"";
      values += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    sql += ") VALUES (" + values + ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Fail(sql);
    // Looked up once per call, not per row; a column Rows never saw holding a blob is bound as
    // text.
    std::vector<bool> blob(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) blob[i] = blobs_.contains(table + "." + columns[i]);
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        if (const auto* n = std::get_if<int64_t>(&row[i])) {
          sqlite3_bind_int64(stmt, at, *n);
        } else if (const auto* d = std::get_if<double>(&row[i])) {
          sqlite3_bind_double(stmt, at, *d);
        } else if (const auto* s = std::get_if<std::string>(&row[i])) {
          if (blob[i]) {
            // SQLITE_STATIC avoids a copy: the strings belong to `rows`, which outlives each step,
            // and the reset below comes before the next row rebinds.
            sqlite3_bind_blob64(stmt, at, s->data(), s->size(), SQLITE_STATIC);
          } else {
            sqlite3_bind_text64(stmt, at, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
          }
        } else {
          sqlite3_bind_null(stmt, at);
        }
      }
      // A step that does not report done throws; the reset readies the same statement for the next
      // row.
      if (sqlite3_step(stmt) != SQLITE_DONE) Fail("insert into " + table);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    // The count is of rows given, each of which stepped to done, not read back from the table.
    return static_cast<int64_t>(rows.size());
  }

  // Must follow the source's Rows calls, since the set only fills as values are read.
  void ShareBlobColumns(const Sqlite& other) { blobs_ = other.blobs_; }
  sqlite3* db() { return db_; }

 private:
  // Appends this connection's latest SQLite error message to `what`.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
  std::set<std::string> blobs_;
};

struct Table {
  std::string name;
  std::vector<std::string> columns;
};

GpkgLoad Load(const std::string& pulled, const std::string& limits,
              const std::vector<Table>& tables) {
  // Every source row is read into memory before the target is opened, so reading never falls
  // inside the timed span.
  Sqlite from(pulled);
  std::vector<std::vector<std::vector<Cell>>> rows;
  for (const Table& t : tables) rows.push_back(from.Rows(t.name, t.columns));
  Sqlite to(limits);
  to.ShareBlobColumns(from);
  // The functions the R-tree triggers call are the connection's own.
  const auto functions = db::gpkg::RegisterFunctions(to.db(), limits);
  GpkgLoad load;
  const auto started = Clock::now();
  // Only BEGIN IMMEDIATE through COMMIT is timed; all tables go in one transaction in the listed
  // order, and load.rows sums Insert's counts.
  to.Exec("BEGIN IMMEDIATE");
  for (size_t i = 0; i < tables.size(); ++i)
    load.rows += to.Insert(tables[i].name, tables[i].columns, rows[i]);
  to.Exec("COMMIT");
  load.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return load;
}

}  // namespace

// Applies the backend's schema scripts with the given EPSG in one transaction under a five-minute
// deadline; a failing script throws with its name.
void CreateGpkgSchema(const std::string& path, int epsg) {
  const auto db = db::gpkg::Open(path);
  const db::Backend backend = db::GpkgBackend();
  auto tx = db->Begin(db::DeadlineIn(std::chrono::minutes(5)));
  if (!tx) throw std::runtime_error("schema: " + tx.error().message());
  for (const auto& script : backend.schema) {
    if (auto st = backend.applyScript(**tx, script, epsg); !st)
      throw std::runtime_error(std::string(script.name) + ": " + st.error().message());
  }
  if (auto st = (*tx)->Commit(); !st) throw std::runtime_error("schema: " + st.error().message());
}

GpkgLoad MeasureGpkgRawLimit(const std::string& pulled, const std::string& limits) {
  // The batch table comes first, then one raw table per sync raw type, named by the type's key,
  // with the import's bulk columns.
  std::vector<Table> tables = {{"_korvel_sync_batches",
                                {"batch_id", "requested_since", "server_timestamp", "app_version",
                                 "payload_json", "geometry_epsg", "applied_at"}}};
  for (const raw_import::SyncRawType& type : raw_import::SyncRawTypes())
    tables.push_back({"_korvel_raw_" + std::string(type.key), raw_import::RawBulkColumns(type)});
  return Load(pulled, limits, tables);
}

GpkgLoad MeasureGpkgPublishLimit(const std::string& pulled, const std::string& limits) {
  // The four published tables, loaded in this order in one transaction.
  return Load(pulled, limits,
              {{"korvel_assets",
                {"asset_record_id", "asset_config_id", "asset_description", "asset_class",
                 "asset_type", "asset_subtype", "asset_group", "asset_custom_data"}},
               {"korvel_components", db::StoredComponentColumnNames()},
               {"korvel_geometry", {"fid", "shape_record_id", "shape", "shape_type"}},
               {"korvel_layer_geometry", {"fid", "point", "line", "polygon"}}});
}

GpkgLoad MeasureOgr2OgrLoad(const std::string& pulled, const std::string& folder) {
  const std::string geojson = folder + "/shapes.geojson";
  // The export runs before the clock starts and keeps only shape_record_id as an attribute.
  const testing::RunResult exported = testing::RunProgram(
      "/usr/bin/ogr2ogr",
      {"-f", "GeoJSON", geojson, pulled, "korvel_geometry", "-select", "shape_record_id"}, {});
  if (exported.exitCode != 0) throw std::runtime_error("ogr2ogr to GeoJSON: " + exported.err);
  GpkgLoad load;
  const auto started = Clock::now();
  // The timed span covers the whole second ogr2ogr process, its start-up included.
  const testing::RunResult loaded = testing::RunProgram(
      "/usr/bin/ogr2ogr", {"-f", "GPKG", folder + "/shapes.gpkg", geojson, "-nln", "shapes"}, {});
  load.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (loaded.exitCode != 0) throw std::runtime_error("ogr2ogr to GeoPackage: " + loaded.err);
  // Counted from the new file afterwards, outside the timing; std::stoll throws if the count comes
  // back empty.
  load.rows = std::stoll(GpkgScalar(folder + "/shapes.gpkg", "SELECT count(*) FROM shapes"));
  return load;
}

// Opens read-only and returns the first column of the first row as text; an empty string stands
// for a failed prepare, no row or a NULL value.
std::string GpkgScalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  // sqlite3_finalize accepts a null statement, so this also runs when the prepare failed.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

}  // namespace korvel::bench
