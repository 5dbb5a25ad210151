-- Published assets.
IF OBJECT_ID(N'dbo.korvel_assets', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.korvel_assets (
        fid bigint IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        asset_record_id nvarchar(256) NOT NULL,
        asset_config_id nvarchar(256) NOT NULL,
        asset_description nvarchar(max) NULL,
        asset_class nvarchar(max) NULL,
        asset_type nvarchar(max) NULL,
        asset_subtype nvarchar(max) NULL,
        asset_group nvarchar(max) NULL,
        asset_custom_data nvarchar(max) NOT NULL,
        published_at datetime2(7) NOT NULL DEFAULT SYSUTCDATETIME(),
        CONSTRAINT uq_korvel_assets UNIQUE (asset_record_id),
        CONSTRAINT ck_korvel_assets_custom_data CHECK (ISJSON(asset_custom_data) = 1)
    );
END;
