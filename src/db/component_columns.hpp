#pragma once
// The 44 values of a published component in parameter order, with the column each fills and its
// type on each server. The 12th (whether the component's shape is deleted in the same batch)
// is read by the missing-shape check and not stored.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::db {

struct ComponentColumn {
  std::string_view name;
  std::string_view sqlServerType;
  std::string_view postgresType;
  bool stored = true;
};

inline constexpr std::array<ComponentColumn, 44> kComponentColumns = {{
    {"component_record_id", "nvarchar(256)", "varchar(256)"},
    {"asset_record_id", "nvarchar(256)", "varchar(256)"},
    {"component_config_id", "nvarchar(256)", "varchar(256)"},
    {"component_description", "nvarchar(max)", "text"},
    {"asset_class", "nvarchar(max)", "text"},
    {"asset_type", "nvarchar(max)", "text"},
    {"asset_subtype", "nvarchar(max)", "text"},
    {"asset_group", "nvarchar(max)", "text"},
    {"component_group", "nvarchar(max)", "text"},
    {"component_custom_data", "nvarchar(max)", "text"},
    {"shape_record_id", "nvarchar(256)", "varchar(256)"},
    {"shape_deleted", "bit", "boolean", false},
    {"component_status_code", "nvarchar(max)", "text"},
    {"condition_label", "nvarchar(max)", "text"},
    {"condition_raw", "int", "integer"},
    {"condition_function_id", "int", "integer"},
    {"condition_factors", "nvarchar(max)", "text"},
    {"condition_information", "nvarchar(max)", "text"},
    {"condition_modified_at", "datetimeoffset(7)", "timestamptz"},
    {"condition_modified_by", "nvarchar(256)", "varchar(256)"},
    {"treatment_uid", "nvarchar(256)", "varchar(256)"},
    {"treatment_label", "nvarchar(max)", "text"},
    {"treatment_description", "nvarchar(max)", "text"},
    {"treatment_cost_units", "decimal(15, 4)", "numeric(15,4)"},
    {"treatment_unit_of_measure", "nvarchar(max)", "text"},
    {"treatment_unit_rate", "decimal(15, 4)", "numeric(15,4)"},
    {"treatment_cost_method", "nvarchar(max)", "text"},
    {"treatment_cost_label", "decimal(38, 12)", "numeric(38,12)"},
    {"treatment_default_life", "int", "integer"},
    {"next_treatment_description", "nvarchar(max)", "text"},
    {"next_treatment_reason", "nvarchar(max)", "text"},
    {"next_treatment_fixed_price", "decimal(15, 4)", "numeric(15,4)"},
    {"next_treatment_cost_units_override", "decimal(15, 4)", "numeric(15,4)"},
    {"next_treatment_cost_unit_factor", "int", "integer"},
    {"next_treatment_expected_date", "date", "date"},
    {"next_treatment_type", "nvarchar(max)", "text"},
    {"next_treatment_uid", "nvarchar(256)", "varchar(256)"},
    {"next_treatment_label", "nvarchar(max)", "text"},
    {"next_treatment_unit_of_measure", "nvarchar(max)", "text"},
    {"next_treatment_unit_rate", "decimal(15, 4)", "numeric(15,4)"},
    {"next_treatment_cost_units", "decimal(38, 12)", "numeric(38,12)"},
    {"next_treatment_type_label", "nvarchar(max)", "text"},
    {"next_treatment_cost_units_label", "nvarchar(max)", "text"},
    {"next_treatment_cost_label", "decimal(38, 12)", "numeric(38,12)"},
}};

// The names of the 43 stored columns, in parameter order.
inline std::vector<std::string> StoredComponentColumnNames() {
  std::vector<std::string> out;
  for (const ComponentColumn& c : kComponentColumns) {
    if (c.stored) out.emplace_back(c.name);
  }
  return out;
}

}  // namespace korvel::db
