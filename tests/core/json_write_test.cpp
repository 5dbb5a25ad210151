#include "core/json_write.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(JSONString, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\ttab\rret", R"("line\nbreak\ttab\rret")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", R"("sep\u2028par\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff byte", R"("bad\ufffd byte")"},
      {"cut\xe2\x82", R"("cut\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << "input: " << c.in;
  }
}

TEST(JSONWriter, CompactAndIndentedForms) {
  auto build = [](JSONWriter& w) {
    w.BeginObject()
        .Key("device_id")
        .String("d")
        .Key("list")
        .BeginArray()
        .Int(1)
        .Bool(false)
        .Null()
        .EndArray()
        .Key("empty")
        .BeginObject()
        .EndObject()
        .EndObject();
  };
  JSONWriter compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"({"device_id":"d","list":[1,false,null],"empty":{}})");
  JSONWriter indented(2);
  build(indented);
  EXPECT_EQ(indented.str(),
            "{\n  \"device_id\": \"d\",\n  \"list\": [\n    1,\n    false,\n    null\n  ],\n"
            "  \"empty\": {}\n}");
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

TEST(JSONNumber, ShortestFormThatReadsBack) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {1.0, "1"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {120000, "120000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {123456789.125, "123456789.125"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      // The shortest digits, not the double's exact value (123456789012345683968).
      {1.2345678901234568e20, "123456789012345680000"},
      {-0.000123, "-0.000123"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONNumber(out, c.value);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace korvel
