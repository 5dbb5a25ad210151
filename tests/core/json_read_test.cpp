#include "core/json_read.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(JSONRecord, ReadsFieldsLikeTypedRecords) {
  auto r = JSONRecord::Parse(R"({"token":"first","other":[1,2],"token":"last","flag":true,"n":null})");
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

TEST(JSONRecord, DeepNestingIsAnErrorNotACrash) {
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(JSONRecord::Parse(deep));
}

}  // namespace
}  // namespace korvel
