-- The body of a pull too long for one value (SQLite refuses a text longer than 1,000,000,000
-- bytes), kept whole in parts, in order. The batch's payload_json then holds a small JSON
-- document that names this table and gives the number of parts, the bytes and the SHA-256 of
-- the whole body.
CREATE TABLE IF NOT EXISTS _korvel_sync_payload_parts (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  batch_id TEXT NOT NULL,
  part_number INTEGER NOT NULL,
  part_text TEXT NOT NULL,
  stored_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  CONSTRAINT uq_korvel_sync_payload_parts UNIQUE (batch_id, part_number),
  CONSTRAINT fk_korvel_sync_payload_parts_batch FOREIGN KEY (batch_id) REFERENCES _korvel_sync_batches (batch_id),
  CONSTRAINT ck_korvel_sync_payload_parts_part_number CHECK (part_number >= 1)
);
