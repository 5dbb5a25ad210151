-- Published shapes.
IF OBJECT_ID(N'dbo.korvel_geometry', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.korvel_geometry (
        fid bigint IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        shape_record_id nvarchar(256) NOT NULL,
        shape geometry NOT NULL,
        shape_type AS CONVERT(nvarchar(32), shape.STGeometryType()) PERSISTED,
        published_at datetime2(7) NOT NULL DEFAULT SYSUTCDATETIME(),
        CONSTRAINT uq_korvel_geometry UNIQUE (shape_record_id),
        CONSTRAINT ck_korvel_geometry_valid CHECK (shape.STSrid BETWEEN 1 AND 999999 AND shape.STIsValid() = 1)
    );
    CREATE INDEX ix_korvel_geometry_shape_type ON dbo.korvel_geometry (shape_type) INCLUDE (shape_record_id);
END;
