-- The component views for GIS clients. Their shape column carries the configured EPSG, so
-- PostGIS's geometry catalogue lists them with it; a changed EPSG replaces the views. The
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
BEGIN
  IF EXISTS (SELECT 1 FROM public.geometry_columns
             WHERE f_table_schema = 'public' AND f_table_name = 'korvel_asset_components' AND srid <> epsg) THEN
    DROP VIEW IF EXISTS public.korvel_asset_components_point, public.korvel_asset_components_line,
      public.korvel_asset_components_polygon, public.korvel_asset_components;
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
