-- The layer views select one asset configuration each: without this index every view is a scan
-- of the published assets, which a refresh does once for every view.
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE object_id = OBJECT_ID(N'dbo.korvel_assets') AND name = N'idx_korvel_assets_config')
    CREATE INDEX idx_korvel_assets_config ON dbo.korvel_assets (asset_config_id);
