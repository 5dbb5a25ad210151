-- The component views for GIS clients, made again on every run. The unfiltered view carries
-- each shape as published; the views of a kind carry the shape as its layers show it
-- (two-dimensional, multi-part, typed), and are registered as GeoPackage feature layers in the
-- configured EPSG. Their first column is the component's fid, as a GeoPackage view needs.
DELETE FROM gpkg_geometry_columns WHERE table_name IN
  ('korvel_asset_components_point', 'korvel_asset_components_line', 'korvel_asset_components_polygon');
DELETE FROM gpkg_contents WHERE table_name IN
  ('korvel_asset_components_point', 'korvel_asset_components_line', 'korvel_asset_components_polygon');
DROP VIEW IF EXISTS korvel_asset_components;
CREATE VIEW korvel_asset_components AS
SELECT
  c.fid, c.component_record_id, c.asset_record_id, c.component_config_id,
  c.component_description, c.asset_class, c.asset_type, c.asset_subtype, c.asset_group,
  c.component_group, c.component_custom_data, c.shape_record_id, c.published_at,
  a.asset_description, a.asset_custom_data, g.shape AS shape, g.shape_type,
  c.component_status_code, c.condition_label, c.condition_raw, c.condition_function_id,
  c.condition_factors, c.condition_information, c.condition_modified_at,
  c.condition_modified_by, c.treatment_uid, c.treatment_label, c.treatment_description,
  c.treatment_cost_units, c.treatment_unit_of_measure, c.treatment_unit_rate,
  c.treatment_cost_method, c.treatment_cost_label, c.treatment_default_life,
  c.next_treatment_description, c.next_treatment_reason, c.next_treatment_fixed_price,
  c.next_treatment_cost_units_override, c.next_treatment_cost_unit_factor,
  c.next_treatment_expected_date, c.next_treatment_type, c.next_treatment_uid,
  c.next_treatment_label, c.next_treatment_unit_of_measure, c.next_treatment_unit_rate,
  c.next_treatment_cost_units, c.next_treatment_type_label, c.next_treatment_cost_units_label,
  c.next_treatment_cost_label
FROM korvel_components c
JOIN korvel_assets a ON a.asset_record_id = c.asset_record_id
LEFT JOIN korvel_geometry g ON g.shape_record_id = c.shape_record_id;
DROP VIEW IF EXISTS korvel_asset_components_point;
CREATE VIEW korvel_asset_components_point AS
SELECT
  c.fid, c.component_record_id, c.asset_record_id, c.component_config_id,
  c.component_description, c.asset_class, c.asset_type, c.asset_subtype, c.asset_group,
  c.component_group, c.component_custom_data, c.shape_record_id, c.published_at,
  a.asset_description, a.asset_custom_data, l.point AS shape, g.shape_type,
  c.component_status_code, c.condition_label, c.condition_raw, c.condition_function_id,
  c.condition_factors, c.condition_information, c.condition_modified_at,
  c.condition_modified_by, c.treatment_uid, c.treatment_label, c.treatment_description,
  c.treatment_cost_units, c.treatment_unit_of_measure, c.treatment_unit_rate,
  c.treatment_cost_method, c.treatment_cost_label, c.treatment_default_life,
  c.next_treatment_description, c.next_treatment_reason, c.next_treatment_fixed_price,
  c.next_treatment_cost_units_override, c.next_treatment_cost_unit_factor,
  c.next_treatment_expected_date, c.next_treatment_type, c.next_treatment_uid,
  c.next_treatment_label, c.next_treatment_unit_of_measure, c.next_treatment_unit_rate,
  c.next_treatment_cost_units, c.next_treatment_type_label, c.next_treatment_cost_units_label,
  c.next_treatment_cost_label
FROM korvel_components c
JOIN korvel_assets a ON a.asset_record_id = c.asset_record_id
JOIN korvel_geometry g ON g.shape_record_id = c.shape_record_id
JOIN korvel_layer_geometry l ON l.fid = g.fid
WHERE g.shape_type IN ('Point', 'MultiPoint');
INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id)
VALUES ('korvel_asset_components_point', 'features', 'korvel_asset_components_point', 'Published components with a point shape', ?1);
INSERT INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, z, m)
VALUES ('korvel_asset_components_point', 'shape', 'MULTIPOINT', ?1, 0, 0);
DROP VIEW IF EXISTS korvel_asset_components_line;
CREATE VIEW korvel_asset_components_line AS
SELECT
  c.fid, c.component_record_id, c.asset_record_id, c.component_config_id,
  c.component_description, c.asset_class, c.asset_type, c.asset_subtype, c.asset_group,
  c.component_group, c.component_custom_data, c.shape_record_id, c.published_at,
  a.asset_description, a.asset_custom_data, l.line AS shape, g.shape_type,
  c.component_status_code, c.condition_label, c.condition_raw, c.condition_function_id,
  c.condition_factors, c.condition_information, c.condition_modified_at,
  c.condition_modified_by, c.treatment_uid, c.treatment_label, c.treatment_description,
  c.treatment_cost_units, c.treatment_unit_of_measure, c.treatment_unit_rate,
  c.treatment_cost_method, c.treatment_cost_label, c.treatment_default_life,
  c.next_treatment_description, c.next_treatment_reason, c.next_treatment_fixed_price,
  c.next_treatment_cost_units_override, c.next_treatment_cost_unit_factor,
  c.next_treatment_expected_date, c.next_treatment_type, c.next_treatment_uid,
  c.next_treatment_label, c.next_treatment_unit_of_measure, c.next_treatment_unit_rate,
  c.next_treatment_cost_units, c.next_treatment_type_label, c.next_treatment_cost_units_label,
  c.next_treatment_cost_label
FROM korvel_components c
JOIN korvel_assets a ON a.asset_record_id = c.asset_record_id
JOIN korvel_geometry g ON g.shape_record_id = c.shape_record_id
JOIN korvel_layer_geometry l ON l.fid = g.fid
WHERE g.shape_type IN ('LineString', 'MultiLineString', 'CircularString', 'CompoundCurve');
INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id)
VALUES ('korvel_asset_components_line', 'features', 'korvel_asset_components_line', 'Published components with a line shape', ?1);
INSERT INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, z, m)
VALUES ('korvel_asset_components_line', 'shape', 'MULTILINESTRING', ?1, 0, 0);
DROP VIEW IF EXISTS korvel_asset_components_polygon;
CREATE VIEW korvel_asset_components_polygon AS
SELECT
  c.fid, c.component_record_id, c.asset_record_id, c.component_config_id,
  c.component_description, c.asset_class, c.asset_type, c.asset_subtype, c.asset_group,
  c.component_group, c.component_custom_data, c.shape_record_id, c.published_at,
  a.asset_description, a.asset_custom_data, l.polygon AS shape, g.shape_type,
  c.component_status_code, c.condition_label, c.condition_raw, c.condition_function_id,
  c.condition_factors, c.condition_information, c.condition_modified_at,
  c.condition_modified_by, c.treatment_uid, c.treatment_label, c.treatment_description,
  c.treatment_cost_units, c.treatment_unit_of_measure, c.treatment_unit_rate,
  c.treatment_cost_method, c.treatment_cost_label, c.treatment_default_life,
  c.next_treatment_description, c.next_treatment_reason, c.next_treatment_fixed_price,
  c.next_treatment_cost_units_override, c.next_treatment_cost_unit_factor,
  c.next_treatment_expected_date, c.next_treatment_type, c.next_treatment_uid,
  c.next_treatment_label, c.next_treatment_unit_of_measure, c.next_treatment_unit_rate,
  c.next_treatment_cost_units, c.next_treatment_type_label, c.next_treatment_cost_units_label,
  c.next_treatment_cost_label
FROM korvel_components c
JOIN korvel_assets a ON a.asset_record_id = c.asset_record_id
JOIN korvel_geometry g ON g.shape_record_id = c.shape_record_id
JOIN korvel_layer_geometry l ON l.fid = g.fid
WHERE g.shape_type IN ('Polygon', 'MultiPolygon', 'CurvePolygon');
INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id)
VALUES ('korvel_asset_components_polygon', 'features', 'korvel_asset_components_polygon', 'Published components with a polygon shape', ?1);
INSERT INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, z, m)
VALUES ('korvel_asset_components_polygon', 'shape', 'MULTIPOLYGON', ?1, 0, 0);
