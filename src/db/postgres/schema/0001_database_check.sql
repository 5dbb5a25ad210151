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

-- JSON validity for check constraints; the text itself is kept exactly as received.
CREATE OR REPLACE FUNCTION public.korvel_is_json(value text) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE AS $fn$
BEGIN
  PERFORM value::json;
  RETURN true;
EXCEPTION WHEN others THEN
  RETURN false;
END
$fn$;
