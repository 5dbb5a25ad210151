-- One row per pulled batch, with the whole answer of the pull.
IF OBJECT_ID(N'dbo._korvel_sync_batches', N'U') IS NULL
BEGIN
    CREATE TABLE dbo._korvel_sync_batches (
        fid bigint IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        batch_id uniqueidentifier NOT NULL,
        requested_since bigint NULL,
        server_timestamp bigint NOT NULL,
        app_version nvarchar(32) NOT NULL,
        payload_json nvarchar(max) NOT NULL,
        geometry_epsg int NOT NULL,
        received_at datetime2(7) NOT NULL DEFAULT SYSUTCDATETIME(),
        applied_at datetime2(7) NULL,
        asset_components_published_at datetime2(7) NULL,
        error_detail nvarchar(max) NULL,
        CONSTRAINT uq_korvel_sync_batches UNIQUE (batch_id),
        CONSTRAINT ck_korvel_sync_batches_payload_json CHECK (ISJSON(payload_json) = 1),
        CONSTRAINT ck_korvel_sync_batches_geometry_epsg CHECK (geometry_epsg BETWEEN 1 AND 999999)
    );
END;
