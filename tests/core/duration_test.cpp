#include "core/duration.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using namespace std::chrono_literals;

TEST(Duration, ParsesTheUsualTexts) {
  struct Case {
    const char* text;
    Duration want;
  };
  const Case cases[] = {
      {"0", 0ns},       {"90s", 90s},          {"1.5h", 90min}, {"2h45m", 165min},
      {"100ms", 100ms}, {"-1m", -1min},        {"+5s", 5s},     {"1h1m1.5s", 3661500ms},
      {"10us", 10us},   {"10\xc2\xb5s", 10us}, {"7ns", 7ns},    {".5s", 500ms},
      {"1.s", 1s},      {"0s", 0ns},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().message();
    EXPECT_EQ(*d, c.want) << c.text;
  }
}

TEST(Duration, RefusesOtherTexts) {
  for (const char* text : {"", "10", "abc", "5 s", "1d", "s", ".s", "1e3s", "-", "9999999999h"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
  EXPECT_EQ(ParseDuration("10").error().message(), "missing unit in duration \"10\"");
}

TEST(Duration, FormatsReadBack) {
  for (Duration d :
       {Duration(0), Duration(100ms), Duration(90s), Duration(3661500ms), Duration(-2min)}) {
    EXPECT_EQ(ParseDuration(FormatDuration(d)).value(), d) << FormatDuration(d);
  }
  EXPECT_EQ(FormatDuration(90s), "1m30s");
}

}  // namespace
}  // namespace korvel
