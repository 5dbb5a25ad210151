#include <gtest/gtest.h>

#include <algorithm>

#include "layers/layers.hpp"
#include "support/test_support.hpp"

namespace korvel::layers {
namespace {

std::string Golden(const std::string& name) {
  return testing::ReadFile(std::string(KORVEL_TESTS_DIR) + "/layers/testdata/" + name);
}

// An asset form with two attributes labelled Material and one whose own label looks numbered,
// and a component form with Material again and a label with an apostrophe and a backslash.
std::vector<qgisConfig> ConfigsWithCustomFields() {
  return {
      {"classification/c1",
       "component",
       "asset/a1",
       {},
       std::string(
           R"({"attributes":[{"field_uid":"m","label":"Material"},{"field_uid":"q","label":"O'Brien \\ Co"}]})")},
      {"asset/a1",
       "asset",
       "",
       {},
       std::string(
           R"({"attributes":[{"field_uid":"m","label":"Material"},{"field_uid":"n","label":"Material"},)"
           R"({"field_uid":"x","label":"Material [Asset]"}]})")},
  };
}

TEST(QML, FixedDocumentWithoutCustomFields) {
  for (const std::optional<std::string>& form :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto style = buildQGISQML({{"asset/a1", "asset", "", {}, form}});
    ASSERT_TRUE(style) << style.error().message();
    EXPECT_TRUE(style->customFields.empty());
    EXPECT_EQ(style->qml, Golden("no_custom_fields.qml"));
  }
}

TEST(QML, CustomFieldsAgainstGoldenDocument) {
  auto style = buildQGISQML(ConfigsWithCustomFields());
  ASSERT_TRUE(style) << style.error().message();
  const std::vector<customField> want = {{"asset", "Material"},
                                         {"asset", "Material (1)"},
                                         {"asset", "Material [Asset]"},
                                         {"component", "Material"},
                                         {"component", "O'Brien \\ Co"}};
  EXPECT_EQ(style->customFields, want);
  EXPECT_EQ(style->qml, Golden("custom_fields.qml"));
  EXPECT_NE(
      style->qml.find(
          R"x(expression="to_string(map_get(from_json(&#34;component_custom_data&#34;), &#39;O\&#39;Brien \\ Co&#39;))")x"),
      std::string::npos);
}

TEST(QML, SameDocumentWhateverTheInputOrder) {
  auto configs = ConfigsWithCustomFields();
  std::reverse(configs.begin(), configs.end());
  auto style = buildQGISQML(configs);
  ASSERT_TRUE(style);
  EXPECT_EQ(style->qml, Golden("custom_fields.qml"));
}

TEST(QML, BadFormsNameTheirConfiguration) {
  auto conflict = buildQGISQML(
      {{"asset/a1",
        "asset",
        "",
        {},
        std::string(
            R"({"attributes":[{"field_uid":"m","label":"A"},{"field_uid":"m","label":"B"}]})")}});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(),
            "configuration \"asset/a1\": conflicting labels for attribute \"m\"");
  auto broken = buildQGISQML({{"asset/a1", "asset", "", {}, std::string("{")}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with(
      "configuration \"asset/a1\": invalid attribute definitions: "));
}

}  // namespace
}  // namespace korvel::layers
