-- Published assets.
CREATE TABLE IF NOT EXISTS korvel_assets (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  asset_record_id TEXT NOT NULL,
  asset_config_id TEXT NOT NULL,
  asset_description TEXT NULL,
  asset_class TEXT NULL,
  asset_type TEXT NULL,
  asset_subtype TEXT NULL,
  asset_group TEXT NULL,
  asset_custom_data TEXT NOT NULL,
  published_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  CONSTRAINT uq_korvel_assets UNIQUE (asset_record_id),
  CONSTRAINT ck_korvel_assets_custom_data CHECK (json_valid(asset_custom_data))
);
