-- One row per pulled batch, with the whole answer of the pull. The answer is not checked here:
-- the pull's validating reader has read all of it as JSON before it is stored, and SQLite's
-- json_valid would build a parse tree of a half-gigabyte answer in this process, larger than
-- the answer itself.
CREATE TABLE IF NOT EXISTS _korvel_sync_batches (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  batch_id TEXT NOT NULL,
  requested_since INTEGER NULL,
  server_timestamp INTEGER NOT NULL,
  app_version TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  geometry_epsg INTEGER NOT NULL,
  received_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  applied_at DATETIME NULL,
  asset_components_published_at DATETIME NULL,
  error_detail TEXT NULL,
  -- 24 bytes for each of applied_at and asset_components_published_at that is NULL: marking a
  -- batch applied or published then keeps its row the same size, which SQLite overwrites in
  -- place (a page or two) instead of writing the whole answer again (twice its size). The
  -- program's own times are always 24 characters.
  _korvel_state_padding BLOB NULL DEFAULT X'000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000',
  CONSTRAINT uq_korvel_sync_batches UNIQUE (batch_id),
  CONSTRAINT ck_korvel_sync_batches_geometry_epsg CHECK (geometry_epsg BETWEEN 1 AND 999999)
);
