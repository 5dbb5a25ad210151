-- The QGIS layer style table; the sync creates it empty.
IF OBJECT_ID(N'dbo.layer_styles', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.layer_styles (
        id int IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        f_table_catalog nvarchar(1024) NULL,
        f_table_schema nvarchar(1024) NULL,
        f_table_name nvarchar(1024) NULL,
        f_geometry_column nvarchar(1024) NULL,
        styleName nvarchar(1024) NULL,
        styleQML nvarchar(max) NULL,
        styleSLD nvarchar(max) NULL,
        useAsDefault int NULL,
        description nvarchar(max) NULL,
        owner nvarchar(1024) NULL,
        ui nvarchar(max) NULL,
        update_time datetime NULL DEFAULT GETDATE()
    );
END;
