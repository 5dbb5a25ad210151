-- Raw task_user_groups rows: every delivered record as received, one row per batch that delivered it.
CREATE TABLE IF NOT EXISTS _korvel_raw_task_user_groups (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  batch_id TEXT NOT NULL,
  id TEXT NOT NULL,
  record_json TEXT NULL,
  is_deleted BOOLEAN NOT NULL DEFAULT 0,
  last_pull_timestamp INTEGER NOT NULL,
  stored_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  created_at INTEGER NULL,
  updated_at INTEGER NULL,
  ca_mod_user TEXT NULL,
  created_by TEXT NULL,
  "name" TEXT NULL,
  "users" TEXT NULL,
  CONSTRAINT uq_korvel_raw_task_user_groups UNIQUE (batch_id, id, is_deleted),
  CONSTRAINT fk_korvel_raw_task_user_groups_batch FOREIGN KEY (batch_id) REFERENCES _korvel_sync_batches (batch_id),
  CONSTRAINT ck_korvel_raw_task_user_groups_record_json CHECK (is_deleted OR (record_json IS NOT NULL AND json_valid(record_json)))
);
