-- The assets whose rows of the search layer pozi.search are to be made again by the next layer
-- refresh, noted by triggers as their components and shapes change, so that a refresh after a
-- few changes unites the shapes of those assets alone. While `whole` is set (a new or rebuilt
-- mirror, shapes relabelled with another EPSG) the refresh makes the layer again whole, and the
-- triggers note nothing.
CREATE TABLE IF NOT EXISTS _korvel_search_pending (
  asset_record_id TEXT NOT NULL PRIMARY KEY
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS _korvel_search_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  whole INTEGER NOT NULL
);
INSERT OR IGNORE INTO _korvel_search_state (id, whole) VALUES (1, 1);
CREATE TRIGGER IF NOT EXISTS korvel_search_component_added AFTER INSERT ON korvel_components
WHEN NOT coalesce((SELECT whole FROM _korvel_search_state), 1)
BEGIN
  INSERT OR IGNORE INTO _korvel_search_pending (asset_record_id) VALUES (NEW.asset_record_id);
END;
CREATE TRIGGER IF NOT EXISTS korvel_search_component_removed AFTER DELETE ON korvel_components
WHEN NOT coalesce((SELECT whole FROM _korvel_search_state), 1)
BEGIN
  INSERT OR IGNORE INTO _korvel_search_pending (asset_record_id) VALUES (OLD.asset_record_id);
END;
CREATE TRIGGER IF NOT EXISTS korvel_search_component_changed AFTER UPDATE ON korvel_components
WHEN NOT coalesce((SELECT whole FROM _korvel_search_state), 1)
BEGIN
  INSERT OR IGNORE INTO _korvel_search_pending (asset_record_id)
  VALUES (OLD.asset_record_id), (NEW.asset_record_id);
END;
CREATE TRIGGER IF NOT EXISTS korvel_search_shape_added AFTER INSERT ON korvel_geometry
WHEN NOT coalesce((SELECT whole FROM _korvel_search_state), 1)
BEGIN
  INSERT OR IGNORE INTO _korvel_search_pending (asset_record_id)
  SELECT asset_record_id FROM korvel_components WHERE shape_record_id = NEW.shape_record_id;
END;
CREATE TRIGGER IF NOT EXISTS korvel_search_shape_removed AFTER DELETE ON korvel_geometry
WHEN NOT coalesce((SELECT whole FROM _korvel_search_state), 1)
BEGIN
  INSERT OR IGNORE INTO _korvel_search_pending (asset_record_id)
  SELECT asset_record_id FROM korvel_components WHERE shape_record_id = OLD.shape_record_id;
END;
CREATE TRIGGER IF NOT EXISTS korvel_search_shape_changed AFTER UPDATE ON korvel_geometry
WHEN NOT coalesce((SELECT whole FROM _korvel_search_state), 1)
BEGIN
  INSERT OR IGNORE INTO _korvel_search_pending (asset_record_id)
  SELECT asset_record_id FROM korvel_components
  WHERE shape_record_id IN (OLD.shape_record_id, NEW.shape_record_id);
END;
