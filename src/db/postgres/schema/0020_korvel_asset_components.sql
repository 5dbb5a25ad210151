-- The component views for GIS clients. Their shape column carries the configured EPSG, so
-- PostGIS's geometry catalogue lists them with it; a changed EPSG relabels the stored shapes and
-- replaces the views (and the layer views made on them). The
-- column is two-dimensional, as the catalogue says: published shapes keep their Z and M, which
-- a typed 2D column would refuse on every read.
DO $views$
DECLARE
  epsg integer := current_setting('korvel.geometry_epsg')::integer;
  columns text := 'c.fid, c.component_record_id, c.asset_record_id, c.component_config_id, '
    'c.component_description, c.asset_class, c.asset_type, c.asset_subtype, c.asset_group, '
    'c.component_group, c.component_custom_data, c.shape_record_id, c.published_at, '
    'a.asset_description, a.asset_custom_data, '
    || format('ST_Force2D(g.shape)::geometry(Geometry, %s) AS shape, ', epsg) ||
    'g.shape_type, c.component_status_code, c.condition_label, c.condition_raw, '
    'c.condition_function_id, c.condition_factors, c.condition_information, c.condition_modified_at, '
    'c.condition_modified_by, c.treatment_uid, c.treatment_label, c.treatment_description, '
    'c.treatment_cost_units, c.treatment_unit_of_measure, c.treatment_unit_rate, c.treatment_cost_method, '
    'c.treatment_cost_label, c.treatment_default_life, c.next_treatment_description, '
    'c.next_treatment_reason, c.next_treatment_fixed_price, c.next_treatment_cost_units_override, '
    'c.next_treatment_cost_unit_factor, c.next_treatment_expected_date, c.next_treatment_type, '
    'c.next_treatment_uid, c.next_treatment_label, c.next_treatment_unit_of_measure, '
    'c.next_treatment_unit_rate, c.next_treatment_cost_units, c.next_treatment_type_label, '
    'c.next_treatment_cost_units_label, c.next_treatment_cost_label';
  blocker text;
  stored integer;
BEGIN
  SELECT srid INTO stored FROM public.geometry_columns
  WHERE f_table_schema = 'public' AND f_table_name = 'korvel_asset_components';
  IF stored IS NULL THEN
    SELECT geometry_epsg INTO stored FROM public._korvel_sync_batches
    ORDER BY server_timestamp DESC, received_at DESC LIMIT 1;
  END IF;
  IF stored IS NOT NULL AND stored <> epsg THEN
    -- Another EPSG: the coordinates are the service's, now read as the new EPSG, so every stored
    -- shape is relabelled, never transformed. The layer views korvel-cli made on these views go
    -- first (the layer refresh makes them again); any other view on them stops the change.
    PERFORM public.korvel_drop_made_views(
      ARRAY(SELECT v FROM unnest(ARRAY[to_regclass('public.korvel_asset_components'),
              to_regclass('public.korvel_asset_components_point'), to_regclass('public.korvel_asset_components_line'),
              to_regclass('public.korvel_asset_components_polygon')]) AS v WHERE v IS NOT NULL),
      format('the geometry EPSG cannot change from %s to %s', stored, epsg),
      'the component views, whose geometry carries the EPSG',
      format('run "korvel-cli sync configure --database postgres" again; or configure EPSG %s again to keep the mirror as it is.', stored));
    BEGIN
      DROP VIEW IF EXISTS public.korvel_asset_components_point, public.korvel_asset_components_line,
        public.korvel_asset_components_polygon, public.korvel_asset_components;
    EXCEPTION WHEN dependent_objects_still_exist THEN
      GET STACKED DIAGNOSTICS blocker = PG_EXCEPTION_DETAIL;
      RAISE EXCEPTION 'the geometry EPSG cannot change from % to %: %', stored, epsg, blocker
        USING ERRCODE = 'P0001',
          HINT = format('Drop what depends on the component views and run "korvel-cli sync configure --database postgres" again; or configure EPSG %s again to keep the mirror as it is.', stored);
    END;
    UPDATE public.korvel_geometry SET shape = ST_SetSRID(shape, epsg) WHERE ST_SRID(shape) <> epsg;
    -- A rebuild republishes the stored batches with their EPSG: it is the new one from now on.
    UPDATE public._korvel_sync_batches SET geometry_epsg = epsg WHERE geometry_epsg <> epsg;
  END IF;
  EXECUTE 'CREATE OR REPLACE VIEW public.korvel_asset_components AS SELECT ' || columns ||
    ' FROM public.korvel_components c'
    ' JOIN public.korvel_assets a ON a.asset_record_id = c.asset_record_id'
    ' LEFT JOIN public.korvel_geometry g ON g.shape_record_id = c.shape_record_id';
  CREATE OR REPLACE VIEW public.korvel_asset_components_point AS
    SELECT * FROM public.korvel_asset_components WHERE shape_type IN ('Point', 'MultiPoint');
  CREATE OR REPLACE VIEW public.korvel_asset_components_line AS
    SELECT * FROM public.korvel_asset_components
    WHERE shape_type IN ('LineString', 'MultiLineString', 'CircularString', 'CompoundCurve');
  CREATE OR REPLACE VIEW public.korvel_asset_components_polygon AS
    SELECT * FROM public.korvel_asset_components
    WHERE shape_type IN ('Polygon', 'MultiPolygon', 'CurvePolygon');
END
$views$;
