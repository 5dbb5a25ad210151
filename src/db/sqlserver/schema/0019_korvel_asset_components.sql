-- The component views for GIS clients; each view is created or replaced in a batch of its own.
EXEC sys.sp_executesql N'CREATE OR ALTER VIEW dbo.korvel_asset_components AS
SELECT
    c.fid, c.component_record_id, c.asset_record_id, c.component_config_id, c.component_description,
    c.asset_class, c.asset_type, c.asset_subtype, c.asset_group, c.component_group,
    c.component_custom_data, c.shape_record_id, c.published_at,
    a.asset_description, a.asset_custom_data,
    g.shape, g.shape_type,
    c.component_status_code, c.condition_label, c.condition_raw, c.condition_function_id,
    c.condition_factors, c.condition_information, c.condition_modified_at, c.condition_modified_by,
    c.treatment_uid, c.treatment_label, c.treatment_description, c.treatment_cost_units,
    c.treatment_unit_of_measure, c.treatment_unit_rate, c.treatment_cost_method, c.treatment_cost_label,
    c.treatment_default_life, c.next_treatment_description, c.next_treatment_reason,
    c.next_treatment_fixed_price, c.next_treatment_cost_units_override, c.next_treatment_cost_unit_factor,
    c.next_treatment_expected_date, c.next_treatment_type, c.next_treatment_uid, c.next_treatment_label,
    c.next_treatment_unit_of_measure, c.next_treatment_unit_rate, c.next_treatment_cost_units,
    c.next_treatment_type_label, c.next_treatment_cost_units_label, c.next_treatment_cost_label
FROM dbo.korvel_components AS c
INNER JOIN dbo.korvel_assets AS a ON a.asset_record_id = c.asset_record_id
LEFT JOIN dbo.korvel_geometry AS g ON g.shape_record_id = c.shape_record_id';

EXEC sys.sp_executesql N'CREATE OR ALTER VIEW dbo.korvel_asset_components_point AS
SELECT * FROM dbo.korvel_asset_components WHERE shape_type IN (N''Point'', N''MultiPoint'')';

EXEC sys.sp_executesql N'CREATE OR ALTER VIEW dbo.korvel_asset_components_line AS
SELECT * FROM dbo.korvel_asset_components
WHERE shape_type IN (N''LineString'', N''MultiLineString'', N''CircularString'', N''CompoundCurve'')';

EXEC sys.sp_executesql N'CREATE OR ALTER VIEW dbo.korvel_asset_components_polygon AS
SELECT * FROM dbo.korvel_asset_components WHERE shape_type IN (N''Polygon'', N''MultiPolygon'', N''CurvePolygon'')';
