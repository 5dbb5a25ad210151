#include "layers/custom_columns.hpp"

#include <gtest/gtest.h>

namespace korvel::layers {
namespace {

std::vector<std::string> Names(const std::vector<db::CustomColumnSql>& columns) {
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c.column);
  return names;
}

TEST(CustomColumns, NamesNeverRepeatAColumnOfTheView) {
  const std::vector<customField> fields = {
      {"asset", "Class"},                              // asset_class is a column of the source view
      {"asset", "class"},                              // the same slug again
      {"asset", "Record ID"},                          // asset_record-id: not a column
      {"asset", "record_id"},                          // asset_record_id is
      {"asset", "config_id"},                          // asset_config_id follows the source columns
      {"component", "Class"},                          // the label already has its column
      {"component", "status_code"}, {"asset", "!!!"},  // an empty slug
      {"asset", "asset_class_2"}                       // looks numbered, and that name is taken now
  };
  const auto columns = CustomColumns(fields, 128);
  EXPECT_EQ(Names(columns),
            (std::vector<std::string>{"asset_class_2", "asset_class_3", "asset_record-id",
                                      "asset_record_id_2", "asset_config_id_2",
                                      "component_status_code_2", "asset_", "asset_asset_class_2"}));
  EXPECT_EQ(columns[0].label, "Class");
  EXPECT_EQ(columns[0].kind, "asset");
}

TEST(CustomColumns, LongNamesAreCutToTheServersLimitAndStayUnique) {
  const std::string common(70, 'x');
  const auto columns =
      CustomColumns({{"asset", common + "a"}, {"asset", common + "b"}, {"component", "Short"}}, 63);
  const std::string cut = ("asset_" + common).substr(0, 63);
  EXPECT_EQ(Names(columns),
            (std::vector<std::string>{cut, cut.substr(0, 61) + "_2", "component_short"}));
}

}  // namespace
}  // namespace korvel::layers
