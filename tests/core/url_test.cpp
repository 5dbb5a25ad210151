#include "core/url.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(URL, ResolvesReferencesAgainstARelativeBase) {
  const auto base = ParseURL("/korvel-cli/updates?arch=amd64&current_version=1.0.8&os=linux");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"downloads/setup.exe", "/korvel-cli/downloads/setup.exe"},
      {"/files/setup.exe", "/files/setup.exe"},
      {"../top.zip", "/top.zip"},
      {"./a/./b/../c.zip?x=1", "/korvel-cli/a/c.zip?x=1"},
      {"https://cdn.example.com/r/1.0.9.zip", "https://cdn.example.com/r/1.0.9.zip"},
      {"//cdn.example.com/a/../b.zip", "//cdn.example.com/b.zip"},
      {"", "/korvel-cli/updates?arch=amd64&current_version=1.0.8&os=linux"},
      {"?v=2", "/korvel-cli/updates?v=2"},
  };
  for (const auto& c : cases) {
    auto ref = ParseURL(c.ref);
    ASSERT_TRUE(ref) << c.ref;
    EXPECT_EQ(ResolveReference(*base, *ref).ToString(), c.want) << c.ref;
  }
}

TEST(URL, FindsTheHost) {
  EXPECT_EQ(ParseURL("https://user@api.example.com:8443/api/v1")->host, "api.example.com");
  EXPECT_EQ(ParseURL("http://[::1]:8080/x")->host, "[::1]");
  EXPECT_EQ(ParseURL("/v1/reports")->host, "");
  EXPECT_EQ(ParseURL("httpbin.org/get")->host, "");  // no scheme: a path
}

TEST(URL, RefusesMalformedAddresses) {
  const char* bad[] = {"http://host:port/x", "/a%zz", "/a%2",         "http://h/\x01",
                       ":nothing",           "1a:b",  "http://[::1/x"};
  for (const char* text : bad) EXPECT_FALSE(ParseURL(text)) << text;
}

TEST(URL, EncodesQueriesInKeyOrder) {
  EXPECT_EQ(EncodeQuery({{"os", "windows"}, {"arch", "amd64"}, {"current_version", "1.0.8"}}),
            "arch=amd64&current_version=1.0.8&os=windows");
  EXPECT_EQ(QueryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
}

}  // namespace
}  // namespace korvel
