-- The configuration list of the latest pull, one row per sync classification record.
CREATE TABLE IF NOT EXISTS korvel_classifications (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  config_id TEXT NOT NULL,
  source_config_id TEXT NOT NULL,
  classification_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  parent_config_id TEXT NULL,
  classification_label TEXT NULL,
  asset_class TEXT NULL,
  asset_type TEXT NULL,
  asset_subtype TEXT NULL,
  asset_group TEXT NULL,
  component_group TEXT NULL,
  attribute_form_id TEXT NULL,
  attribute_form_json TEXT NULL,
  config_json TEXT NOT NULL,
  refreshed_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  CONSTRAINT uq_korvel_classifications UNIQUE (config_id),
  CONSTRAINT ck_korvel_classifications_kind CHECK (kind IN ('asset', 'component')),
  CONSTRAINT ck_korvel_classifications_attribute_form_json
    CHECK (attribute_form_json IS NULL OR json_valid(attribute_form_json)),
  CONSTRAINT ck_korvel_classifications_config_json CHECK (json_valid(config_json))
);
