-- QGIS's own layer style table, in the shape QGIS creates it in a GeoPackage (an attributes
-- table), where QGIS finds each layer's default style.
CREATE TABLE IF NOT EXISTS layer_styles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  f_table_catalog TEXT(256),
  f_table_schema TEXT(256),
  f_table_name TEXT(256),
  f_geometry_column TEXT(256),
  styleName TEXT(30),
  styleQML TEXT,
  styleSLD TEXT,
  useAsDefault BOOLEAN,
  description TEXT,
  owner TEXT(30),
  ui TEXT(30),
  update_time DATETIME DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
INSERT OR IGNORE INTO gpkg_contents (table_name, data_type, identifier, description)
VALUES ('layer_styles', 'attributes', 'layer_styles', 'QGIS layer styles');

-- The views the layer refresh made, each marked as the other servers mark theirs.
CREATE TABLE IF NOT EXISTS _korvel_managed_views (
  view_schema TEXT NOT NULL,
  view_name TEXT NOT NULL,
  property TEXT NOT NULL,
  value TEXT NOT NULL,
  marked_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (view_schema, view_name, property)
);
