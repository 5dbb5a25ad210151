-- Published components with their status, condition and treatment details.
IF OBJECT_ID(N'dbo.korvel_components', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.korvel_components (
        fid bigint IDENTITY(1, 1) NOT NULL PRIMARY KEY,
        component_record_id nvarchar(256) NOT NULL,
        asset_record_id nvarchar(256) NOT NULL,
        component_config_id nvarchar(256) NOT NULL,
        component_description nvarchar(max) NULL,
        asset_class nvarchar(max) NULL,
        asset_type nvarchar(max) NULL,
        asset_subtype nvarchar(max) NULL,
        asset_group nvarchar(max) NULL,
        component_group nvarchar(max) NULL,
        component_custom_data nvarchar(max) NOT NULL,
        shape_record_id nvarchar(256) NULL,
        component_status_code nvarchar(max) NULL,
        condition_label nvarchar(max) NULL,
        condition_raw int NULL,
        condition_function_id int NULL,
        condition_factors nvarchar(max) NULL,
        condition_information nvarchar(max) NULL,
        condition_modified_at datetimeoffset(7) NULL,
        condition_modified_by nvarchar(256) NULL,
        treatment_uid nvarchar(256) NULL,
        treatment_label nvarchar(max) NULL,
        treatment_description nvarchar(max) NULL,
        treatment_cost_units decimal(15, 4) NULL,
        treatment_unit_of_measure nvarchar(max) NULL,
        treatment_unit_rate decimal(15, 4) NULL,
        treatment_cost_method nvarchar(max) NULL,
        treatment_cost_label decimal(38, 12) NULL,
        treatment_default_life int NULL,
        next_treatment_description nvarchar(max) NULL,
        next_treatment_reason nvarchar(max) NULL,
        next_treatment_fixed_price decimal(15, 4) NULL,
        next_treatment_cost_units_override decimal(15, 4) NULL,
        next_treatment_cost_unit_factor int NULL,
        next_treatment_expected_date date NULL,
        next_treatment_type nvarchar(max) NULL,
        next_treatment_uid nvarchar(256) NULL,
        next_treatment_label nvarchar(max) NULL,
        next_treatment_unit_of_measure nvarchar(max) NULL,
        next_treatment_unit_rate decimal(15, 4) NULL,
        next_treatment_cost_units decimal(38, 12) NULL,
        next_treatment_type_label nvarchar(max) NULL,
        next_treatment_cost_units_label nvarchar(max) NULL,
        next_treatment_cost_label decimal(38, 12) NULL,
        published_at datetime2(7) NOT NULL DEFAULT SYSUTCDATETIME(),
        CONSTRAINT uq_korvel_components UNIQUE (component_record_id),
        CONSTRAINT ck_korvel_components_custom_data CHECK (ISJSON(component_custom_data) = 1),
        CONSTRAINT ck_korvel_components_condition_factors
            CHECK (condition_factors IS NULL OR ISJSON(condition_factors) = 1),
        CONSTRAINT ck_korvel_components_condition_information
            CHECK (condition_information IS NULL OR ISJSON(condition_information) = 1)
    );
    CREATE INDEX ix_korvel_components_asset_record_id ON dbo.korvel_components (asset_record_id);
    CREATE INDEX ix_korvel_components_shape_record_id ON dbo.korvel_components (shape_record_id);
END;
