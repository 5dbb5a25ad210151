-- The database must store text as UTF-8, and PostGIS must be there (installed here if this
-- login may install it).
DO $check$
BEGIN
  IF current_setting('server_encoding') <> 'UTF8' THEN
    RAISE EXCEPTION 'The sync database must use UTF8 encoding. Configure the database before initialising raw storage.'
      USING ERRCODE = 'P0001';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'postgis') THEN
    BEGIN
      CREATE EXTENSION IF NOT EXISTS postgis;
    EXCEPTION WHEN insufficient_privilege THEN
      RAISE EXCEPTION 'PostGIS is not installed in database % and this login may not install it: ask the database owner to run CREATE EXTENSION postgis', current_database()
        USING ERRCODE = 'P0001';
    END;
  END IF;
END
$check$;

-- JSON validity for check constraints; the text itself is kept exactly as received. A plain SQL
-- function the server inlines into each check: no call and no subtransaction per row, which a
-- million raw rows would pay for. Text that is no JSON fails with the JSON parser's own message.
CREATE OR REPLACE FUNCTION public.korvel_is_json(value text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $fn$
  SELECT value IS NULL OR value::json IS NOT NULL
$fn$;
