-- Raw program_items rows: every delivered record as received, one row per batch that delivered it.
IF OBJECT_ID(N'dbo._korvel_raw_program_items', N'U') IS NULL
BEGIN
    CREATE TABLE dbo._korvel_raw_program_items (
        fid bigint IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        batch_id uniqueidentifier NOT NULL,
        id nvarchar(256) NOT NULL,
        record_json nvarchar(max) NULL,
        is_deleted bit NOT NULL DEFAULT 0,
        last_pull_timestamp bigint NOT NULL,
        stored_at datetime2(7) NOT NULL DEFAULT SYSUTCDATETIME(),
        created_at bigint NULL,
        updated_at bigint NULL,
        ca_mod_user nvarchar(256) NULL,
        created_by nvarchar(256) NULL,
        [parent_item_id] nvarchar(max) NULL,
        [program_id] nvarchar(max) NULL,
        [entity_id] nvarchar(max) NULL,
        [comment] nvarchar(max) NULL,
        [label] nvarchar(max) NULL,
        [description] nvarchar(max) NULL,
        [entity_type] nvarchar(max) NULL,
        [task_type] nvarchar(max) NULL,
        [status] nvarchar(max) NULL,
        [asset_id] nvarchar(max) NULL,
        [comp_id] nvarchar(max) NULL,
        [defect_id] nvarchar(max) NULL,
        [parent_entity_id] nvarchar(max) NULL,
        [locked_date] nvarchar(max) NULL,
        [deadline] nvarchar(max) NULL,
        [completion_time_minutes] nvarchar(max) NULL,
        [shape_wkt] nvarchar(max) NULL,
        [data] nvarchar(max) NULL,
        CONSTRAINT uq_korvel_raw_program_items UNIQUE (batch_id, id, is_deleted),
        CONSTRAINT fk_korvel_raw_program_items_batch FOREIGN KEY (batch_id) REFERENCES dbo._korvel_sync_batches (batch_id),
        CONSTRAINT ck_korvel_raw_program_items_record_json CHECK (is_deleted = 1 OR (record_json IS NOT NULL AND ISJSON(record_json) = 1))
    );
END;
