-- The configuration list of the latest pull, one row per sync classification record.
IF OBJECT_ID(N'dbo.korvel_classifications', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.korvel_classifications (
        fid bigint IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        config_id nvarchar(256) NOT NULL,
        source_config_id nvarchar(256) NOT NULL,
        classification_id nvarchar(256) NOT NULL,
        kind nvarchar(32) NOT NULL,
        parent_config_id nvarchar(256) NULL,
        classification_label nvarchar(max) NULL,
        asset_class nvarchar(max) NULL,
        asset_type nvarchar(max) NULL,
        asset_subtype nvarchar(max) NULL,
        asset_group nvarchar(max) NULL,
        component_group nvarchar(max) NULL,
        attribute_form_id nvarchar(256) NULL,
        attribute_form_json nvarchar(max) NULL,
        config_json nvarchar(max) NOT NULL,
        refreshed_at datetime2(7) NOT NULL DEFAULT SYSUTCDATETIME(),
        CONSTRAINT uq_korvel_classifications UNIQUE (config_id),
        CONSTRAINT ck_korvel_classifications_kind CHECK (kind IN (N'asset', N'component')),
        CONSTRAINT ck_korvel_classifications_attribute_form_json
            CHECK (attribute_form_json IS NULL OR ISJSON(attribute_form_json) = 1),
        CONSTRAINT ck_korvel_classifications_config_json CHECK (ISJSON(config_json) = 1)
    );
END;
