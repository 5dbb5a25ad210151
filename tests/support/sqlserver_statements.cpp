#include "support/sqlserver_statements.hpp"

#include <algorithm>
#include <set>

#include "core/utf8.hpp"
#include "db/odbc/odbc.hpp"
#include "db/sqlserver/backend.hpp"
#include "db/sqlserver/settings.hpp"

namespace korvel::testing {
namespace {

const std::map<std::string, std::string>& Names() {
  static const std::map<std::string, std::string> names = [] {
    const db::SyncStatements& s = db::SqlServerSyncStatements();
    const db::LayerSql l = db::SqlServerLayerSql();
    return std::map<std::string, std::string>{
        {db::kSqlServerSessionSetup, "session options"},
        {"SELECT 1", "ping"},
        {"SELECT DB_NAME()", "database name"},
        {db::kSqlServerVersionQuery, "server version"},
        {db::kSqlServerRowVersioningQuery, "row versioning"},
        {db::kSqlServerApplyScript, "schema script"},
        {s.tryLock, "lock"},
        {s.unlock, "unlock"},
        {s.storedEpsg, "stored epsg"},
        {s.relabelEpsg, "relabel epsg"},
        {s.checkpoint, "checkpoint"},
        {s.clearClassifications, "clear classifications"},
        {s.markApplied, "mark applied"},
        {s.resetPublished, "reset published"},
        {s.pendingBatches, "pending batches"},
        {s.publishingLookup, "publishing lookup"},
        {s.batchSize, "batch size"},
        {s.batchRecords, "batch records"},
        {s.batchShapes, "batch shapes"},
        {s.prepareScratch, "prepare scratch"},
        {s.replaceGeometries, "replace geometries"},
        {s.repairedShapes, "repaired shapes"},
        {s.replaceAssets, "replace assets"},
        {s.replaceComponents, "replace components"},
        {s.deleteRecords, "delete records"},
        {s.deleteShapes, "delete shapes"},
        {s.replaceGeometry, "replace geometry"},
        {s.replaceAsset, "replace asset"},
        {s.replaceComponent, "replace component"},
        {s.deleteRecord, "delete record"},
        {s.deleteShape, "delete shape"},
        {s.spatialIndex, "spatial index"},
        {s.markPublished, "mark published"},
        {s.statusSchema, "status schema"},
        {s.statusBatches, "status batches"},
        {s.statusPending, "status pending"},
        {s.statusPublished, "status published"},
        {s.statusShapes, "status shapes"},
        {s.statusLayerViews, "status layer views"},
        {s.shapesOutsideArea, "shapes outside area"},
        {l.createSchema("kr"), "create schema kr"},
        {l.createSchema("pozi"), "create schema pozi"},
        {l.readConfigurations, "read configurations"},
        {l.readConditions, "read conditions"},
        {l.readManagedViews, "read managed views"},
        {l.readRegisteredViews, "read registered views"},
        {l.viewDefinition, "view definition"},
        {l.clearManagedCatalogue, "clear catalogue"},
        {l.objectExists, "object exists"},
        {l.createSearchView("[pozi].[search]", 0), "create search view"},
        {l.addCatalogueEntry, "catalogue entry"},
        {l.markView, "mark view"},
        {l.markViewIfUnmarked, "mark search view"},
        {l.replaceStyle, "replace style"},
        {l.removeViewMetadata, "remove view metadata"},
        {l.afterFailedDrop, "check transaction"},
    };
  }();
  return names;
}

// The UTF-16 units of a text: what the driver would have declared it as with its own length.
size_t Units(const std::string& text) {
  return ToUtf16(text).size();
}

std::string DriverType(const tds::Cell& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    return s->size() > db::odbc::kLongTextBytes ? "NVARCHAR(MAX)"
                                                : "NVARCHAR(" + std::to_string(Units(*s)) + ")";
  }
  if (std::holds_alternative<int64_t>(value)) return "BIGINT";
  if (std::holds_alternative<bool>(value)) return "BIT";
  return "NVARCHAR(1)";
}

std::string ValueType(const tds::Cell& value) {
  if (const auto* s = std::get_if<std::string>(&value))
    return s->size() > db::odbc::kLongTextBytes ? "nvarchar(max)" : "nvarchar(4000)";
  if (std::holds_alternative<int64_t>(value)) return "bigint";
  if (std::holds_alternative<bool>(value)) return "bit";
  return "nvarchar(4000)";
}

bool KindMatches(const tds::Param& p) {
  if (std::holds_alternative<std::monostate>(p.value)) return true;
  if (std::holds_alternative<std::string>(p.value)) return p.declared.starts_with("nvarchar");
  if (std::holds_alternative<int64_t>(p.value)) return p.declared == "bigint";
  if (std::holds_alternative<bool>(p.value)) return p.declared == "bit";
  return false;
}

}  // namespace

std::string StatementName(const tds::Request& r) {
  const auto& names = Names();
  if (const auto it = names.find(r.text); it != names.end()) return it->second;
  const std::string& t = r.text;
  if (t.starts_with("INSERT INTO ")) return "insert " + t.substr(12, t.find(" (") - 12);
  if (t.starts_with("\ncreate or alter view [kr].")) return "create layer view";
  if (t.starts_with("SELECT CASE WHEN EXISTS (SELECT 1 FROM [kr].")) return "count rows";
  if (t.starts_with("drop view ")) return "drop view";
  return "unknown: " + t.substr(0, 60);
}

// The plain styles of the three component views and the search view, after the search view.
const char* const kPlainStyles =
    "layer view: replace style, replace style, replace style, replace style,";

std::vector<std::string> ExpectedPullSequence() {
  std::vector<std::string> s = {
      "session options",
      "lock",
      "stored epsg",    // whether the stored shapes carry another EPSG than the configured one
      "schema script",  // the schema brought up to date under the lock, on its connection
      "checkpoint",
      "insert dbo._korvel_sync_batches",
      "clear classifications",
      "insert dbo.korvel_classifications",
      "insert dbo._korvel_raw_originals",
      "insert dbo._korvel_raw_shapes",
      "mark applied",
  };
  const std::vector<std::string> rebuild = ExpectedRebuildSequence();
  for (size_t i = 0; i < rebuild.size(); ++i) {
    const std::string& step = rebuild[i];
    if (step == "session options" || step == "lock" || step == "stored epsg" ||
        step == "schema script" || step == "reset published")
      continue;
    // A new view has no definition to compare with, and is marked as the program's.
    if (step == "view definition" && rebuild[i - 1] == "mark search view") continue;
    s.push_back(step.starts_with("layer view:") && step != kPlainStyles
                    ? "layer view: object exists, create layer view, count rows, mark view, "
                      "replace style,"
                    : step);
  }
  return s;
}

std::vector<std::string> ExpectedRebuildSequence() {
  return {
      "session options",
      "lock",
      "stored epsg",
      "schema script",  // brought up to date first, as a pull does
      "reset published",
      // publishing: each step's rows read a chunk at a time, loaded into its scratch table and
      // published
      "pending batches",
      "publishing lookup",
      "batch size",
      "prepare scratch",
      "batch shapes",
      "insert #korvel_publish_shapes",
      "replace geometries",
      "repaired shapes",
      "batch records",
      "insert #korvel_publish_assets",
      "replace assets",
      "batch records",
      "insert #korvel_publish_components",
      "replace components",
      "batch records",  // the deleted records: none
      "batch shapes",   // the deleted shapes: none
      "mark published",
      // once per run, the spatial index when it no longer covers the shapes
      "spatial index",
      // the published shapes against the EPSG's area of use
      "shapes outside area",
      // the QGIS layers: one view per layer and kind with its style, then the search view
      "create schema kr",
      "read configurations",
      "read conditions",
      "read managed views",
      "read registered views",
      // each view's definition read before and after, to tell whether the refresh changed it
      "layer view: object exists, view definition, create layer view, count rows, view "
      "definition, replace style,",
      "view definition",
      "create schema pozi",
      "create search view",
      "mark search view",
      "view definition",
      kPlainStyles,
      // the catalogue rows QGIS reads, written last
      "clear catalogue",
      "catalogue entry",
  };
}

BulkReport ReportBulk(const std::vector<tds::Request>& statements) {
  BulkReport report;
  std::map<std::string, std::set<std::string>> lists, driverLists, valueLists, valueDriverLists;
  for (const tds::Request& r : statements) {
    const std::string name = StatementName(r);
    if (!name.starts_with("insert ")) continue;
    const std::string table = name.substr(7);
    BulkTableReport& t = report.tables[table];
    const size_t columns = static_cast<size_t>(
        std::count(r.text.begin(),
                   r.text.begin() + static_cast<std::ptrdiff_t>(r.text.find(") VALUES")), ',') +
        1);
    const size_t rows = r.params.size() / columns;
    ++t.chunks;
    t.rows += rows;
    t.mostRows = std::max(t.mostRows, rows);
    t.mostParameters = std::max(t.mostParameters, r.params.size() + 2);
    t.bytes += r.bytes;
    lists[table].insert(r.declarations);
    if (!r.driverDeclarations.empty()) {
      ++t.wrapped;
      driverLists[table].insert(r.driverDeclarations);
    }
    std::string byValue, byValueDriver;
    for (size_t i = 0; i < r.params.size(); ++i) {
      const tds::Param& p = r.params[i];
      byValue += "@p" + std::to_string(i + 1) + " " + ValueType(p.value) + ", ";
      byValueDriver += DriverType(p.value) + ",";
      if (!KindMatches(p)) ++t.mismatchedKinds;
    }
    // The driver's call declares the statement and the list by their lengths too.
    valueLists[table].insert(byValue);
    valueDriverLists[table].insert(DriverType(r.text) + "," + DriverType(tds::Cell{byValue}) + "," +
                                   byValueDriver);
  }
  for (auto& [table, t] : report.tables) {
    t.declarationLists = lists[table].size();
    t.driverDeclarationLists = driverLists[table].size();
    t.perValueLists = valueLists[table].size();
    t.perValueDriverLists = valueDriverLists[table].size();
  }
  return report;
}

}  // namespace korvel::testing
