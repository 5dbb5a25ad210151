/*
 * Tests componentPublishValues, which turns one component record and its configuration into the
 * ordered parameter list used to publish it. The first twelve parameters come from the record, the
 * configuration, the asset JSON and the shape-deleted flag. The rest come from the record's data
 * JSON, with each value converted into the form its SQL column takes. Values that a column cannot
 * hold become NULL and add a warning to an optional vector instead of failing. The helpers
 * componentJSONObject, ColumnNumber and SevenFractionDigits, which do these conversions, are
 * tested on their own.
 */
#include "records/component_values.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace korvel::records {
namespace {

using db::Value;
// Shorthand for a NULL parameter, used throughout the expected lists.
const Value N = db::kNull;

Value T(const char* text) {
  return Value{std::string(text)};
}

// Fixes the record and configuration so that only the data and the shape-deleted flag vary between
// tests; no warnings vector is passed.
Result<std::vector<Value>> Publish(const std::string& data, bool shapeDeleted = false) {
  // The fourth member and the configuration's third member are nullopt, and they appear as NULL at
  // positions 4 and 7 of the head.
  syncPublishRecord record{"comp-1",     "asset-1", "classification/cfg",
                           std::nullopt, data,      "shape-9"};
  syncPublishConfig config{"Water", "Pipe", std::nullopt, "Trunk", "Valves"};
  return componentPublishValues(R"({"Size":1})", shapeDeleted, record, config);
}

TEST(ComponentValues, IdentityAndClassificationComeFirst) {
  // Data with only an unknown member leaves every detail NULL, and the true flag becomes the
  // twelfth value.
  auto v = Publish(R"({"attr":{}})", true);
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->size(), kComponentParameterCount);
  // The order is record id, asset id, configuration id, empty, five configuration values, the
  // asset JSON, the shape id, and then the deleted flag.
  const std::vector<Value> head = {T("comp-1"),
                                   T("asset-1"),
                                   T("classification/cfg"),
                                   N,
                                   T("Water"),
                                   T("Pipe"),
                                   N,
                                   T("Trunk"),
                                   T("Valves"),
                                   T(R"({"Size":1})"),
                                   T("shape-9"),
                                   Value{true}};
  EXPECT_EQ(std::vector<Value>(v->begin(), v->begin() + 12), head);
  // The message gives the parameter number counted from 1.
  for (size_t i = 12; i < v->size(); ++i) EXPECT_EQ((*v)[i], N) << "parameter " << i + 1;
}

// Details follow the twelve head values in a fixed order, whatever the key order in the JSON. The
// group key "Treatment" is capitalised here and lowercase in the later tests, and both forms are
// read.
TEST(ComponentValues, EveryDetailInParameterOrder) {
  const std::string data = R"({
    "status_code": "ACT",
    "condition": {"condition": "Good", "condition_raw": 3, "function_id": 12,
                  "factors": {"age": 2}, "information": {}, "ca_date_start": "2024-01-02",
                  "ca_mod_user": "u1"},
    "Treatment": {"treatment_uid": "t1", "treatment_label": "Reline", "treatment_description": "d",
                  "treatment_cost_units": 12.50, "treatment_unit_of_measure": "m",
                  "treatment_unit_rate": "7.25", "treatment_cost_method": "rate",
                  "treatment_cost_label": 1e3, "treatment_default_life": 40},
    "next_treatment": {"treatment_description": "nd", "treatment_reason": "r",
                       "treatment_fixed_price": 100, "treatment_cost_units": 2,
                       "treatment_cost_unit_factor": 0.5, "expected_date": "2030-01-01",
                       "next_treatment_type": "ty", "next_treatment_uid": "nu",
                       "next_treatment_label": "nl", "next_treatment_unit_of_measure": "each",
                       "next_treatment_unit_rate": 3, "next_treatment_cost_units": 4,
                       "next_treatment_type_label": "tl", "next_treatment_cost_units_label": "cl",
                       "next_treatment_cost_label": -1.5}})";
  auto v = Publish(data);
  ASSERT_TRUE(v) << v.error().message();
  // Numbers keep their own text (12.50 keeps its zero), a number given as a string such as "7.25"
  // is accepted, and objects keep their inner spacing.
  const std::vector<Value> details = {T("ACT"),
                                      T("Good"),
                                      Value{int64_t{3}},
                                      Value{int64_t{12}},
                                      T(R"({"age": 2})"),
                                      T("{}"),
                                      T("2024-01-02"),
                                      T("u1"),
                                      T("t1"),
                                      T("Reline"),
                                      T("d"),
                                      T("12.50"),
                                      T("m"),
                                      T("7.25"),
                                      T("rate"),
                                      T("1000"),  // as its decimal column takes it
                                      T("40"),
                                      T("nd"),
                                      T("r"),
                                      T("100"),
                                      T("2"),
                                      N,  // 0.5 in an integer column: NULL, with a warning
                                      T("2030-01-01"),
                                      T("ty"),
                                      T("nu"),
                                      T("nl"),
                                      T("each"),
                                      T("3"),
                                      T("4"),
                                      T("tl"),
                                      T("cl"),
                                      T("-1.5")};
  EXPECT_EQ(std::vector<Value>(v->begin() + 12, v->end()), details);
}

// A null group, an empty object, top-level null and null factors all leave every detail NULL
// without error.
TEST(ComponentValues, NullAndAbsentGroupsAreNull) {
  for (const char* data :
       {R"({"condition": null})", R"({})", "null", R"({"condition": {"factors": null}})"}) {
    auto v = Publish(data);
    ASSERT_TRUE(v) << data << ": " << v.error().message();
    for (size_t i = 12; i < v->size(); ++i) EXPECT_EQ((*v)[i], N) << data;
  }
}

TEST(ComponentValues, WrongKindsFailToParse) {
  struct Case {
    std::string data;
    std::string want;
  };
  // Kind and parse errors carry the prefix "could not parse component data" and name the field.
  // Failures for factors and information come from componentJSONObject and carry only the group
  // name. A numeric string with a leading space is refused.
  const Case cases[] = {
      {R"({"status_code": 5})",
       "could not parse component data: \"status_code\": expected a string, found number"},
      {R"({"condition": {"condition_raw": 3.5}})",
       "could not parse component data: \"condition_raw\": number 3.5 is not an integer"},
      {R"({"condition": {"condition_raw": "3"}})",
       "could not parse component data: \"condition_raw\": cannot use a JSON string as an integer"},
      {R"({"treatment": {"treatment_cost_units": "abc"}})",
       "could not parse component data: \"treatment_cost_units\": invalid number literal \"abc\""},
      {R"({"treatment": {"treatment_cost_units": " 1"}})",
       "could not parse component data: \"treatment_cost_units\": invalid number literal \" 1\""},
      {R"({"treatment": {"treatment_cost_units": true}})",
       "could not parse component data: \"treatment_cost_units\": expected a number, found bool"},
      {R"({"condition": "good"})",
       "could not parse component data: \"condition\": expected an object, found string"},
      {R"({"condition": {"factors": []}})", "condition factors: expected a JSON object or null"},
      {R"({"condition": {"information": 4}})",
       "condition information: expected a JSON object or null"},
      {R"([])", "could not parse component data: expected a JSON object, found array"},
      {R"({"condition": {)", "could not parse component data: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto v = Publish(c.data);
    ASSERT_FALSE(v) << c.data;
    EXPECT_EQ(v.error().message(), c.want) << c.data;
  }
}

// Empty input and null give NULL; an object gives its trimmed text, and any other kind fails.
TEST(ComponentJSONObject, OnlyObjectsOrNull) {
  EXPECT_EQ(componentJSONObject("").value(), N);
  EXPECT_EQ(componentJSONObject(" null ").value(), N);
  EXPECT_EQ(componentJSONObject(" {\"a\": 1} ").value(), T("{\"a\": 1}"));
  for (const char* bad : {"[]", "\"x\"", "3"}) {
    auto r = componentJSONObject(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "expected a JSON object or null");
  }
}

// A number as the service may write it, in the form the column takes (the same value), or
// nothing when the column cannot hold it.
TEST(ColumnNumber, PlainDecimalsInTheColumnsRangeAndScale) {
  struct Case {
    const char* number;
    const char* type;
    std::optional<std::string> expected;
  };
  // Decimal values are rounded half away from zero to the scale. decimal(15, 4) leaves 11 integer
  // digits, so 99999999999.99995 rounds to twelve digits and is refused. Tiny values, including
  // -1e-9, become "0", with no sign. int is the 32-bit range, so 2147483648 is refused, and it
  // accepts only whole values such as 500e-1.
  const Case cases[] = {
      {"12.5", "decimal(15, 4)", "12.5"},
      {"12.50", "decimal(15, 4)", "12.50"},
      {"1e3", "decimal(15, 4)", "1000"},
      {"1.5E+3", "decimal(15, 4)", "1500"},
      {"-2.5e-2", "decimal(15, 4)", "-0.025"},
      {"1.23456", "decimal(15, 4)", "1.2346"},    // rounded to the scale, as the server rounds
      {"-1.23455", "decimal(15, 4)", "-1.2346"},  // half away from zero
      {"99999999999.99995", "decimal(15, 4)", std::nullopt},  // rounds past eleven digits
      {"99999999999.9999", "decimal(15, 4)", "99999999999.9999"},
      {"1e20", "decimal(15, 4)", std::nullopt},
      {"1e-400", "decimal(15, 4)", "0"},
      {"-1e-9", "decimal(15, 4)", "0"},
      {"0.00", "decimal(15, 4)", "0.00"},
      {"1e400", "decimal(38, 12)", std::nullopt},
      {"12345678901234567890123456.5", "decimal(38, 12)", "12345678901234567890123456.5"},
      {"50", "int", "50"},
      {"50.0", "int", "50"},
      {"5e1", "int", "50"},
      {"500e-1", "int", "50"},
      {"50.5", "int", std::nullopt},
      {"2147483647", "int", "2147483647"},
      {"-2147483648", "int", "-2147483648"},
      {"2147483648", "int", std::nullopt},
      {"-0.0", "int", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColumnNumber(c.number, c.type), c.expected) << c.number << " as " << c.type;
  }
}

// Fractions are cut to seven digits without rounding, so .123456789 becomes .1234567 and not
// .1234568; any zone suffix is kept. Text that is not a timestamp stays as it is.
TEST(SevenFractionDigits, CutsOnlyWhatAServerCannotKeep) {
  EXPECT_EQ(SevenFractionDigits("2024-03-05T10:20:30.123456789Z"), "2024-03-05T10:20:30.1234567Z");
  EXPECT_EQ(SevenFractionDigits("2024-03-05T10:20:30.123456789+10:00"),
            "2024-03-05T10:20:30.1234567+10:00");
  EXPECT_EQ(SevenFractionDigits("2024-03-05 10:20:30.1234567"), "2024-03-05 10:20:30.1234567");
  EXPECT_EQ(SevenFractionDigits("2024-03-05T10:20:30Z"), "2024-03-05T10:20:30Z");
  EXPECT_EQ(SevenFractionDigits("version 1.123456789"), "version 1.123456789");
}

// Values the server would refuse are sent in a form it converts, or as NULL with a warning, so
// one odd value never keeps a batch from being published.
TEST(ComponentValues, ValuesAreSentAsTheirColumnsTakeThem) {
  // condition_raw 4294967296 is 2^32, past int. The string "1e3" and the value 50.0 convert to
  // "1000" and "50", and 2.5 cannot go into an int column.
  syncPublishRecord record{
      "comp-1",
      "asset-1",
      "cfg",
      std::nullopt,
      R"({"condition":{"condition_raw":4294967296,)"
      R"("ca_date_start":"2024-03-05T10:20:30.123456789Z"},)"
      R"("treatment":{"treatment_cost_units":"1e3","treatment_unit_rate":1e20,)"
      R"("treatment_default_life":50.0},)"
      R"("next_treatment":{"treatment_cost_unit_factor":2.5}})",
      std::nullopt};
  std::vector<Error> warnings;
  auto v = componentPublishValues("{}", false, record, {}, &warnings);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)[14], N);                                  // condition_raw past int
  EXPECT_EQ((*v)[18], T("2024-03-05T10:20:30.1234567Z"));  // condition_modified_at
  EXPECT_EQ((*v)[23], T("1000"));                          // treatment_cost_units
  EXPECT_EQ((*v)[25], N);                                  // treatment_unit_rate
  EXPECT_EQ((*v)[28], T("50"));                            // treatment_default_life
  EXPECT_EQ((*v)[33], N);                                  // next_treatment_cost_unit_factor
  // Only the three values stored as NULL give warnings; the shortened date and the converted
  // numbers give none.
  ASSERT_EQ(warnings.size(), 3u);
  // Warnings come in parameter order and name the component, the field, the number as written, and
  // the column type.
  EXPECT_EQ(warnings[0].message(),
            "component \"comp-1\": condition_raw 4294967296 does not fit a column of type int; "
            "stored as NULL");
  EXPECT_EQ(warnings[1].message(),
            "component \"comp-1\": treatment_unit_rate 1e20 does not fit a column of type "
            "decimal(15, 4); stored as NULL");
  EXPECT_EQ(warnings[2].message(),
            "component \"comp-1\": next_treatment_cost_unit_factor 2.5 does not fit a column of "
            "type int; stored as NULL");
  for (const Error& w : warnings) EXPECT_TRUE(w.Is(WarnUnstorableValue()));
}

}  // namespace
}  // namespace korvel::records
