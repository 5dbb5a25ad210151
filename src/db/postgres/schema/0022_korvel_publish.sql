-- Publishing one record at a time, as SQL Server's statements do it: used to find the record a
-- set-based step failed on, so the message names it and carries the server's own words.
CREATE OR REPLACE FUNCTION public.korvel_replace_geometry(p_id text, p_wkt text, p_epsg integer)
RETURNS boolean LANGUAGE plpgsql AS $fn$
DECLARE
  shape geometry := ST_GeomFromText(p_wkt, p_epsg);
  repaired boolean := false;
BEGIN
  IF NOT ST_IsValid(shape) THEN
    shape := ST_MakeValid(shape);
    repaired := true;
  END IF;
  IF NOT ST_IsValid(shape) THEN
    RAISE EXCEPTION 'WKT produced an invalid geometry';
  END IF;
  DELETE FROM public.korvel_geometry WHERE shape_record_id = p_id;
  INSERT INTO public.korvel_geometry (shape_record_id, shape) VALUES (p_id, shape);
  RETURN repaired;
END
$fn$;

CREATE OR REPLACE FUNCTION public.korvel_replace_asset(
  p1 text, p2 text, p3 text, p4 text, p5 text, p6 text, p7 text, p8 text)
RETURNS void LANGUAGE plpgsql AS $fn$
BEGIN
  DELETE FROM public.korvel_assets WHERE asset_record_id = p1;
  INSERT INTO public.korvel_assets (asset_record_id, asset_config_id, asset_description, asset_class, asset_type,
                                    asset_subtype, asset_group, asset_custom_data)
  VALUES (p1, p2, p3, p4, p5, p6, p7, p8);
END
$fn$;

CREATE OR REPLACE FUNCTION public.korvel_replace_component(
  p1 text, p2 text, p3 text, p4 text, p5 text, p6 text, p7 text, p8 text, p9 text, p10 text,
  p11 text, p12 boolean, p13 text, p14 text, p15 bigint, p16 bigint, p17 text, p18 text, p19 text, p20 text,
  p21 text, p22 text, p23 text, p24 text, p25 text, p26 text, p27 text, p28 text, p29 text, p30 text,
  p31 text, p32 text, p33 text, p34 text, p35 text, p36 text, p37 text, p38 text, p39 text, p40 text,
  p41 text, p42 text, p43 text, p44 text)
RETURNS void LANGUAGE plpgsql AS $fn$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM public.korvel_assets WHERE asset_record_id = p2) THEN
    RAISE EXCEPTION 'references missing asset "%"', p2;
  END IF;
  IF p11 IS NOT NULL AND p11 <> '' AND NOT p12
     AND NOT EXISTS (SELECT 1 FROM public.korvel_geometry WHERE shape_record_id = p11) THEN
    RAISE EXCEPTION 'references missing shape "%"', p11;
  END IF;
  DELETE FROM public.korvel_components WHERE component_record_id = p1;
  INSERT INTO public.korvel_components (
    component_record_id, asset_record_id, component_config_id, component_description, asset_class, asset_type,
    asset_subtype, asset_group, component_group, component_custom_data, shape_record_id, component_status_code,
    condition_label, condition_raw, condition_function_id, condition_factors, condition_information,
    condition_modified_at, condition_modified_by, treatment_uid, treatment_label, treatment_description,
    treatment_cost_units, treatment_unit_of_measure, treatment_unit_rate, treatment_cost_method,
    treatment_cost_label, treatment_default_life, next_treatment_description, next_treatment_reason,
    next_treatment_fixed_price, next_treatment_cost_units_override, next_treatment_cost_unit_factor,
    next_treatment_expected_date, next_treatment_type, next_treatment_uid, next_treatment_label,
    next_treatment_unit_of_measure, next_treatment_unit_rate, next_treatment_cost_units, next_treatment_type_label,
    next_treatment_cost_units_label, next_treatment_cost_label)
  VALUES (
    p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p13,
    p14, p15, p16, p17, p18,
    p19::timestamptz, p20, p21, p22, p23,
    p24::numeric(15,4), p25, p26::numeric(15,4), p27,
    p28::numeric(38,12), p29::integer, p30, p31,
    p32::numeric(15,4), p33::numeric(15,4), p34::integer,
    p35::date, p36, p37, p38,
    p39, p40::numeric(15,4), p41::numeric(38,12), p42,
    p43, p44::numeric(38,12));
END
$fn$;

-- The GiST index over the published shapes, kept up to date by the server as rows change.
CREATE INDEX IF NOT EXISTS idx_spatial ON public.korvel_geometry USING gist (shape);

-- Planner statistics that match what the tables hold now. Autovacuum analyzes on its own clock:
-- a table analyzed while it was empty, or while another transaction's rows were not yet
-- committed (its pages counted, none of its rows), is planned for as if it held next to nothing,
-- however large it has grown, and set-based publishing then runs nested loops over whole tables.
-- Before each step a table whose recorded statistics put it far from its live size is analyzed
-- inside the batch's transaction, which counts the batch's own rows; the lock that takes keeps
-- autovacuum from analyzing it again until the batch ends. Cheap when nothing is off: a catalogue
-- look-up per table.
CREATE OR REPLACE FUNCTION public.korvel_refresh_statistics(tables regclass[])
RETURNS void LANGUAGE plpgsql AS $fn$
DECLARE
  t regclass;
  tuples double precision;
  pages double precision;
  blocks double precision;
  live double precision;
  believed double precision;
BEGIN
  FOREACH t IN ARRAY tables LOOP
    SELECT c.reltuples, c.relpages INTO tuples, pages FROM pg_catalog.pg_class AS c WHERE c.oid = t;
    blocks := pg_catalog.pg_relation_size(t) / current_setting('block_size')::double precision;
    live := pg_catalog.pg_stat_get_live_tuples(t) + pg_catalog.pg_stat_get_xact_tuples_inserted(t)
            - pg_catalog.pg_stat_get_xact_tuples_deleted(t);
    -- What the planner takes the table to hold: the recorded density times its pages now.
    believed := CASE WHEN pages > 0 AND tuples >= 0 THEN tuples / pages * blocks END;
    IF (believed IS NULL AND live >= 1000)
       OR abs(coalesce(believed, live) - live) > greatest(1000, live / 2) THEN
      EXECUTE format('ANALYZE %s', t);
    END IF;
  END LOOP;
END
$fn$;
