-- Published shapes, registered as a GeoPackage feature table in the configured EPSG with its
-- R-tree index, which the triggers of the rtree extension keep up to date. The shapes keep
-- their Z and M; shape_type holds the same names as SQL Server's STGeometryType.
CREATE TABLE IF NOT EXISTS korvel_geometry (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  shape_record_id TEXT NOT NULL,
  shape GEOMETRY NOT NULL,
  shape_type TEXT NOT NULL,
  published_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  CONSTRAINT uq_korvel_geometry UNIQUE (shape_record_id)
);
CREATE INDEX IF NOT EXISTS ix_korvel_geometry_shape_type ON korvel_geometry (shape_type, shape_record_id);

-- The shape each layer shows: two-dimensional and multi-part, in the column of its kind, which
-- is typed so that the layer views are (a collection has none).
CREATE TABLE IF NOT EXISTS korvel_layer_geometry (
  fid INTEGER PRIMARY KEY,
  point MULTIPOINT NULL,
  line MULTILINESTRING NULL,
  polygon MULTIPOLYGON NULL
);

-- A changed EPSG re-registers the table with the new one.
DELETE FROM gpkg_geometry_columns WHERE table_name = 'korvel_geometry' AND srs_id <> ?1;
INSERT OR IGNORE INTO gpkg_contents (table_name, data_type, identifier, description, srs_id)
VALUES ('korvel_geometry', 'features', 'korvel_geometry', 'Published shapes', ?1);
UPDATE gpkg_contents SET srs_id = ?1 WHERE table_name = 'korvel_geometry';
INSERT OR IGNORE INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, z, m)
VALUES ('korvel_geometry', 'shape', 'GEOMETRY', ?1, 2, 2);

CREATE VIRTUAL TABLE IF NOT EXISTS rtree_korvel_geometry_shape USING rtree(id, minx, maxx, miny, maxy);
INSERT OR IGNORE INTO gpkg_extensions (table_name, column_name, extension_name, definition, scope)
VALUES ('korvel_geometry', 'shape', 'gpkg_rtree_index', 'http://www.geopackage.org/spec120/#extension_rtree', 'write-only');

CREATE TRIGGER IF NOT EXISTS rtree_korvel_geometry_shape_insert AFTER INSERT ON korvel_geometry
WHEN (new.shape NOT NULL AND NOT ST_IsEmpty(NEW.shape))
BEGIN
  INSERT OR REPLACE INTO rtree_korvel_geometry_shape VALUES (
    NEW.fid, ST_MinX(NEW.shape), ST_MaxX(NEW.shape), ST_MinY(NEW.shape), ST_MaxY(NEW.shape));
END;
CREATE TRIGGER IF NOT EXISTS rtree_korvel_geometry_shape_update1 AFTER UPDATE OF shape ON korvel_geometry
WHEN OLD.fid = NEW.fid AND (NEW.shape NOTNULL AND NOT ST_IsEmpty(NEW.shape))
BEGIN
  INSERT OR REPLACE INTO rtree_korvel_geometry_shape VALUES (
    NEW.fid, ST_MinX(NEW.shape), ST_MaxX(NEW.shape), ST_MinY(NEW.shape), ST_MaxY(NEW.shape));
END;
CREATE TRIGGER IF NOT EXISTS rtree_korvel_geometry_shape_update2 AFTER UPDATE OF shape ON korvel_geometry
WHEN OLD.fid = NEW.fid AND (NEW.shape ISNULL OR ST_IsEmpty(NEW.shape))
BEGIN
  DELETE FROM rtree_korvel_geometry_shape WHERE id = OLD.fid;
END;
CREATE TRIGGER IF NOT EXISTS rtree_korvel_geometry_shape_update3 AFTER UPDATE ON korvel_geometry
WHEN OLD.fid != NEW.fid AND (NEW.shape NOTNULL AND NOT ST_IsEmpty(NEW.shape))
BEGIN
  DELETE FROM rtree_korvel_geometry_shape WHERE id = OLD.fid;
  INSERT OR REPLACE INTO rtree_korvel_geometry_shape VALUES (
    NEW.fid, ST_MinX(NEW.shape), ST_MaxX(NEW.shape), ST_MinY(NEW.shape), ST_MaxY(NEW.shape));
END;
CREATE TRIGGER IF NOT EXISTS rtree_korvel_geometry_shape_update4 AFTER UPDATE ON korvel_geometry
WHEN OLD.fid != NEW.fid AND (NEW.shape ISNULL OR ST_IsEmpty(NEW.shape))
BEGIN
  DELETE FROM rtree_korvel_geometry_shape WHERE id IN (OLD.fid, NEW.fid);
END;
CREATE TRIGGER IF NOT EXISTS rtree_korvel_geometry_shape_delete AFTER DELETE ON korvel_geometry
WHEN old.shape NOT NULL
BEGIN
  DELETE FROM rtree_korvel_geometry_shape WHERE id = OLD.fid;
END;
