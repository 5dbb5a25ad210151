// Every SQL Server text of the sync stages, in one place so each can be read against the
// schema and the server's documentation. Names are the program's own; values are parameters.

#include <map>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "db/component_columns.hpp"
#include "db/sqlserver/backend.hpp"

namespace korvel::db {
namespace {

// "@p1, @p2, ..., @p11, @p13, ..." for the stored component columns (@p12 is not stored).
std::string StoredComponentParameters() {
  std::vector<std::string> out;
  for (size_t i = 0; i < kComponentColumns.size(); ++i) {
    if (kComponentColumns[i].stored) out.push_back("@p" + std::to_string(i + 1));
  }
  return Join(out, ", ");
}

struct TypedColumn {
  std::string name;
  std::string type;  // as the table declares it
};

bool IsText(std::string_view type) {
  return type.starts_with("nvarchar") || type.starts_with("varchar") || type.starts_with("nchar") ||
         type.starts_with("char");
}

// A scratch table, created in tempdb when the session first needs it. Its text columns take
// the database's collation, not tempdb's (the server's default, often case-insensitive), so
// joins with the mirror's columns compare in one collation.
struct ScratchTable {
  std::string name;
  std::vector<TypedColumn> columns;  // after the ordinal, which keeps record order

  std::string Definition() const {
    std::string out = "CREATE TABLE " + name + " (\n        ordinal int NOT NULL PRIMARY KEY";
    for (const TypedColumn& c : columns) {
      out += ",\n        " + c.name + " " + c.type;
      if (IsText(c.type)) out += " COLLATE DATABASE_DEFAULT";
      out += " NULL";
    }
    return out + "\n    );";
  }
  BulkTable Bulk() const {
    BulkTable b{name, {"ordinal"}};
    for (const TypedColumn& c : columns) b.columns.push_back(c.name);
    return b;
  }
};

const ScratchTable& ShapeScratch() {
  static const ScratchTable t{
      "#korvel_publish_shapes",
      {{"shape_record_id", "nvarchar(256)"}, {"wkt", "nvarchar(max)"}, {"epsg", "int"}}};
  return t;
}

const ScratchTable& AssetScratch() {
  static const ScratchTable t{"#korvel_publish_assets",
                              {{"asset_record_id", "nvarchar(256)"},
                               {"asset_config_id", "nvarchar(256)"},
                               {"asset_description", "nvarchar(max)"},
                               {"asset_class", "nvarchar(max)"},
                               {"asset_type", "nvarchar(max)"},
                               {"asset_subtype", "nvarchar(max)"},
                               {"asset_group", "nvarchar(max)"},
                               {"asset_custom_data", "nvarchar(max)"}}};
  return t;
}

const ScratchTable& ComponentScratch() {
  static const ScratchTable t = [] {
    ScratchTable c{"#korvel_publish_components", {}};
    for (const ComponentColumn& column : kComponentColumns)
      c.columns.push_back({std::string(column.name), std::string(column.sqlServerType)});
    return c;
  }();
  return t;
}

const ScratchTable& DeletedScratch() {
  static const ScratchTable t{"#korvel_publish_deleted", {{"record_id", "nvarchar(256)"}}};
  return t;
}

// How a parameter for a column of `type` is declared: the kind of value the stages bind to it
// (numbers, dates and identifiers travel as text and the server converts them exactly as
// written), with the length a constant 4000 or max.
std::string DeclarationFor(std::string_view type) {
  if (type.ends_with("(max)")) return "nvarchar(max)";
  if (type == "bigint" || type == "int" || type == "smallint" || type == "tinyint") return "bigint";
  if (type == "bit") return "bit";
  return "nvarchar(4000)";
}

// The column types of every table the stages send rows to in bulk, as the schema scripts and
// the scratch tables declare them.
const std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>&
BulkColumnTypes() {
  static const auto tables = [] {
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> t;
    t["dbo._korvel_sync_batches"] = {
        {"batch_id", "uniqueidentifier"},  {"requested_since", "bigint"},
        {"server_timestamp", "bigint"},    {"app_version", "nvarchar(32)"},
        {"payload_json", "nvarchar(max)"}, {"geometry_epsg", "int"}};
    t["dbo._korvel_sync_payload_parts"] = {
        {"batch_id", "uniqueidentifier"}, {"part_number", "int"}, {"part_text", "nvarchar(max)"}};
    t["dbo.korvel_classifications"] = {
        {"config_id", "nvarchar(256)"},           {"source_config_id", "nvarchar(256)"},
        {"classification_id", "nvarchar(256)"},   {"kind", "nvarchar(32)"},
        {"parent_config_id", "nvarchar(256)"},    {"classification_label", "nvarchar(max)"},
        {"asset_class", "nvarchar(max)"},         {"asset_type", "nvarchar(max)"},
        {"asset_subtype", "nvarchar(max)"},       {"asset_group", "nvarchar(max)"},
        {"component_group", "nvarchar(max)"},     {"attribute_form_id", "nvarchar(256)"},
        {"attribute_form_json", "nvarchar(max)"}, {"config_json", "nvarchar(max)"}};
    for (const ScratchTable* scratch :
         {&ShapeScratch(), &AssetScratch(), &ComponentScratch(), &DeletedScratch()}) {
      auto& columns = t[scratch->name];
      columns["ordinal"] = "int";
      for (const TypedColumn& c : scratch->columns) columns[c.name] = c.type;
    }
    // Two int columns take any number the service sends, which travels as its text for the
    // server to convert: they are declared as what is sent.
    for (const char* column : {"treatment_default_life", "next_treatment_cost_unit_factor"})
      t[ComponentScratch().name][column] = "nvarchar(32)";
    return t;
  }();
  return tables;
}

// The columns every raw table starts with; the promoted columns after them are nvarchar(max).
const std::map<std::string, std::string, std::less<>>& RawColumnTypes() {
  static const std::map<std::string, std::string, std::less<>> columns = {
      {"batch_id", "uniqueidentifier"},  {"id", "nvarchar(256)"},
      {"record_json", "nvarchar(max)"},  {"is_deleted", "bit"},
      {"last_pull_timestamp", "bigint"}, {"created_at", "bigint"},
      {"updated_at", "bigint"},          {"ca_mod_user", "nvarchar(256)"},
      {"created_by", "nvarchar(256)"}};
  return columns;
}

constexpr std::string_view kRawTablePrefix = "dbo._korvel_raw_";

}  // namespace

std::string SqlServerBulkDeclaration(std::string_view table, std::string_view column) {
  if (table.starts_with(kRawTablePrefix)) {
    const auto& raw = RawColumnTypes();
    const auto it = raw.find(column);
    return DeclarationFor(it != raw.end() ? std::string_view(it->second) : "nvarchar(max)");
  }
  const auto& tables = BulkColumnTypes();
  const auto t = tables.find(table);
  if (t == tables.end()) return "";
  const auto c = t->second.find(column);
  return c == t->second.end() ? "" : DeclarationFor(c->second);
}

namespace {

SyncStatements Build() {
  SyncStatements s;
  const std::string stored = Join(StoredComponentColumnNames(), ", ");

  s.tryLock = R"(SET NOCOUNT ON;
DECLARE @lock_result int;
EXEC @lock_result = sys.sp_getapplock
    @Resource = N'korvel-cli sync', @LockMode = N'Exclusive', @LockOwner = N'Session', @LockTimeout = 0;
SET NOCOUNT OFF;
SELECT CAST(CASE WHEN @lock_result >= 0 THEN 1 ELSE 0 END AS bit) AS locked;)";
  s.unlock = "EXEC sys.sp_releaseapplock @Resource = N'korvel-cli sync', @LockOwner = N'Session';";

  // The component views' registered SRID, else the newest batch of another EPSG (a mirror whose
  // catalogue an earlier release changed without its shapes still has its old batches).
  s.storedEpsg = R"(SELECT COALESCE(
    (SELECT TOP (1) srid FROM dbo.geometry_columns
     WHERE f_table_catalog = CONVERT(varchar(128), DB_NAME()) AND f_table_schema = 'dbo'
         AND f_table_name = 'korvel_asset_components_point' AND f_geometry_column = 'shape'
         AND srid <> @p1),
    (SELECT TOP (1) geometry_epsg FROM dbo._korvel_sync_batches
     WHERE geometry_epsg <> @p1
     ORDER BY server_timestamp DESC, received_at DESC)) AS stored_epsg;)";
  // STSrid is a property a statement may set: the shape keeps its coordinates. The schema
  // scripts register the component views with the new EPSG, the layer refresh its views.
  s.relabelEpsg =
      R"(UPDATE dbo._korvel_sync_batches SET geometry_epsg = @p1 WHERE geometry_epsg <> @p1;
UPDATE dbo.korvel_geometry SET shape.STSrid = @p1 WHERE shape.STSrid <> @p1;)";

  s.checkpoint =
      "SELECT MAX(server_timestamp) FROM dbo._korvel_sync_batches WHERE applied_at IS NOT NULL";
  s.batchRow = {"dbo._korvel_sync_batches",
                {"batch_id", "requested_since", "server_timestamp", "app_version", "payload_json",
                 "geometry_epsg"}};
  s.payloadParts = {"dbo._korvel_sync_payload_parts", {"batch_id", "part_number", "part_text"}};
  s.rawTablePrefix = std::string(kRawTablePrefix);
  s.clearClassifications = "DELETE FROM dbo.korvel_classifications";
  s.classificationsTable = "dbo.korvel_classifications";
  s.markApplied =
      "UPDATE dbo._korvel_sync_batches SET applied_at = SYSUTCDATETIME() WHERE batch_id = @p1";

  s.resetPublished = R"(TRUNCATE TABLE dbo.korvel_components;
TRUNCATE TABLE dbo.korvel_assets;
TRUNCATE TABLE dbo.korvel_geometry;
UPDATE dbo._korvel_sync_batches SET asset_components_published_at = NULL;)";

  s.pendingBatches = R"(SELECT CONVERT(varchar(36), batch_id) AS batch_id
FROM dbo._korvel_sync_batches
WHERE asset_components_published_at IS NULL
ORDER BY server_timestamp, received_at, batch_id)";
  s.publishingLookup =
      R"(SELECT config_id, asset_class, asset_type, asset_subtype, asset_group, component_group,
       attribute_form_id, attribute_form_json
FROM dbo.korvel_classifications
ORDER BY CASE WHEN attribute_form_json IS NULL THEN 1 ELSE 0 END, config_id)";
  // Each chunk continues from the last id read, a seek on uq_korvel_raw_originals (batch_id, id,
  // is_deleted) that yields the rows in id order. The index is named: a chunk is about 1% of a
  // large batch, near where the optimizer would rather scan the whole table and sort it for
  // every chunk. The kind is compared by the column's collation, and publishing keeps only the
  // rows whose kind is exactly the step's.
  s.batchSize = R"(SELECT (SELECT COUNT_BIG(*) FROM dbo._korvel_raw_originals WHERE batch_id = @p1),
       (SELECT COUNT_BIG(*) FROM dbo._korvel_raw_originals
        WHERE batch_id = @p1 AND (is_deleted = 1 OR kind IN (N'asset', N'component'))),
       (SELECT COUNT_BIG(*) FROM dbo._korvel_raw_shapes WHERE batch_id = @p1))";
  s.batchRecords =
      R"(SELECT TOP (@p5) o.id, o.is_deleted, o.kind, o.parent_id, o.config_id, o.description, o.data,
       o.shape_id,
       CASE WHEN EXISTS (SELECT 1 FROM dbo._korvel_raw_shapes AS s
                         WHERE s.batch_id = o.batch_id AND s.id = o.shape_id AND s.is_deleted = 1)
            THEN 1 ELSE 0 END AS shape_deleted
FROM dbo._korvel_raw_originals AS o WITH (INDEX (uq_korvel_raw_originals))
WHERE o.batch_id = @p1 AND o.is_deleted = @p2 AND (@p3 IS NULL OR o.kind = @p3) AND o.id >= @p4
ORDER BY o.id)";
  s.batchShapes = R"(SELECT TOP (@p4) s.id, s.is_deleted, s.shape_wkt,
       (SELECT b.geometry_epsg FROM dbo._korvel_sync_batches AS b WHERE b.batch_id = @p1) AS geometry_epsg
FROM dbo._korvel_raw_shapes AS s WITH (INDEX (uq_korvel_raw_shapes))
WHERE s.batch_id = @p1 AND s.is_deleted = @p2 AND s.id >= @p3
ORDER BY s.id)";

  // Temporary tables live as long as the session; created inside the batch's transaction they
  // vanish with its rollback, so each batch makes sure they exist and are empty.
  std::string prepare;
  auto createIfMissing = [&prepare](const std::string& table, const std::string& definition) {
    prepare += "IF OBJECT_ID(N'tempdb.." + table + "') IS NULL\n    " + definition + "\n";
  };
  createIfMissing(ShapeScratch().name, ShapeScratch().Definition());
  createIfMissing("#korvel_publish_geometry", R"(CREATE TABLE #korvel_publish_geometry (
        ordinal int NOT NULL PRIMARY KEY,
        shape_record_id nvarchar(256) COLLATE DATABASE_DEFAULT NULL,
        shape geometry NULL,
        repaired bit NOT NULL
    );)");
  createIfMissing("#korvel_publish_repaired",
                  "CREATE TABLE #korvel_publish_repaired (ordinal int NOT NULL PRIMARY KEY);");
  createIfMissing(AssetScratch().name, AssetScratch().Definition());
  createIfMissing(ComponentScratch().name, ComponentScratch().Definition());
  createIfMissing(DeletedScratch().name, DeletedScratch().Definition());
  for (const char* table :
       {"#korvel_publish_shapes", "#korvel_publish_geometry", "#korvel_publish_repaired",
        "#korvel_publish_assets", "#korvel_publish_components", "#korvel_publish_deleted"}) {
    prepare += "DELETE FROM " + std::string(table) + ";\n";
  }
  prepare.pop_back();
  s.prepareScratch = prepare;
  s.shapeScratch = ShapeScratch().Bulk();
  s.assetScratch = AssetScratch().Bulk();
  s.componentScratch = ComponentScratch().Bulk();
  s.deletedScratch = DeletedScratch().Bulk();

  // Each set-based step stops at its first error and raises it again, so the transaction
  // (rolled back by the caller) never sees a half-done step.
  s.replaceGeometries = R"(BEGIN TRY
    INSERT INTO #korvel_publish_geometry (ordinal, shape_record_id, shape, repaired)
    SELECT ordinal, shape_record_id, geometry::STGeomFromText(wkt, epsg), 0
    FROM #korvel_publish_shapes;
    UPDATE #korvel_publish_geometry SET shape = shape.MakeValid(), repaired = 1 WHERE shape.STIsValid() <> 1;
    IF EXISTS (SELECT 1 FROM #korvel_publish_geometry WHERE repaired = 1 AND shape.STIsValid() <> 1)
        THROW 51001, N'WKT produced an invalid geometry', 1;
    DELETE g FROM dbo.korvel_geometry AS g
    JOIN #korvel_publish_geometry AS w ON w.shape_record_id = g.shape_record_id;
    INSERT INTO dbo.korvel_geometry (shape_record_id, shape)
    SELECT shape_record_id, shape FROM #korvel_publish_geometry ORDER BY ordinal;
    INSERT INTO #korvel_publish_repaired (ordinal)
    SELECT ordinal FROM #korvel_publish_geometry WHERE repaired = 1;
    DELETE FROM #korvel_publish_geometry;
    DELETE FROM #korvel_publish_shapes;
END TRY
BEGIN CATCH
    THROW;
END CATCH;)";
  s.repairedShapes =
      "SELECT ordinal FROM #korvel_publish_repaired WHERE ordinal >= @p1 ORDER BY ordinal";
  s.replaceAssets = R"(BEGIN TRY
    DELETE a FROM dbo.korvel_assets AS a
    JOIN #korvel_publish_assets AS s ON s.asset_record_id = a.asset_record_id;
    INSERT INTO dbo.korvel_assets (asset_record_id, asset_config_id, asset_description, asset_class, asset_type,
                                   asset_subtype, asset_group, asset_custom_data)
    SELECT asset_record_id, asset_config_id, asset_description, asset_class, asset_type,
           asset_subtype, asset_group, asset_custom_data
    FROM #korvel_publish_assets ORDER BY ordinal;
    DELETE FROM #korvel_publish_assets;
END TRY
BEGIN CATCH
    THROW;
END CATCH;)";
  s.replaceComponents = R"(BEGIN TRY
    IF EXISTS (SELECT 1 FROM #korvel_publish_components AS c
               WHERE NOT EXISTS (SELECT 1 FROM dbo.korvel_assets AS a WHERE a.asset_record_id = c.asset_record_id))
        THROW 51002, N'references missing asset', 1;
    IF EXISTS (SELECT 1 FROM #korvel_publish_components AS c
               WHERE c.shape_record_id IS NOT NULL AND c.shape_record_id <> N'' AND c.shape_deleted = 0
                 AND NOT EXISTS (SELECT 1 FROM dbo.korvel_geometry AS g WHERE g.shape_record_id = c.shape_record_id))
        THROW 51003, N'references missing shape', 1;
    DELETE k FROM dbo.korvel_components AS k
    JOIN #korvel_publish_components AS c ON c.component_record_id = k.component_record_id;
    INSERT INTO dbo.korvel_components ()" +
                        stored + R"()
    SELECT )" + stored + R"(
    FROM #korvel_publish_components ORDER BY ordinal;
    DELETE FROM #korvel_publish_components;
END TRY
BEGIN CATCH
    THROW;
END CATCH;)";
  s.deleteRecords = R"(BEGIN TRY
    DELETE k FROM dbo.korvel_components AS k
    JOIN #korvel_publish_deleted AS d ON d.record_id = k.component_record_id;
    DELETE k FROM dbo.korvel_components AS k
    JOIN #korvel_publish_deleted AS d ON d.record_id = k.asset_record_id;
    DELETE a FROM dbo.korvel_assets AS a
    JOIN #korvel_publish_deleted AS d ON d.record_id = a.asset_record_id;
    DELETE FROM #korvel_publish_deleted;
END TRY
BEGIN CATCH
    THROW;
END CATCH;)";
  s.deleteShapes = R"(BEGIN TRY
    DELETE g FROM dbo.korvel_geometry AS g
    JOIN #korvel_publish_deleted AS d ON d.record_id = g.shape_record_id;
    DELETE FROM #korvel_publish_deleted;
END TRY
BEGIN CATCH
    THROW;
END CATCH;)";

  s.replaceGeometry = R"(SET NOCOUNT ON;
DECLARE @repaired bit = 0;
DECLARE @shape geometry = geometry::STGeomFromText(@p2, @p3);
IF @shape.STIsValid() <> 1
BEGIN
    SET @shape = @shape.MakeValid();
    SET @repaired = 1;
END;
IF @shape.STIsValid() <> 1
    THROW 51001, N'WKT produced an invalid geometry', 1;
DELETE FROM dbo.korvel_geometry WHERE shape_record_id = @p1;
INSERT INTO dbo.korvel_geometry (shape_record_id, shape) VALUES (@p1, @shape);
SELECT @repaired AS repaired;)";
  s.replaceAsset = R"(DELETE FROM dbo.korvel_assets WHERE asset_record_id = @p1;
INSERT INTO dbo.korvel_assets (asset_record_id, asset_config_id, asset_description, asset_class, asset_type,
                               asset_subtype, asset_group, asset_custom_data)
VALUES (@p1, @p2, @p3, @p4, @p5, @p6, @p7, @p8);)";
  s.replaceComponent =
      R"(IF NOT EXISTS (SELECT 1 FROM dbo.korvel_assets WHERE asset_record_id = @p2)
BEGIN
    DECLARE @missing_asset nvarchar(2048) = FORMATMESSAGE(N'references missing asset "%s"', @p2);
    THROW 51002, @missing_asset, 1;
END;
IF @p11 IS NOT NULL AND @p11 <> N'' AND @p12 = 0
    AND NOT EXISTS (SELECT 1 FROM dbo.korvel_geometry WHERE shape_record_id = @p11)
BEGIN
    DECLARE @missing_shape nvarchar(2048) = FORMATMESSAGE(N'references missing shape "%s"', @p11);
    THROW 51003, @missing_shape, 1;
END;
DELETE FROM dbo.korvel_components WHERE component_record_id = @p1;
INSERT INTO dbo.korvel_components ()" +
      stored + R"()
VALUES ()" +
      StoredComponentParameters() + R"();)";
  s.deleteRecord =
      R"(DELETE FROM dbo.korvel_components WHERE component_record_id = @p1 OR asset_record_id = @p1;
DELETE FROM dbo.korvel_assets WHERE asset_record_id = @p1;)";
  s.deleteShape = "DELETE FROM dbo.korvel_geometry WHERE shape_record_id = @p1";

  // The spatial index is built once per run, and only when it is missing or the shapes' extent
  // has left its bounding box: building it takes a schema-modification lock that blocks every
  // reader, even under row versioning, for as long as it runs over the whole table. The extent
  // is EnvelopeAggregate's, its corners taken as the least and greatest ordinates of the
  // envelope's points (whose order is not documented, and which collapses to a point or a line
  // for a single point or a level line). The box gets a margin of a twentieth of the extent
  // (at least one unit) on every side, so a mirror that grows a little needs no new index, and
  // its ordinates are written with 17 significant digits, which any float takes.
  s.spatialIndex = R"(SET NOCOUNT ON;
DECLARE @extent geometry = (SELECT geometry::EnvelopeAggregate(shape) FROM dbo.korvel_geometry
                            WHERE shape.STIsEmpty() = 0);
IF @extent IS NULL
    RETURN;
DECLARE @minx float, @miny float, @maxx float, @maxy float;
SELECT @minx = MIN(c.corner.STX), @miny = MIN(c.corner.STY),
       @maxx = MAX(c.corner.STX), @maxy = MAX(c.corner.STY)
FROM (VALUES (1), (2), (3), (4), (5)) AS n (i)
CROSS APPLY (SELECT @extent.STPointN(n.i) AS corner) AS c
WHERE n.i <= @extent.STNumPoints();
IF EXISTS (SELECT 1
           FROM sys.spatial_index_tessellations AS t
           INNER JOIN sys.indexes AS i ON i.object_id = t.object_id AND i.index_id = t.index_id
           WHERE t.object_id = OBJECT_ID(N'dbo.korvel_geometry') AND i.name = N'idx_spatial'
             AND t.bounding_box_xmin <= @minx AND t.bounding_box_ymin <= @miny
             AND t.bounding_box_xmax >= @maxx AND t.bounding_box_ymax >= @maxy)
    RETURN;
DECLARE @padx float = (@maxx - @minx) / 20, @pady float = (@maxy - @miny) / 20;
IF @padx < 1 SET @padx = 1;
IF @pady < 1 SET @pady = 1;
DROP INDEX IF EXISTS idx_spatial ON dbo.korvel_geometry;
DECLARE @create_index nvarchar(max) = CONCAT(
    N'CREATE SPATIAL INDEX idx_spatial ON dbo.korvel_geometry (shape) USING GEOMETRY_GRID ',
    N'WITH (BOUNDING_BOX = (', CONVERT(nvarchar(32), @minx - @padx, 3), N', ',
    CONVERT(nvarchar(32), @miny - @pady, 3), N', ', CONVERT(nvarchar(32), @maxx + @padx, 3), N', ',
    CONVERT(nvarchar(32), @maxy + @pady, 3), N'))');
EXEC sys.sp_executesql @create_index;)";
  s.markPublished = R"(UPDATE dbo._korvel_sync_batches
SET asset_components_published_at = SYSUTCDATETIME()
WHERE batch_id = @p1 AND asset_components_published_at IS NULL)";

  // `sync status` never waits for a pull: its reads take no shared locks (READUNCOMMITTED),
  // since a batch's chunks escalate to table locks held until the batch commits, and on a
  // database without row versioning they would wait for all of it. So while a pull runs they
  // see its work in progress: a batch counts once its raw import has marked it applied, the
  // same moment it commits. What no hint passes (a spatial index being built, the layer views
  // being replaced) is waited for at most a few seconds, and then named in the error.
  const std::string lockTimeout = "SET LOCK_TIMEOUT 3000;\n";
  s.statusSchema = lockTimeout +
                   R"(SELECT CAST(CASE WHEN OBJECT_ID(N'dbo._korvel_sync_batches', N'U') IS NOT NULL
                  AND OBJECT_ID(N'dbo.korvel_assets', N'U') IS NOT NULL
                  AND OBJECT_ID(N'dbo.korvel_components', N'U') IS NOT NULL
                  AND OBJECT_ID(N'dbo.korvel_geometry', N'U') IS NOT NULL
            THEN 1 ELSE 0 END AS bit) AS schema_present,
       CAST(1 AS bit) AS layer_marker)";
  s.statusBatches = lockTimeout + R"(SELECT COUNT_BIG(*) AS batches,
       CONVERT(varchar(19), MAX(received_at), 126) AS last_received,
       DATEDIFF_BIG(second, MAX(received_at), SYSUTCDATETIME()) AS received_seconds_ago,
       CONVERT(varchar(19), MAX(applied_at), 126) AS last_applied,
       DATEDIFF_BIG(second, MAX(applied_at), SYSUTCDATETIME()) AS applied_seconds_ago,
       CONVERT(varchar(19), MAX(asset_components_published_at), 126) AS last_published,
       DATEDIFF_BIG(second, MAX(asset_components_published_at), SYSUTCDATETIME())
           AS published_seconds_ago
FROM dbo._korvel_sync_batches WITH (READUNCOMMITTED)
WHERE applied_at IS NOT NULL)";
  s.statusPending = lockTimeout + R"(SELECT LOWER(CONVERT(varchar(36), batch_id)) AS batch_id,
       CONVERT(varchar(19), received_at, 126) AS received_at,
       DATEDIFF_BIG(second, received_at, SYSUTCDATETIME()) AS waiting_seconds
FROM dbo._korvel_sync_batches WITH (READUNCOMMITTED)
WHERE applied_at IS NOT NULL AND asset_components_published_at IS NULL
ORDER BY server_timestamp, received_at, batch_id)";
  s.statusPublished =
      lockTimeout +
      R"(SELECT (SELECT COUNT_BIG(*) FROM dbo.korvel_assets WITH (READUNCOMMITTED)) AS assets,
       (SELECT COUNT_BIG(*) FROM dbo.korvel_components WITH (READUNCOMMITTED)) AS components)";
  s.statusShapes = lockTimeout + R"(SELECT shape_type, COUNT_BIG(*) AS shapes
FROM dbo.korvel_geometry WITH (READUNCOMMITTED)
GROUP BY shape_type)";
  s.statusLayerViews = lockTimeout + R"(SELECT COUNT_BIG(*) AS layer_views
FROM sys.views AS v
INNER JOIN sys.extended_properties AS ep ON ep.major_id = v.object_id
WHERE ep.class = 1 AND ep.minor_id = 0 AND ep.name = @p1 AND SCHEMA_NAME(v.schema_id) = @p2)";
  // The area's box is made once, in the SRID the shapes carry; read as sync status reads. The
  // shapes outside are those that meet the plane beyond the area (a polygon with the area as
  // its hole, out to 1e30 written whole for the WKT reader), which Filter looks up in the
  // spatial index; each found is then held to the
  // area itself. A mirror in its area so costs a few index pages, not a pass over every
  // shape, and the shapes are counted only when some lie outside: none outside needs no total.
  s.shapesOutsideArea = lockTimeout + R"(DECLARE @srid int = (SELECT TOP (1) shape.STSrid
                     FROM dbo.korvel_geometry WITH (READUNCOMMITTED));
DECLARE @far decimal(38, 0) = -1000000000000000000000000000000;
DECLARE @ring nvarchar(max) = CONCAT(@p1, ' ', @p2, ', ', @p3, ' ', @p2, ', ', @p3, ' ', @p4, ', ',
                                     @p1, ' ', @p4, ', ', @p1, ' ', @p2);
DECLARE @area geometry = geometry::STGeomFromText(CONCAT('POLYGON((', @ring, '))'), @srid);
DECLARE @beyond geometry = geometry::STGeomFromText(
    CONCAT('POLYGON((', @far, ' ', @far, ', ', -@far, ' ', @far, ', ', -@far, ' ', -@far, ', ',
           @far, ' ', -@far, ', ', @far, ' ', @far, '), (', @ring, '))'), @srid);
DECLARE @outside bigint = (SELECT COUNT_BIG(*)
                           FROM dbo.korvel_geometry AS g WITH (READUNCOMMITTED)
                           WHERE g.shape.Filter(@beyond) = 1 AND g.shape.STIsEmpty() = 0
                               AND g.shape.STIntersects(@area) = 0);
SELECT CASE WHEN @outside = 0 THEN 0
            ELSE (SELECT COUNT_BIG(*) FROM dbo.korvel_geometry WITH (READUNCOMMITTED)) END AS shapes,
       @outside AS outside;)";
  return s;
}

}  // namespace

const SyncStatements& SqlServerSyncStatements() {
  static const SyncStatements statements = Build();
  return statements;
}

}  // namespace korvel::db
