-- Views on the program's own relations, dropped when those must change: the component views and
-- the views korvel-cli registered (the QGIS layer views, the search view) go, to be made again
-- by this initialisation and the next layer refresh; any other view that depends on them stops
-- the change (`change`, on `subject`), named, with the way out `remedy` gives.
CREATE OR REPLACE FUNCTION public.korvel_drop_made_views(
  relations regclass[], change text, subject text, remedy text)
RETURNS void LANGUAGE plpgsql AS $fn$
DECLARE
  dependant record;
  made text[] := ARRAY['korvel_asset_components', 'korvel_asset_components_point',
                       'korvel_asset_components_line', 'korvel_asset_components_polygon'];
BEGIN
  FOR dependant IN
    WITH RECURSIVE dependants (oid, depth) AS (
      SELECT r.ev_class, 1 FROM pg_catalog.pg_depend AS d
      JOIN pg_catalog.pg_rewrite AS r ON r.oid = d.objid
      WHERE d.classid = 'pg_catalog.pg_rewrite'::regclass AND d.refclassid = 'pg_catalog.pg_class'::regclass
        AND d.refobjid = ANY (relations) AND r.ev_class <> ALL (relations)
      UNION
      SELECT r.ev_class, x.depth + 1 FROM dependants AS x
      JOIN pg_catalog.pg_depend AS d ON d.refobjid = x.oid
        AND d.classid = 'pg_catalog.pg_rewrite'::regclass AND d.refclassid = 'pg_catalog.pg_class'::regclass
      JOIN pg_catalog.pg_rewrite AS r ON r.oid = d.objid
      WHERE r.ev_class <> x.oid AND x.depth < 32
    )
    SELECT n.nspname AS schema_name, c.relname AS view_name, max(x.depth) AS depth
    FROM dependants AS x
    JOIN pg_catalog.pg_class AS c ON c.oid = x.oid
    JOIN pg_catalog.pg_namespace AS n ON n.oid = c.relnamespace
    GROUP BY n.nspname, c.relname
    ORDER BY max(x.depth) DESC, n.nspname, c.relname
  LOOP
    IF NOT (dependant.schema_name = 'public' AND dependant.view_name = ANY (made))
       AND (to_regclass('public._korvel_managed_views') IS NULL OR NOT EXISTS (
         SELECT 1 FROM public._korvel_managed_views AS m
         WHERE m.view_schema = dependant.schema_name AND m.view_name = dependant.view_name)) THEN
      RAISE EXCEPTION '%: %.% depends on %, and korvel-cli drops only the views it made', change,
          quote_ident(dependant.schema_name), quote_ident(dependant.view_name), subject
        USING ERRCODE = 'dependent_objects_still_exist',
          HINT = format('Drop %I.%I (keep its definition to create it again afterwards); then %s',
            dependant.schema_name, dependant.view_name, remedy);
    END IF;
    EXECUTE format('DROP VIEW %I.%I', dependant.schema_name, dependant.view_name);
    IF to_regclass('public.layer_styles') IS NOT NULL THEN
      DELETE FROM public.layer_styles
      WHERE f_table_catalog = current_database() AND f_table_schema = dependant.schema_name
        AND f_table_name = dependant.view_name AND f_geometry_column = 'shape' AND owner = 'korvel-cli';
    END IF;
  END LOOP;
END
$fn$;

-- The published tables with every column korvel-cli writes. A table that exists is never altered,
-- so a column removed outside korvel-cli would make every pull store one more batch that can never
-- be published: the initialisation of a pull stops here instead, naming the column, before
-- anything is fetched. `sync configure` repairs it: the published tables are made again from the
-- scripts before this one, empty, and every stored batch is pending, to be published again by the
-- next pull.
DO $columns$
DECLARE
  expected constant text[][] := ARRAY[
    ['korvel_assets', 'fid,asset_record_id,asset_config_id,asset_description,asset_class,asset_type,'
      'asset_subtype,asset_group,asset_custom_data,published_at'],
    ['korvel_components', 'fid,component_record_id,asset_record_id,component_config_id,'
      'component_description,asset_class,asset_type,asset_subtype,asset_group,component_group,'
      'component_custom_data,shape_record_id,component_status_code,condition_label,condition_raw,'
      'condition_function_id,condition_factors,condition_information,condition_modified_at,'
      'condition_modified_by,treatment_uid,treatment_label,treatment_description,treatment_cost_units,'
      'treatment_unit_of_measure,treatment_unit_rate,treatment_cost_method,treatment_cost_label,'
      'treatment_default_life,next_treatment_description,next_treatment_reason,'
      'next_treatment_fixed_price,next_treatment_cost_units_override,next_treatment_cost_unit_factor,'
      'next_treatment_expected_date,next_treatment_type,next_treatment_uid,next_treatment_label,'
      'next_treatment_unit_of_measure,next_treatment_unit_rate,next_treatment_cost_units,'
      'next_treatment_type_label,next_treatment_cost_units_label,next_treatment_cost_label,published_at'],
    ['korvel_geometry', 'fid,shape_record_id,shape,shape_type,published_at']];
  repair constant boolean := coalesce(current_setting('korvel.repair_schema', true), '') = 'on';
  missing text[] := '{}';
  broken text[] := '{}';
  i integer;
  table_name text;
BEGIN
  FOR i IN 1 .. array_length(expected, 1) LOOP
    table_name := expected[i][1];
    IF to_regclass('public.' || table_name) IS NULL THEN
      CONTINUE;
    END IF;
    SELECT missing || coalesce(array_agg(format('public.%s.%s', table_name, c) ORDER BY c), '{}')
    INTO missing
    FROM unnest(string_to_array(expected[i][2], ',')) AS c
    WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute AS a
                      WHERE a.attrelid = ('public.' || table_name)::regclass AND a.attname = c
                        AND a.attnum > 0 AND NOT a.attisdropped);
    IF array_length(missing, 1) > coalesce(array_length(broken, 1), 0) THEN
      broken := broken || table_name;
    END IF;
  END LOOP;
  IF array_length(missing, 1) IS NULL THEN
    RETURN;
  END IF;
  IF NOT repair THEN
    RAISE EXCEPTION 'the published tables lack columns korvel-cli writes (removed outside korvel-cli?): %; no batch can be published until they are back',
        array_to_string(missing, ', ')
      USING ERRCODE = 'P0001',
        HINT = 'Run "korvel-cli sync configure --database postgres": it makes the published tables again, and the next pull publishes every stored batch into them.';
  END IF;
  -- Everything published derives from the stored batches, so the tables are made again whole, with
  -- their types, constraints and indexes, rather than patched.
  PERFORM public.korvel_drop_made_views(
    (SELECT array_agg(('public.' || t)::regclass) FROM unnest(broken) AS t),
    'the published tables cannot be made again',
    (SELECT string_agg('public.' || t, ', ') FROM unnest(broken) AS t),
    'run "korvel-cli sync configure --database postgres" again.');
  FOR i IN 1 .. array_length(expected, 1) LOOP
    table_name := expected[i][1];
    IF table_name = ANY (broken) THEN
      EXECUTE format('DROP TABLE public.%I', table_name);
    ELSIF to_regclass('public.' || table_name) IS NOT NULL THEN
      EXECUTE format('TRUNCATE public.%I', table_name);
    END IF;
  END LOOP;
  UPDATE public._korvel_sync_batches SET asset_components_published_at = NULL;
  RAISE WARNING 'The published tables lacked %; they are made again, empty: the next "korvel-cli sync pull" publishes every stored batch into them.',
    array_to_string(missing, ', ');
END
$columns$;
