#include "records/labels.hpp"

#include <gtest/gtest.h>

namespace korvel::records {
namespace {

// A form with the attributes given as (field_uid, label) pairs.
std::string Form(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string out = R"({"id":"form","attributes":[)";
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ",";
    out += R"({"field_uid":")" + attributes[i].first + R"(","label":")" + attributes[i].second +
           R"("})";
  }
  return out + "]}";
}

TEST(UniqueLabels, NumberingRules) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    LabelMap want;
    std::vector<std::string> numbered;
  };
  const Case cases[] = {
      {"three alike",
       {{"a", "Size"}, {"b", "Size"}, {"c", "Size"}},
       {{"a", "Size"}, {"b", "Size (1)"}, {"c", "Size (2)"}},
       {"b", "c"}},
      {"a numbered text that is some attribute's own label is skipped",
       {{"a", "Size"}, {"b", "Size"}, {"c", "Size (1)"}},
       {{"a", "Size"}, {"b", "Size (2)"}, {"c", "Size (1)"}},
       {"b"}},
      {"empty label takes _uid before a user label",
       {{"x", "_abc"}, {"abc", ""}},
       {{"x", "_abc (1)"}, {"abc", "_abc"}},
       {"x"}},
      {"repeat with the same label is one entry",
       {{"a", "Size"}, {"a", "Size"}, {"b", "Depth"}},
       {{"a", "Size"}, {"b", "Depth"}},
       {}},
      {"one counter per label across the form",
       {{"a", "X"}, {"b", "Y"}, {"c", "X"}, {"d", "Y"}, {"e", "X"}},
       {{"a", "X"}, {"b", "Y"}, {"c", "X (1)"}, {"d", "Y (1)"}, {"e", "X (2)"}},
       {"c", "d", "e"}},
      {"labels compare with case",
       {{"a", "size"}, {"b", "Size"}},
       {{"a", "size"}, {"b", "Size"}},
       {}},
      {"no attributes", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = BuildUniqueFormLabels(Form(c.attributes));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->labels, c.want) << c.name;
    EXPECT_EQ(r->numbered, c.numbered) << c.name;
  }
}

TEST(UniqueLabels, Failures) {
  struct Case {
    std::string form;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {Form({{"a", "Size"}, {"a", "Depth"}}), "conflicting labels for attribute \"a\""},
      {Form({{"", "Size"}}), "an attribute definition with no field_uid"},
      {"", "invalid attribute definitions: invalid JSON"},
      {"{", "invalid attribute definitions: invalid JSON"},
      {R"({"attributes":[{"field_uid":1}]})",
       "invalid attribute definitions: attributes[0].field_uid"},
      {R"({"attributes":{}})", "invalid attribute definitions: attributes: expected an array"},
  };
  for (const auto& c : cases) {
    auto r = BuildUniqueFormLabels(c.form);
    ASSERT_FALSE(r) << c.form;
    EXPECT_TRUE(r.error().message().starts_with(c.wantPrefix)) << r.error().message();
  }
  EXPECT_TRUE(BuildUniqueFormLabels(R"({"attributes":null})")->labels.empty());
}

TEST(OptionLabels, NullListsHaveNoEntryAndRepeatsShareOne) {
  auto r = BuildFormOptionLabels(
      R"({"attributes":[
        {"field_uid":"none","options":null},
        {"field_uid":"empty","options":[]},
        {"field_uid":"pipe","options":[{"value":"1","label":"Cast iron"},{"value":"1","label":"Iron"}]},
        {"field_uid":"pipe","options":[{"value":"2","label":"PVC","active":false}]}]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->contains("none"));
  ASSERT_TRUE(r->contains("empty"));
  EXPECT_TRUE(r->at("empty").empty());
  EXPECT_EQ(r->at("pipe"),
            (std::map<std::string, std::string, std::less<>>{{"1", "Iron"}, {"2", "PVC"}}));
  auto bad = BuildFormOptionLabels("[]");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid attribute option definitions: "));
}

TEST(Relabel, RewritesKeysAndChoiceValues) {
  const LabelMap labels = {{"f1", "Material"}, {"f2", "Size <mm>"}, {"f3", "Zone"}};
  const OptionLabelMap options = {{"f1", {{"1", "Cast iron"}, {"2", "PVC & co"}}}, {"f3", {}}};
  const std::string data = R"({"status_code":"X", "attr": {
      "f3": null, "f2": 12.50, "f1": 2, "extra": {"a": [1, 2]}, "f9": "<b>"}})";
  auto r = RelabelCustomData(data, labels, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(
      r->json,
      R"({"Material":"PVC \u0026 co","Size \u003cmm\u003e":12.50,"Zone":null,"_extra":{"a":[1,2]},"_f9":"\u003cb\u003e"})");
  EXPECT_TRUE(r->warnings.empty());
}

TEST(Relabel, UnknownOptionValuesArePreservedWithAWarning) {
  const LabelMap labels = {{"f1", "Material"}};
  const OptionLabelMap options = {{"f1", {{"1", "Cast iron"}}}, {"f2", {}}};
  auto r = RelabelCustomData(R"({"attr":{"f1":"7","f2":true}})", labels, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->json, R"({"Material":"7","_f2":true})");
  ASSERT_EQ(r->warnings.size(), 2u);
  EXPECT_EQ(r->warnings[0].message(),
            "attribute \"f1\" (Material) has unknown option value \"7\"; preserved original value");
  EXPECT_EQ(r->warnings[1].message(),
            "attribute \"f2\" (_f2) has unknown option value true; preserved original value");
}

TEST(Relabel, Failures) {
  const LabelMap labels = {{"x", "_a"}};
  struct Case {
    std::string data;
    std::string want;
  };
  const Case cases[] = {
      {"", "expected a JSON data object"},
      {"  [1]", "expected a JSON data object"},
      {R"("text")", "expected a JSON data object"},
      {"{}", "custom attributes must be a JSON object"},
      {R"({"attr": null})", "custom attributes must be a JSON object"},
      {R"({"attr": [1]})", "custom attributes must be a JSON object"},
      {R"({"attr": {"a": 1, "x": 2}})", "attribute \"x\" maps to duplicate key \"_a\""},
      {R"({"attr": {)", "could not parse data object: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto r = RelabelCustomData(c.data, labels, {});
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(r.error().message(), c.want) << c.data;
  }
  auto empty = RelabelCustomData(R"({"ATTR":{}})", {}, {});  // found whatever its case
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->json, "{}");
}

}  // namespace
}  // namespace korvel::records
