-- The sync compares identifiers case-sensitively, so the database must do so too.
SET XACT_ABORT ON;

IF CONVERT(nvarchar(128), DATABASEPROPERTYEX(DB_NAME(), 'Collation')) <> N'SQL_Latin1_General_CP1_CS_AS'
    THROW 51000, N'The sync database must use SQL_Latin1_General_CP1_CS_AS default collation. Configure the database before initialising raw storage.', 1;
