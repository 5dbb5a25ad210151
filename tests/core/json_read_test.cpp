#include "core/json_read.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(JSONRecord, ReadsFieldsLikeTypedRecords) {
  auto r =
      JSONRecord::Parse(R"({"token":"first","other":[1,2],"token":"last","flag":true,"n":null})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->String("token").value(), "last");  // the last duplicate wins
  EXPECT_EQ(r->Bool("flag").value(), true);
  EXPECT_EQ(r->String("n").value(), std::nullopt);        // null leaves it empty
  EXPECT_EQ(r->String("missing").value(), std::nullopt);  // so does an absent key
}

TEST(JSONRecord, NullDocumentIsAnEmptyRecord) {
  auto r = JSONRecord::Parse("null");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->String("token").value(), std::nullopt);
}

TEST(JSONRecord, RefusesWrongShapesAndTypes) {
  const char* documents[] = {"", "{", "[1]", "\"text\"", "42", "{\"a\":1}x", "{\"a\":}"};
  for (const char* doc : documents) {
    EXPECT_FALSE(JSONRecord::Parse(doc)) << doc;
  }
  auto r = JSONRecord::Parse(R"({"token":5,"flag":"yes"})");
  ASSERT_TRUE(r);
  auto token = r->String("token");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "field \"token\" must be a string, found number");
  EXPECT_FALSE(r->Bool("flag"));
}

TEST(JSONRecord, ValuesOfUnlistedKeysAreNeverConverted) {
  auto r = JSONRecord::Parse(
      R"({"big":123456789012345678901,"huge":1e400,"lone":"\ud800x","port":1433,"n":-9223372036854775809})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Int("port").value(), 1433);
  EXPECT_EQ(r->String("lone").value(), "\xEF\xBF\xBDx");  // a lone surrogate reads as U+FFFD
  for (const char* key : {"big", "n", "huge"}) {
    auto value = r->Int(key);
    ASSERT_FALSE(value) << key;
    EXPECT_EQ(value.error().message(),
              "field \"" + std::string(key) + "\" must be an integer, found number");
  }
}

TEST(JSONRecord, DeepNestingIsAnErrorNotACrash) {
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(JSONRecord::Parse(deep));
}

}  // namespace
}  // namespace korvel
