-- The body of a pull too long for one value, kept whole in parts, in order. The batch's
-- payload_json then holds a small JSON document that names this table and gives the number of
-- parts, the bytes and the SHA-256 of the whole body.
IF OBJECT_ID(N'dbo._korvel_sync_payload_parts', N'U') IS NULL
BEGIN
    CREATE TABLE dbo._korvel_sync_payload_parts (
        fid bigint IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        batch_id uniqueidentifier NOT NULL,
        part_number int NOT NULL,
        part_text nvarchar(max) NOT NULL,
        stored_at datetime2(7) NOT NULL DEFAULT SYSUTCDATETIME(),
        CONSTRAINT uq_korvel_sync_payload_parts UNIQUE (batch_id, part_number),
        CONSTRAINT fk_korvel_sync_payload_parts_batch FOREIGN KEY (batch_id) REFERENCES dbo._korvel_sync_batches (batch_id),
        CONSTRAINT ck_korvel_sync_payload_parts_part_number CHECK (part_number >= 1)
    );
END;
