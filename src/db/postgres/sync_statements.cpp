// Every PostgreSQL text of the sync stages: the same steps as on SQL Server in PostGIS's words.

#include <string>
#include <vector>

#include "core/strings.hpp"
#include "db/component_columns.hpp"
#include "db/postgres/backend.hpp"

namespace korvel::db {
namespace {

std::string Parameters(size_t count) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= count; ++i) out.push_back("$" + std::to_string(i));
  return Join(out, ", ");
}

std::string ComponentScratchDefinition() {
  std::string out =
      "CREATE TEMP TABLE IF NOT EXISTS korvel_publish_components (\n  ordinal integer NOT NULL";
  for (const ComponentColumn& c : kComponentColumns) {
    out += ",\n  " + std::string(c.name) + " " + std::string(c.postgresType);
  }
  return out + "\n);";
}

// Before a set-based step: the planner statistics of the published tables it reads or writes
// brought in line with their size (public.korvel_refresh_statistics), so its plan does not
// depend on when they were last analyzed.
std::string Statistics(std::initializer_list<const char*> tables) {
  std::vector<std::string> names;
  for (const char* t : tables) names.push_back("'public." + std::string(t) + "'::regclass");
  return "SELECT public.korvel_refresh_statistics(ARRAY[" + Join(names, ", ") + "]);\n";
}

// The batch log's times are UTC without a zone, as the schema stores them: shown as
// "YYYY-MM-DDTHH:MM:SS", and their age in whole seconds by the server's clock.
std::string StatusTime(std::string_view column) {
  return "to_char(" + std::string(column) + ", 'YYYY-MM-DD\"T\"HH24:MI:SS')";
}
std::string StatusAge(std::string_view column) {
  return "floor(extract(epoch FROM timezone('utc', now()) - " + std::string(column) + "))::bigint";
}

// A key of our own for the session's advisory lock ("korvel" in ASCII).
constexpr const char* kLockKey = "107111114118101108";

SyncStatements Build() {
  SyncStatements s;
  const std::string stored = Join(StoredComponentColumnNames(), ", ");

  s.tryLock = std::string("SELECT pg_try_advisory_lock(") + kLockKey + ")";
  s.unlock = std::string("SELECT pg_advisory_unlock(") + kLockKey + ")";
  // As the schema script that carries a change through reads it: the component views' SRID, or
  // for want of them the newest batch's EPSG. That script relabels the shapes itself.
  s.storedEpsg = R"(SELECT nullif(coalesce(
  (SELECT srid FROM public.geometry_columns
   WHERE f_table_schema = 'public' AND f_table_name = 'korvel_asset_components'),
  (SELECT geometry_epsg FROM public._korvel_sync_batches
   ORDER BY server_timestamp DESC, received_at DESC LIMIT 1)), $1::integer))";

  s.checkpoint =
      "SELECT max(server_timestamp) FROM public._korvel_sync_batches WHERE applied_at IS NOT NULL";
  s.batchRow = {"public._korvel_sync_batches",
                {"batch_id", "requested_since", "server_timestamp", "app_version", "payload_json",
                 "geometry_epsg"}};
  s.payloadParts = {"public._korvel_sync_payload_parts", {"batch_id", "part_number", "part_text"}};
  s.rawTablePrefix = "public._korvel_raw_";
  s.clearClassifications = "DELETE FROM public.korvel_classifications";
  s.classificationsTable = "public.korvel_classifications";
  s.markApplied =
      "UPDATE public._korvel_sync_batches SET applied_at = timezone('utc', clock_timestamp()) "
      "WHERE batch_id = $1";

  s.resetPublished =
      R"(TRUNCATE public.korvel_components, public.korvel_assets, public.korvel_geometry RESTART IDENTITY;
UPDATE public._korvel_sync_batches SET asset_components_published_at = NULL;)";

  s.pendingBatches = R"(SELECT batch_id::text
FROM public._korvel_sync_batches
WHERE asset_components_published_at IS NULL
ORDER BY server_timestamp, received_at, batch_id)";
  s.publishingLookup =
      R"(SELECT config_id, asset_class, asset_type, asset_subtype, asset_group, component_group,
       attribute_form_id, attribute_form_json
FROM public.korvel_classifications
ORDER BY attribute_form_json IS NULL, config_id)";
  // Each chunk continues from the last id read, along the index on (batch_id, id, is_deleted).
  s.batchSize = R"(SELECT (SELECT count(*) FROM public._korvel_raw_originals WHERE batch_id = $1),
       (SELECT count(*) FROM public._korvel_raw_originals
        WHERE batch_id = $1 AND (is_deleted OR kind IN ('asset', 'component'))),
       (SELECT count(*) FROM public._korvel_raw_shapes WHERE batch_id = $1))";
  s.batchRecords =
      R"(SELECT o.id, o.is_deleted, o.kind, o.parent_id, o.config_id, o.description, o.data, o.shape_id,
       EXISTS (SELECT 1 FROM public._korvel_raw_shapes AS s
               WHERE s.batch_id = o.batch_id AND s.id = o.shape_id AND s.is_deleted) AS shape_deleted
FROM public._korvel_raw_originals AS o
WHERE o.batch_id = $1 AND o.is_deleted = $2 AND ($3::text IS NULL OR o.kind = $3::text) AND o.id >= $4
ORDER BY o.id
LIMIT $5)";
  s.batchShapes = R"(SELECT s.id, s.is_deleted, s.shape_wkt,
       (SELECT b.geometry_epsg FROM public._korvel_sync_batches AS b WHERE b.batch_id = $1) AS geometry_epsg
FROM public._korvel_raw_shapes AS s
WHERE s.batch_id = $1 AND s.is_deleted = $2 AND s.id >= $3
ORDER BY s.id
LIMIT $4)";

  // Temporary tables of the session; made inside the batch's transaction they vanish with its
  // rollback, so each batch makes sure they exist and are empty. The batch's transaction keeps
  // only warnings: "already exists" and ST_IsValid's per-shape reasons are no news to a user.
  // The raw tables' statistics come first: a chunk's read walks their index in id order only
  // when the planner knows how many rows the batch holds (else it sorts the rest every time).
  s.prepareScratch = Statistics({"_korvel_raw_originals", "_korvel_raw_shapes"}) +
                     R"(SET LOCAL client_min_messages = warning;
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_shapes (
  ordinal integer NOT NULL, shape_record_id varchar(256), wkt text, epsg integer);
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_geometry (
  ordinal integer NOT NULL, shape_record_id varchar(256), shape geometry, repaired boolean NOT NULL);
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_repaired (ordinal integer NOT NULL);
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_assets (
  ordinal integer NOT NULL, asset_record_id varchar(256), asset_config_id varchar(256), asset_description text,
  asset_class text, asset_type text, asset_subtype text, asset_group text, asset_custom_data text);
)" + ComponentScratchDefinition() +
                     R"(
CREATE TEMP TABLE IF NOT EXISTS korvel_publish_deleted (ordinal integer NOT NULL, record_id varchar(256));
TRUNCATE korvel_publish_shapes, korvel_publish_geometry, korvel_publish_repaired, korvel_publish_assets,
  korvel_publish_components, korvel_publish_deleted;)";
  s.shapeScratch = {"pg_temp.korvel_publish_shapes", {"ordinal", "shape_record_id", "wkt", "epsg"}};
  s.assetScratch = {
      "pg_temp.korvel_publish_assets",
      {"ordinal", "asset_record_id", "asset_config_id", "asset_description", "asset_class",
       "asset_type", "asset_subtype", "asset_group", "asset_custom_data"}};
  s.componentScratch.table = "pg_temp.korvel_publish_components";
  s.componentScratch.columns = {"ordinal"};
  for (const ComponentColumn& c : kComponentColumns)
    s.componentScratch.columns.emplace_back(c.name);
  s.deletedScratch = {"pg_temp.korvel_publish_deleted", {"ordinal", "record_id"}};

  // Each WKT is parsed once; only the shapes found invalid are repaired and checked again.
  s.replaceGeometries = Statistics({"korvel_geometry"}) + R"(WITH parsed AS MATERIALIZED (
  SELECT ordinal, shape_record_id, ST_GeomFromText(wkt, epsg) AS shape FROM korvel_publish_shapes)
INSERT INTO korvel_publish_geometry (ordinal, shape_record_id, shape, repaired)
SELECT ordinal, shape_record_id, shape, NOT ST_IsValid(shape) FROM parsed;
UPDATE korvel_publish_geometry SET shape = ST_MakeValid(shape) WHERE repaired;
DO $check$
BEGIN
  IF EXISTS (SELECT 1 FROM korvel_publish_geometry WHERE repaired AND NOT ST_IsValid(shape)) THEN
    RAISE EXCEPTION 'WKT produced an invalid geometry';
  END IF;
END
$check$;
DELETE FROM public.korvel_geometry AS g USING korvel_publish_geometry AS w WHERE g.shape_record_id = w.shape_record_id;
INSERT INTO public.korvel_geometry (shape_record_id, shape)
SELECT shape_record_id, shape FROM korvel_publish_geometry ORDER BY ordinal;
INSERT INTO korvel_publish_repaired (ordinal) SELECT ordinal FROM korvel_publish_geometry WHERE repaired;
TRUNCATE korvel_publish_geometry, korvel_publish_shapes;)";
  s.repairedShapes =
      "SELECT ordinal FROM korvel_publish_repaired WHERE ordinal >= $1 ORDER BY ordinal";
  s.replaceAssets = Statistics({"korvel_assets"}) +
                    R"(DELETE FROM public.korvel_assets AS a USING korvel_publish_assets AS s
WHERE a.asset_record_id = s.asset_record_id;
INSERT INTO public.korvel_assets (asset_record_id, asset_config_id, asset_description, asset_class, asset_type,
                                  asset_subtype, asset_group, asset_custom_data)
SELECT asset_record_id, asset_config_id, asset_description, asset_class, asset_type,
       asset_subtype, asset_group, asset_custom_data
FROM korvel_publish_assets ORDER BY ordinal;
TRUNCATE korvel_publish_assets;)";
  s.replaceComponents = Statistics({"korvel_assets", "korvel_geometry", "korvel_components"}) +
                        R"(DO $check$
BEGIN
  IF EXISTS (SELECT 1 FROM korvel_publish_components AS c
             WHERE NOT EXISTS (SELECT 1 FROM public.korvel_assets AS a WHERE a.asset_record_id = c.asset_record_id)) THEN
    RAISE EXCEPTION 'references missing asset';
  END IF;
  IF EXISTS (SELECT 1 FROM korvel_publish_components AS c
             WHERE c.shape_record_id IS NOT NULL AND c.shape_record_id <> '' AND NOT c.shape_deleted
               AND NOT EXISTS (SELECT 1 FROM public.korvel_geometry AS g WHERE g.shape_record_id = c.shape_record_id)) THEN
    RAISE EXCEPTION 'references missing shape';
  END IF;
END
$check$;
DELETE FROM public.korvel_components AS k USING korvel_publish_components AS c
WHERE k.component_record_id = c.component_record_id;
INSERT INTO public.korvel_components ()" +
                        stored + R"()
SELECT )" + stored + R"(
FROM korvel_publish_components ORDER BY ordinal;
TRUNCATE korvel_publish_components;)";
  s.deleteRecords = Statistics({"korvel_components", "korvel_assets"}) +
                    R"(DELETE FROM public.korvel_components AS k USING korvel_publish_deleted AS d
WHERE d.record_id = k.component_record_id;
DELETE FROM public.korvel_components AS k USING korvel_publish_deleted AS d
WHERE d.record_id = k.asset_record_id;
DELETE FROM public.korvel_assets AS a USING korvel_publish_deleted AS d
WHERE d.record_id = a.asset_record_id;
TRUNCATE korvel_publish_deleted;)";
  s.deleteShapes = Statistics({"korvel_geometry"}) +
                   R"(DELETE FROM public.korvel_geometry AS g USING korvel_publish_deleted AS d
WHERE d.record_id = g.shape_record_id;
TRUNCATE korvel_publish_deleted;)";

  s.replaceGeometry = "SELECT public.korvel_replace_geometry($1, $2, $3)";
  s.replaceAsset = "SELECT public.korvel_replace_asset(" + Parameters(8) + ")";
  s.replaceComponent = "SELECT public.korvel_replace_component(" + Parameters(44) + ")";
  s.deleteRecord = R"(WITH components AS (
  DELETE FROM public.korvel_components WHERE component_record_id = $1 OR asset_record_id = $1)
DELETE FROM public.korvel_assets WHERE asset_record_id = $1)";
  s.deleteShape = "DELETE FROM public.korvel_geometry WHERE shape_record_id = $1";

  // The GiST index follows every change by itself; what a large batch leaves behind is stale
  // planner statistics, which the layer views' spatial queries depend on, and the layer
  // refresh's joins on the other two tables. Only a batch that changed a table's size by much
  // analyses it again: sampling the shapes after every small batch costs a nightly pull more
  // than its changes do.
  s.afterBatch = Statistics({"korvel_geometry", "korvel_assets", "korvel_components"});
  s.markPublished = R"(UPDATE public._korvel_sync_batches
SET asset_components_published_at = timezone('utc', clock_timestamp())
WHERE batch_id = $1 AND asset_components_published_at IS NULL)";

  s.statusSchema = R"(SELECT to_regclass('public._korvel_sync_batches') IS NOT NULL
         AND to_regclass('public.korvel_assets') IS NOT NULL
         AND to_regclass('public.korvel_components') IS NOT NULL
         AND to_regclass('public.korvel_geometry') IS NOT NULL AS schema_present,
       to_regclass('public._korvel_managed_views') IS NOT NULL AS layer_marker)";
  s.statusBatches =
      "SELECT count(*) AS batches,\n       " + StatusTime("max(received_at)") +
      " AS last_received,\n       " + StatusAge("max(received_at)") +
      " AS received_seconds_ago,\n       " + StatusTime("max(applied_at)") +
      " AS last_applied,\n       " + StatusAge("max(applied_at)") +
      " AS applied_seconds_ago,\n       " + StatusTime("max(asset_components_published_at)") +
      " AS last_published,\n       " + StatusAge("max(asset_components_published_at)") +
      " AS published_seconds_ago\nFROM public._korvel_sync_batches";
  s.statusPending = "SELECT batch_id::text AS batch_id,\n       " + StatusTime("received_at") +
                    " AS received_at,\n       " + StatusAge("received_at") +
                    " AS waiting_seconds\nFROM public._korvel_sync_batches\n"
                    "WHERE asset_components_published_at IS NULL\n"
                    "ORDER BY server_timestamp, received_at, batch_id";
  s.statusPublished = R"(SELECT (SELECT count(*) FROM public.korvel_assets) AS assets,
       (SELECT count(*) FROM public.korvel_components) AS components)";
  s.statusShapes = R"(SELECT shape_type, count(*) AS shapes
FROM public.korvel_geometry
GROUP BY shape_type)";
  s.statusLayerViews = R"(SELECT count(*) AS layer_views
FROM public._korvel_managed_views AS m
JOIN pg_catalog.pg_views AS v ON v.schemaname = m.view_schema AND v.viewname = m.view_name
WHERE m.property = $1 AND m.view_schema = $2)";
  // The shapes outside are found through the GiST index (the box operators, against the area
  // narrowed by a millionth so the index's float boxes never leave one out) and then held to
  // the exact envelope: a mirror in its area costs a few index pages, not a pass over every
  // shape. The shapes are counted only when some lie outside; none outside needs no total.
  s.shapesOutsideArea = R"(WITH area AS (
  SELECT ST_MakeEnvelope($1::float8 + 1e-6 * greatest(1, abs($1::float8)),
                         $2::float8 + 1e-6 * greatest(1, abs($2::float8)),
                         $3::float8 - 1e-6 * greatest(1, abs($3::float8)),
                         $4::float8 - 1e-6 * greatest(1, abs($4::float8)),
                         (SELECT ST_SRID(shape) FROM public.korvel_geometry LIMIT 1)) AS box),
outside AS (
  SELECT count(*) AS shapes
  FROM public.korvel_geometry AS g, area
  WHERE (g.shape << area.box OR g.shape >> area.box OR g.shape <<| area.box OR g.shape |>> area.box)
    AND NOT ST_IsEmpty(g.shape)
    AND (ST_XMax(g.shape) < $1::float8 OR ST_XMin(g.shape) > $3::float8
         OR ST_YMax(g.shape) < $2::float8 OR ST_YMin(g.shape) > $4::float8))
SELECT CASE WHEN outside.shapes = 0 THEN 0 ELSE (SELECT count(*) FROM public.korvel_geometry) END
         AS shapes,
       outside.shapes AS outside
FROM outside)";
  return s;
}

}  // namespace

const SyncStatements& PostgresSyncStatements() {
  static const SyncStatements statements = Build();
  return statements;
}

}  // namespace korvel::db
