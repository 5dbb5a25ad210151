#include "core/json_scan.hpp"

#include <gtest/gtest.h>

#include "core/rfc3339.hpp"

namespace korvel {
namespace {

TEST(JSONScan, ValuesKeepTheirExactText) {
  auto v = json::Parse("  {\"a\" : [1, 2.50, \"x\"], \"b\": null}  ");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, json::Kind::Object);
  EXPECT_EQ(v->text, "{\"a\" : [1, 2.50, \"x\"], \"b\": null}");
  std::vector<std::pair<std::string, std::string>> members;
  ASSERT_TRUE(json::ForEachMember(*v, [&](std::string_view k, const json::Value& m) {
    members.emplace_back(k, m.text);
    return Status{};
  }));
  EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{{"a", "[1, 2.50, \"x\"]"},
                                                                       {"b", "null"}}));
}

TEST(JSONScan, GrammarErrors) {
  const char* bad[] = {"",          "{",           "[1,]",     "{\"a\":1,}", "{,}", "[,1]",
                       "01",        "1.",          "-",        "1e",         "+1",  "\"a",
                       "\"\\x\"",   "\"\\u12G4\"", "\"a\tb\"", "tru",        "nul", "[1 2]",
                       "{\"a\" 1}", "{\"a\":1} {", "{1:2}",    "'a'"};
  for (const char* text : bad) EXPECT_FALSE(json::Parse(text)) << text;
  const char* good[] = {"0", "-0.5e+10", "\"\\u00e9\\n\"", "[]", "{}", "[[],{}]", "true", " null "};
  for (const char* text : good) EXPECT_TRUE(json::Parse(text)) << text;
}

TEST(JSONScan, DecodesStrings) {
  struct Case {
    const char* literal;
    const char* want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("q\"b\\s\/n\n")", "q\"b\\s/n\n"},
      {R"("\u00e9\u20ac")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // a surrogate pair
      {R"("\ud83d")", "\xef\xbf\xbd"},            // a lone surrogate
      {"\"bad\xff\"", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::DecodeString(c.literal).value(), c.want) << c.literal;
}

TEST(JSONScan, CompactsAndEscapesLikeTheServiceEncoder) {
  std::string out;
  json::AppendCompact(out, "{ \"a\" : [ 1 , \"<b> & \\\"c\\\"\" ],\n \"d\": \"\xe2\x80\xa8\" }");
  EXPECT_EQ(out, R"({"a":[1,"\u003cb\u003e \u0026 \"c\""],"d":"\u2028"})");
}

TEST(RFC3339, NormalFormKeepsFractionAndOffset) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.120+10:00", "2024-05-01T10:20:30.12+10:00"},
      {"2024-05-01T10:20:30.000Z", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.1234567891-03:30", "2024-05-01T10:20:30.123456789-03:30"},
      {"2024-05-01T10:20:30+00:00", "2024-05-01T10:20:30Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-05-01 10:20:30Z", nullptr},
      {"2024-05-01T10:20:30", nullptr},
      {"2024-05-01T24:00:00Z", nullptr},
      {"2024-05-01T10:20:30.Z", nullptr},
      {"2024-05-01T10:20:30+1000", nullptr},
      {"2024-13-01T10:20:30Z", nullptr},
  };
  for (const auto& c : cases) {
    auto r = NormalizeRFC3339(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(r) << c.in;
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.want);
    }
  }
}

}  // namespace
}  // namespace korvel
