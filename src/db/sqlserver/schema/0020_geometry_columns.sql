-- The geometry catalogue QGIS reads, with the three filtered views registered under the
-- configured EPSG. The unfiltered view is cleared but never registered.
IF OBJECT_ID(N'dbo.geometry_columns', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.geometry_columns (
        fid bigint IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        f_table_catalog varchar(128) NOT NULL,
        f_table_schema varchar(128) NOT NULL,
        f_table_name varchar(256) NOT NULL,
        f_geometry_column varchar(256) NOT NULL,
        coord_dimension int NOT NULL,
        srid int NOT NULL,
        geometry_type varchar(30) NOT NULL,
        CONSTRAINT uq_geometry_columns
            UNIQUE (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, geometry_type)
    );
END;

-- The database's name is nvarchar and the catalogue column varchar: rows are written and found by the
-- same converted name, so a database name outside the column's code page still finds its rows.
DECLARE @catalog varchar(128) = CONVERT(varchar(128), DB_NAME());

DELETE FROM dbo.geometry_columns
WHERE f_table_catalog = @catalog
    AND f_table_schema = 'dbo'
    AND f_geometry_column = 'shape'
    AND f_table_name IN (
        'korvel_asset_components',
        'korvel_asset_components_point',
        'korvel_asset_components_line',
        'korvel_asset_components_polygon'
    );

INSERT INTO dbo.geometry_columns
    (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, coord_dimension, srid, geometry_type)
VALUES
    (@catalog, 'dbo', 'korvel_asset_components_point', 'shape', 2, @geometry_epsg, 'POINT'),
    (@catalog, 'dbo', 'korvel_asset_components_line', 'shape', 2, @geometry_epsg, 'LINESTRING'),
    (@catalog, 'dbo', 'korvel_asset_components_polygon', 'shape', 2, @geometry_epsg, 'POLYGON');
