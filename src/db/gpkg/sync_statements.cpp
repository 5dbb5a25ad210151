// Every GeoPackage text of the sync stages: the same steps as on the servers in SQLite's words.
// Geometry work happens in the connection's own functions (functions.hpp): shapes are encoded
// from their text, checked and repaired by GEOS, set-based like PostGIS's, a chunk at a time.

#include <string>
#include <vector>

#include "core/strings.hpp"
#include "db/component_columns.hpp"
#include "db/gpkg/backend.hpp"

namespace korvel::db {
namespace {

std::string Parameters(size_t count) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= count; ++i) out.push_back("?" + std::to_string(i));
  return Join(out, ", ");
}

// The stored component columns as the insert computes them from `prefix` + value: amounts are
// rounded to the decimals the servers' decimal types keep; times become GeoPackage DATETIME
// (UTC, milliseconds) and dates DATE, and a text that is neither is refused, as the servers
// refuse it.
std::string StoredComponentValues(const std::string& prefix, bool parameters) {
  std::vector<std::string> out;
  size_t position = 0;
  for (const ComponentColumn& c : kComponentColumns) {
    ++position;
    if (!c.stored) continue;
    const std::string value =
        parameters ? "?" + std::to_string(position) : prefix + std::string(c.name);
    if (c.postgresType == "numeric(15,4)") {
      out.push_back("round(CAST(" + value + " AS REAL), 4)");
    } else if (c.postgresType == "numeric(38,12)") {
      out.push_back("round(CAST(" + value + " AS REAL), 12)");
    } else if (c.postgresType == "timestamptz") {
      out.push_back("CASE WHEN " + value +
                    " IS NULL THEN NULL ELSE coalesce(strftime('%Y-%m-%dT%H:%M:%fZ', " + value +
                    "), korvel_raise('invalid time \"' || " + value + " || '\"')) END");
    } else if (c.postgresType == "date") {
      out.push_back("CASE WHEN " + value + " IS NULL THEN NULL ELSE coalesce(date(" + value +
                    "), korvel_raise('invalid date \"' || " + value + " || '\"')) END");
    } else {
      out.push_back(value);
    }
  }
  return Join(out, ", ");
}

// The batch log's times are stored as "YYYY-MM-DDTHH:MM:SS.fffZ" (UTC): shown to the second, and
// their age in whole seconds by this machine's clock.
std::string StatusTime(std::string_view column) {
  return "strftime('%Y-%m-%dT%H:%M:%S', " + std::string(column) + ")";
}
std::string StatusAge(std::string_view column) {
  return "CAST(strftime('%s', 'now') AS INTEGER) - CAST(strftime('%s', " + std::string(column) +
         ") AS INTEGER)";
}

// The layers' shape of each published shape in the chunk, in the column of its kind. The shape
// and its type come from the chunk in memory, the same as just stored: the published row is
// only looked up by its unique key for its fid, never read back from the file.
constexpr const char* kLayerShapes =
    R"(INSERT INTO korvel_layer_geometry (fid, point, line, polygon)
SELECT g.fid,
  CASE WHEN w.shape_type IN ('Point', 'MultiPoint') THEN korvel_layer_shape(w.shape) END,
  CASE WHEN w.shape_type IN ('LineString', 'MultiLineString') THEN korvel_layer_shape(w.shape) END,
  CASE WHEN w.shape_type IN ('Polygon', 'MultiPolygon') THEN korvel_layer_shape(w.shape) END
FROM (SELECT shape_record_id, shape, korvel_geometry_type(shape) AS shape_type
      FROM temp.korvel_publish_geometry) AS w
JOIN korvel_geometry AS g ON g.shape_record_id = w.shape_record_id;)";

SyncStatements Build() {
  SyncStatements s;
  const std::string stored = Join(StoredComponentColumnNames(), ", ");

  s.tryLock = "SELECT korvel_try_lock()";
  s.unlock = "SELECT korvel_unlock()";

  // The catalogue's EPSG of the published shapes, else the newest batch of another EPSG: a file
  // whose catalogue an earlier release changed without its shapes still has its old batches.
  s.storedEpsg = R"(SELECT coalesce(
  (SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = 'korvel_geometry' AND srs_id <> ?1),
  (SELECT geometry_epsg FROM _korvel_sync_batches WHERE geometry_epsg <> ?1
   ORDER BY server_timestamp DESC, received_at DESC LIMIT 1)))";
  // Each blob's header carries its SRS id, which GeoPackage readers and its validator hold against
  // the catalogue: every shape gets the new one, with the catalogue of the published shapes and the
  // component views. The layer refresh that follows registers its views and fills pozi.search anew.
  s.relabelEpsg = R"(UPDATE _korvel_search_state SET whole = 1;
DELETE FROM _korvel_search_pending;
INSERT OR IGNORE INTO gpkg_spatial_ref_sys
  (srs_name, srs_id, organization, organization_coordsys_id, definition, description)
VALUES (korvel_srs_name(?1), ?1, 'EPSG', ?1, korvel_srs_definition(?1), NULL);
UPDATE _korvel_sync_batches SET geometry_epsg = ?1 WHERE geometry_epsg <> ?1;
UPDATE korvel_geometry SET shape = korvel_set_srid(shape, ?1) WHERE korvel_srid(shape) <> ?1;
UPDATE korvel_layer_geometry
SET point = korvel_set_srid(point, ?1), line = korvel_set_srid(line, ?1),
    polygon = korvel_set_srid(polygon, ?1)
WHERE coalesce(korvel_srid(point), korvel_srid(line), korvel_srid(polygon)) <> ?1;
UPDATE gpkg_contents SET srs_id = ?1
WHERE table_name IN ('korvel_geometry', 'korvel_asset_components_point',
                     'korvel_asset_components_line', 'korvel_asset_components_polygon');
UPDATE gpkg_geometry_columns SET srs_id = ?1
WHERE table_name IN ('korvel_geometry', 'korvel_asset_components_point',
                     'korvel_asset_components_line', 'korvel_asset_components_polygon');)";

  s.checkpoint =
      "SELECT max(server_timestamp) FROM _korvel_sync_batches WHERE applied_at IS NOT NULL";
  s.batchRow = {"_korvel_sync_batches",
                {"batch_id", "requested_since", "server_timestamp", "app_version", "payload_json",
                 "geometry_epsg"}};
  s.payloadParts = {"_korvel_sync_payload_parts", {"batch_id", "part_number", "part_text"}};
  s.rawTablePrefix = "_korvel_raw_";
  s.clearClassifications = "DELETE FROM korvel_classifications";
  s.classificationsTable = "korvel_classifications";
  // Each time set takes 24 bytes of the padding, and a reset gives them back: the row keeps its
  // size, so SQLite does not write the stored answer again (see the schema).
  s.markApplied =
      "UPDATE _korvel_sync_batches SET applied_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "_korvel_state_padding = zeroblob(CASE WHEN asset_components_published_at IS NULL THEN 24 "
      "ELSE 0 END) WHERE batch_id = ?1";

  // The search layer is made again whole after the rebuild; until then its triggers note nothing.
  s.resetPublished = R"(UPDATE _korvel_search_state SET whole = 1;
DELETE FROM _korvel_search_pending;
DELETE FROM korvel_components;
DELETE FROM korvel_assets;
DELETE FROM korvel_layer_geometry;
DELETE FROM korvel_geometry;
DELETE FROM sqlite_sequence WHERE name IN ('korvel_components', 'korvel_assets', 'korvel_geometry');
UPDATE _korvel_sync_batches
SET asset_components_published_at = NULL,
    _korvel_state_padding = zeroblob(CASE WHEN applied_at IS NULL THEN 48 ELSE 24 END)
WHERE asset_components_published_at IS NOT NULL;)";

  s.pendingBatches = R"(SELECT batch_id
FROM _korvel_sync_batches
WHERE asset_components_published_at IS NULL
ORDER BY server_timestamp, received_at, batch_id)";
  s.publishingLookup =
      R"(SELECT config_id, asset_class, asset_type, asset_subtype, asset_group, component_group,
       attribute_form_id, attribute_form_json
FROM korvel_classifications
ORDER BY attribute_form_json IS NULL, config_id)";
  // Each chunk continues from the last id read, along the index on (batch_id, id, is_deleted).
  s.batchSize = R"(SELECT (SELECT count(*) FROM _korvel_raw_originals WHERE batch_id = ?1),
       (SELECT count(*) FROM _korvel_raw_originals
        WHERE batch_id = ?1 AND (is_deleted OR kind IN ('asset', 'component'))),
       (SELECT count(*) FROM _korvel_raw_shapes WHERE batch_id = ?1))";
  s.batchRecords =
      R"(SELECT o.id, o.is_deleted, o.kind, o.parent_id, o.config_id, o.description, o.data, o.shape_id,
       EXISTS (SELECT 1 FROM _korvel_raw_shapes AS s
               WHERE s.batch_id = o.batch_id AND s.id = o.shape_id AND s.is_deleted) AS shape_deleted
FROM _korvel_raw_originals AS o
WHERE o.batch_id = ?1 AND o.is_deleted = ?2 AND (?3 IS NULL OR o.kind = ?3) AND o.id >= ?4
ORDER BY o.id
LIMIT ?5)";
  s.batchShapes = R"(SELECT s.id, s.is_deleted, s.shape_wkt,
       (SELECT b.geometry_epsg FROM _korvel_sync_batches AS b WHERE b.batch_id = ?1) AS geometry_epsg
FROM _korvel_raw_shapes AS s
WHERE s.batch_id = ?1 AND s.is_deleted = ?2 AND s.id >= ?3
ORDER BY s.id
LIMIT ?4)";

  // Tables of the connection; made inside the batch's transaction they vanish with its
  // rollback, so each batch makes sure they exist and are empty. Columns without a type keep
  // each value as it was bound. A chunk's ordinals are unique and arrive in order, so as the
  // rowid they are appended, and reading in their order needs no sort of the chunk; the
  // repaired shapes' table is the exception (every record alone has ordinal 0).
  std::string components = "ordinal INTEGER PRIMARY KEY";
  for (const ComponentColumn& c : kComponentColumns) components += ", " + std::string(c.name);
  s.prepareScratch = R"(CREATE TEMP TABLE IF NOT EXISTS korvel_publish_shapes (
  ordinal INTEGER PRIMARY KEY, shape_record_id, wkt, epsg);
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_geometry (
  ordinal INTEGER PRIMARY KEY, shape_record_id, shape, repaired INTEGER NOT NULL);
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_repaired (ordinal INTEGER NOT NULL);
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_assets (
  ordinal INTEGER PRIMARY KEY, asset_record_id, asset_config_id, asset_description, asset_class,
  asset_type, asset_subtype, asset_group, asset_custom_data);
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_components ()" +
                     components + R"();
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_deleted (ordinal INTEGER PRIMARY KEY, record_id);
DELETE FROM temp.korvel_publish_shapes;
DELETE FROM temp.korvel_publish_geometry;
DELETE FROM temp.korvel_publish_repaired;
DELETE FROM temp.korvel_publish_assets;
DELETE FROM temp.korvel_publish_components;
DELETE FROM temp.korvel_publish_deleted;)";
  s.shapeScratch = {"temp.korvel_publish_shapes", {"ordinal", "shape_record_id", "wkt", "epsg"}};
  s.assetScratch = {
      "temp.korvel_publish_assets",
      {"ordinal", "asset_record_id", "asset_config_id", "asset_description", "asset_class",
       "asset_type", "asset_subtype", "asset_group", "asset_custom_data"}};
  s.componentScratch.table = "temp.korvel_publish_components";
  s.componentScratch.columns = {"ordinal"};
  for (const ComponentColumn& c : kComponentColumns)
    s.componentScratch.columns.emplace_back(c.name);
  s.deletedScratch = {"temp.korvel_publish_deleted", {"ordinal", "record_id"}};

  // Each text is read once (the materialised step keeps SQLite from reading it again for the
  // check); only the shapes found invalid are repaired and checked again.
  s.replaceGeometries = std::string(R"(WITH parsed AS MATERIALIZED (
  SELECT ordinal, shape_record_id, korvel_blob_from_wkt(wkt, epsg) AS shape FROM temp.korvel_publish_shapes)
INSERT INTO temp.korvel_publish_geometry (ordinal, shape_record_id, shape, repaired)
SELECT ordinal, shape_record_id, shape, NOT korvel_is_valid(shape) FROM parsed;
UPDATE temp.korvel_publish_geometry SET shape = korvel_make_valid(shape) WHERE repaired;
SELECT korvel_raise('WKT produced an invalid geometry')
FROM temp.korvel_publish_geometry WHERE repaired AND NOT korvel_is_valid(shape) LIMIT 1;
DELETE FROM korvel_layer_geometry WHERE fid IN (
  SELECT g.fid FROM korvel_geometry AS g JOIN temp.korvel_publish_geometry AS w ON w.shape_record_id = g.shape_record_id);
DELETE FROM korvel_geometry WHERE shape_record_id IN (SELECT shape_record_id FROM temp.korvel_publish_geometry);
INSERT INTO korvel_geometry (shape_record_id, shape, shape_type)
SELECT shape_record_id, shape, korvel_geometry_type(shape) FROM temp.korvel_publish_geometry ORDER BY ordinal;
)") + kLayerShapes + R"(
INSERT INTO temp.korvel_publish_repaired (ordinal) SELECT ordinal FROM temp.korvel_publish_geometry WHERE repaired;
DELETE FROM temp.korvel_publish_geometry;
DELETE FROM temp.korvel_publish_shapes;)";
  s.repairedShapes =
      "SELECT ordinal FROM temp.korvel_publish_repaired WHERE ordinal >= ?1 ORDER BY ordinal";
  s.replaceAssets =
      R"(DELETE FROM korvel_assets WHERE asset_record_id IN (SELECT asset_record_id FROM temp.korvel_publish_assets);
INSERT INTO korvel_assets (asset_record_id, asset_config_id, asset_description, asset_class, asset_type,
                           asset_subtype, asset_group, asset_custom_data)
SELECT asset_record_id, asset_config_id, asset_description, asset_class, asset_type,
       asset_subtype, asset_group, asset_custom_data
FROM temp.korvel_publish_assets ORDER BY ordinal;
DELETE FROM temp.korvel_publish_assets;)";
  s.replaceComponents = R"(SELECT korvel_raise('references missing asset')
WHERE EXISTS (SELECT 1 FROM temp.korvel_publish_components AS c
              WHERE NOT EXISTS (SELECT 1 FROM korvel_assets AS a WHERE a.asset_record_id = c.asset_record_id));
SELECT korvel_raise('references missing shape')
WHERE EXISTS (SELECT 1 FROM temp.korvel_publish_components AS c
              WHERE c.shape_record_id IS NOT NULL AND c.shape_record_id <> '' AND NOT c.shape_deleted
                AND NOT EXISTS (SELECT 1 FROM korvel_geometry AS g WHERE g.shape_record_id = c.shape_record_id));
DELETE FROM korvel_components
WHERE component_record_id IN (SELECT component_record_id FROM temp.korvel_publish_components);
INSERT INTO korvel_components ()" +
                        stored + R"()
SELECT )" + StoredComponentValues("", false) +
                        R"(
FROM temp.korvel_publish_components ORDER BY ordinal;
DELETE FROM temp.korvel_publish_components;)";
  s.deleteRecords = R"(DELETE FROM korvel_components
WHERE component_record_id IN (SELECT record_id FROM temp.korvel_publish_deleted)
   OR asset_record_id IN (SELECT record_id FROM temp.korvel_publish_deleted);
DELETE FROM korvel_assets WHERE asset_record_id IN (SELECT record_id FROM temp.korvel_publish_deleted);
DELETE FROM temp.korvel_publish_deleted;)";
  s.deleteShapes = R"(DELETE FROM korvel_layer_geometry WHERE fid IN (
  SELECT g.fid FROM korvel_geometry AS g JOIN temp.korvel_publish_deleted AS d ON d.record_id = g.shape_record_id);
DELETE FROM korvel_geometry WHERE shape_record_id IN (SELECT record_id FROM temp.korvel_publish_deleted);
DELETE FROM temp.korvel_publish_deleted;)";

  // One record at a time: the set-based steps over a chunk of one, with the record named in
  // the checks' messages.
  s.replaceGeometry =
      "DELETE FROM temp.korvel_publish_shapes;\n"
      "INSERT INTO temp.korvel_publish_shapes VALUES (0, ?1, ?2, ?3);\n" +
      s.replaceGeometries;
  s.replaceAsset = "INSERT INTO temp.korvel_publish_assets VALUES (0, " + Parameters(8) + ");\n" +
                   s.replaceAssets;
  s.replaceComponent = R"(SELECT korvel_raise('references missing asset "' || ?2 || '"')
WHERE NOT EXISTS (SELECT 1 FROM korvel_assets WHERE asset_record_id = ?2);
SELECT korvel_raise('references missing shape "' || ?11 || '"')
WHERE ?11 IS NOT NULL AND ?11 <> '' AND NOT ?12
  AND NOT EXISTS (SELECT 1 FROM korvel_geometry WHERE shape_record_id = ?11);
DELETE FROM korvel_components WHERE component_record_id = ?1;
INSERT INTO korvel_components ()" +
                       stored + ")\nVALUES (" + StoredComponentValues("", true) + ");";
  s.deleteRecord =
      R"(DELETE FROM korvel_components WHERE component_record_id = ?1 OR asset_record_id = ?1;
DELETE FROM korvel_assets WHERE asset_record_id = ?1;)";
  s.deleteShape = R"(DELETE FROM korvel_layer_geometry WHERE fid IN (
  SELECT fid FROM korvel_geometry WHERE shape_record_id = ?1);
DELETE FROM korvel_geometry WHERE shape_record_id = ?1;)";

  // The R-tree's triggers follow every change of the published shapes by themselves.
  s.markPublished = R"(UPDATE _korvel_sync_batches
SET asset_components_published_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
    _korvel_state_padding = zeroblob(CASE WHEN applied_at IS NULL THEN 24 ELSE 0 END)
WHERE batch_id = ?1 AND asset_components_published_at IS NULL)";

  s.statusSchema = R"(SELECT (SELECT count(*) FROM sqlite_master
        WHERE type = 'table' AND name IN ('_korvel_sync_batches', 'korvel_assets',
                                          'korvel_components', 'korvel_geometry')) = 4
         AS schema_present,
       EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '_korvel_managed_views')
         AS layer_marker)";
  s.statusBatches =
      "SELECT count(*) AS batches,\n       " + StatusTime("max(received_at)") +
      " AS last_received,\n       " + StatusAge("max(received_at)") +
      " AS received_seconds_ago,\n       " + StatusTime("max(applied_at)") +
      " AS last_applied,\n       " + StatusAge("max(applied_at)") +
      " AS applied_seconds_ago,\n       " + StatusTime("max(asset_components_published_at)") +
      " AS last_published,\n       " + StatusAge("max(asset_components_published_at)") +
      " AS published_seconds_ago\nFROM _korvel_sync_batches";
  s.statusPending = "SELECT lower(batch_id) AS batch_id,\n       " + StatusTime("received_at") +
                    " AS received_at,\n       " + StatusAge("received_at") +
                    " AS waiting_seconds\nFROM _korvel_sync_batches\n"
                    "WHERE asset_components_published_at IS NULL\n"
                    "ORDER BY server_timestamp, received_at, batch_id";
  s.statusPublished = R"(SELECT (SELECT count(*) FROM korvel_assets) AS assets,
       (SELECT count(*) FROM korvel_components) AS components)";
  s.statusShapes = R"(SELECT shape_type, count(*) AS shapes
FROM korvel_geometry
GROUP BY shape_type)";
  s.statusLayerViews = R"(SELECT count(*) AS layer_views
FROM _korvel_managed_views AS m
JOIN sqlite_master AS v ON v.type = 'view' AND v.name = m.view_schema || '.' || m.view_name
WHERE m.property = ?1 AND m.view_schema = ?2)";
  // The R-tree holds each shape's envelope (an empty shape has none, and counts as inside). Each
  // side of the area is one search of the R-tree, which reads only the nodes that can hold a
  // shape beyond it (a search with OR would read them all); the shapes are counted only when
  // some lie outside, as none outside needs no total.
  s.shapesOutsideArea = R"(SELECT CASE WHEN outside = 0 THEN 0
            ELSE (SELECT count(*) FROM korvel_geometry) END AS shapes,
       outside
FROM (SELECT count(*) AS outside FROM (
        SELECT id FROM rtree_korvel_geometry_shape WHERE maxx < CAST(?1 AS REAL)
        UNION SELECT id FROM rtree_korvel_geometry_shape WHERE minx > CAST(?3 AS REAL)
        UNION SELECT id FROM rtree_korvel_geometry_shape WHERE maxy < CAST(?2 AS REAL)
        UNION SELECT id FROM rtree_korvel_geometry_shape WHERE miny > CAST(?4 AS REAL))))";
  return s;
}

}  // namespace

const SyncStatements& GpkgSyncStatements() {
  static const SyncStatements statements = Build();
  return statements;
}

}  // namespace korvel::db
