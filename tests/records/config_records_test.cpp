#include "records/config_records.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.hpp"

namespace korvel::records {
namespace {

std::string TestData(const std::string& name) {
  return testing::ReadFile(std::string(KORVEL_TESTS_DIR) + "/records/testdata/" + name);
}

TEST(ConfigRecords, NormalisesEachRecordAgainstGoldenText) {
  auto list = parseSyncClassifications(TestData("config_list.json"));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  std::istringstream golden(TestData("config_list.golden"));
  for (const auto& c : *list) {
    std::string want;
    std::getline(golden, want);
    EXPECT_EQ(c.recordJSON, want) << c.configID;
  }
}

TEST(ConfigRecords, IdentityComesFromNestingNotFromTheRecord) {
  auto list = parseSyncClassifications(TestData("config_list.json"));
  ASSERT_TRUE(list);
  const auto& asset = (*list)[0];
  const auto& component = (*list)[1];
  EXPECT_EQ(asset.configID, "asset/cfg-water");
  EXPECT_EQ(asset.kind, "asset");
  EXPECT_EQ(asset.classificationID, "cls-1");  // sent as "ID"
  EXPECT_EQ(asset.parentConfigID, "");
  // Same config_id, own kind key "asset": still a component with its own configID.
  EXPECT_EQ(component.configID, "classification/cfg-water");
  EXPECT_EQ(component.kind, "component");
  EXPECT_EQ(component.sourceConfigID, "cfg-water");
  EXPECT_EQ(component.parentConfigID, "asset/cfg-water");
  EXPECT_EQ((*list)[2].configID, "asset/cfg-road");  // components null: one record only
}

TEST(ConfigRecords, TopLevelFieldsAreTheValuesOfTheNormalForm) {
  auto list = parseSyncClassifications(TestData("config_list.json"));
  ASSERT_TRUE(list);
  const auto& asset = (*list)[0];
  EXPECT_EQ(asset.Field("path"), R"("Water \u003e Pipe")");
  EXPECT_EQ(asset.Field("asset_group"), R"("")");
  EXPECT_EQ(asset.Field("component_group"), "");  // not a key of an asset record
  EXPECT_TRUE(asset.Field("attribute_form").starts_with(R"({"id":"form-1","type":"",)"));
  EXPECT_EQ(asset.recordJSONFields.front().key, "config_id");
  EXPECT_EQ(asset.recordJSONFields.back().key, "edited_by");
  const auto& road = (*list)[2];
  EXPECT_EQ(
      road.Field("attribute_form"),
      R"({"id":"","type":"","form_name":"","layout":null,"attributes":null,"formulas":null,)"
      R"("deactivated":false,"in_use":false,"protected":false,"edited_on":"0001-01-01T00:00:00Z","edited_by":""})");
  EXPECT_EQ(road.Field("associated_ids"), "");  // left out when null
}

TEST(ConfigRecords, EmptyListsAndNull) {
  for (const char* body : {"[]", "null", " [ ] "}) {
    auto list = parseSyncClassifications(body);
    ASSERT_TRUE(list) << body;
    EXPECT_TRUE(list->empty());
  }
  auto one = parseSyncClassifications(R"([{"config_id":"a","components":[]}])");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

TEST(ConfigRecords, TypeErrorsAnywhereFailTheWholeList) {
  struct Case {
    const char* body;
    const char* wantInMessage;
  };
  const Case cases[] = {
      {R"([{"config_id":5}])", "[0].config_id: expected a string, found number"},
      {R"([{"deactivated":"yes"}])", "[0].deactivated: expected a bool, found string"},
      {R"([{"components":[{"condition_function":{"function_version_id":1.5}}]}])",
       "[0].components[0].condition_function.function_version_id: number is not a 64-bit integer"},
      {R"([{"components":[{"intervention_treatments":[{"default_treatment_life":1e2}]}]}])",
       "default_treatment_life: number is not a 64-bit integer"},
      {R"([{"components":[{"intervention_treatments":[{"cost_rate":"12"}]}]}])",
       "cost_rate: expected a number, found string"},
      {R"([{"auxiliary_data_registers":[{"tag_id":"7"}]}])",
       "tag_id: expected an integer, found string"},
      {R"([{"attribute_form":{"attributes":{"field_uid":"x"}}}])",
       "[0].attribute_form.attributes: expected an array, found object"},
      {R"([{"attribute_form":[]}])", "[0].attribute_form: expected an object, found array"},
      {R"([{"edited_on":"2024-05-01 10:20:30Z"}])", "[0].edited_on: parsing time"},
      {R"([{"edited_on":"2024-05-01T10:20:30"}])", "[0].edited_on: parsing time"},
      {R"([{"edited_on":"2023-02-29T00:00:00Z"}])", "[0].edited_on: parsing time"},
      {R"([{"edited_on":12}])", "[0].edited_on: expected an RFC 3339 time string, found number"},
      {R"([{"attribute_form":{"formulas":{"f":{"expression":true}}}}])",
       "formulas.f.expression: expected a string"},
      {R"([{"area_fields":[1]}])", ""},  // asset records have no area_fields: ignored
      {R"({"config_id":"a"})", "expected an array of configurations, found object"},
      {R"([{"config_id":"a"})", "invalid JSON"},
      {R"([1])", "[0].value: expected an object, found number"},
  };
  for (const auto& c : cases) {
    auto list = parseSyncClassifications(c.body);
    if (std::string(c.wantInMessage).empty()) {
      EXPECT_TRUE(list) << c.body;
      continue;
    }
    ASSERT_FALSE(list) << c.body;
    EXPECT_TRUE(list.error().message().starts_with("could not parse sync config response: "))
        << list.error().message();
    EXPECT_NE(list.error().message().find(c.wantInMessage), std::string::npos)
        << list.error().message();
  }
}

TEST(ConfigRecords, NumbersAndStringsBeyondWhatTheReaderHoldsAreRead) {
  // Keys the records do not list are skipped without their values being converted.
  for (const char* body :
       {R"([{"id":"i","unknown":123456789012345678901}])", R"([{"id":"i","unknown":1e400}])",
        R"([{"id":"i","unknown":[-1e400,{"deep":18446744073709551616}]}])",
        R"([{"id":"i","unknown":"\ud800"}])"}) {
    auto list = parseSyncClassifications(body);
    ASSERT_TRUE(list) << body << ": " << list.error().message();
    EXPECT_EQ((*list)[0].classificationID, "i");
  }
  // A lone surrogate reads as U+FFFD, as the service's decoder reads it.
  auto surrogate = parseSyncClassifications(R"([{"config_id":"a\ud800b","path":"\udc00"}])");
  ASSERT_TRUE(surrogate) << surrogate.error().message();
  EXPECT_EQ((*surrogate)[0].configID,
            "asset/a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ((*surrogate)[0].Field("path"), "\"\xEF\xBF\xBD\"");

  // A number field takes any number a double can approximate, written in its shortest form.
  auto rate = [](const std::string& number) {
    return parseSyncClassifications(R"([{"components":[{"intervention_treatments":[{"cost_rate":)" +
                                    number + "}]}]}]");
  };
  struct Case {
    std::string number;
    std::string written;
  };
  const Case numbers[] = {
      {"123456789012345678901", "123456789012345680000"},
      {"1.5e300", "1.5e+300"},
      {"1e-400", "0"},
      {"-0."
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000"
       "00000000000001",
       "-0"},
  };
  for (const auto& c : numbers) {
    auto list = rate(c.number);
    ASSERT_TRUE(list) << c.number << ": " << list.error().message();
    EXPECT_NE((*list)[1].recordJSON.find("\"cost_rate\":" + c.written + ","), std::string::npos)
        << c.number << " -> " << (*list)[1].recordJSON;
  }
  // Beyond the double's range there is nothing to approximate with.
  auto huge = rate("1e400");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message().find("cost_rate: number 1e400 is out of the range of a double"),
            std::string::npos)
      << huge.error().message();
}

TEST(ConfigRecords, HostileInputFailsCleanly) {
  const std::string deep = "[" + std::string(200000, '[') + std::string(200000, ']') + "]";
  EXPECT_FALSE(parseSyncClassifications(deep));
  EXPECT_FALSE(parseSyncClassifications(R"([{"config_id":"a"},)"));
  EXPECT_FALSE(parseSyncClassifications(R"([{"attribute_form":{"attributes":[{"required":1}]}}])"));
  // Invalid UTF-8 inside a string is read as U+FFFD, as the service's own decoder does.
  auto bad = parseSyncClassifications("[{\"config_id\":\"a\xff\"}]");
  ASSERT_TRUE(bad) << bad.error().message();
  EXPECT_EQ((*bad)[0].configID, "asset/a\xEF\xBF\xBD");
  // Duplicate keys: the last one wins.
  auto dup = parseSyncClassifications(R"([{"config_id":"first","config_id":"second"}])");
  ASSERT_TRUE(dup);
  EXPECT_EQ((*dup)[0].configID, "asset/second");
}

}  // namespace
}  // namespace korvel::records
