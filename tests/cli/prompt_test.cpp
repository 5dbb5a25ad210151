#include "cli/prompt.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvel::cli {
namespace {

const std::string kErrorStart = "\033[31mError:\033[0m \033[38;5;208m";
const std::string kErrorEnd = "\033[0m\n";

// A console that shows colour unless told otherwise.
struct Console {
  explicit Console(std::string input, bool colour = true)
      : in(std::move(input)), rw(in, out, -1, colour) {}
  std::istringstream in;
  std::ostringstream out;
  StreamReaderWriter rw;
};

TEST(Parse, BooleanAnswers) {
  for (const char* yes : {"y", "YES", " Yes ", "t", "TRUE", "1"})
    EXPECT_EQ(ParseBool(yes).value(), true) << yes;
  for (const char* no : {"n", "No", "f", "False", "0"})
    EXPECT_EQ(ParseBool(no).value(), false) << no;
  for (const char* bad : {"maybe", "yep", "2", "on"}) {
    auto r = ParseBool(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("could not parse bool value from '") + bad + "'");
  }
}

TEST(Parse, WholeNumbers) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {" 1433 ", 1433},
      {"+7", 7},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"14 33", std::nullopt},
      {"0x10", std::nullopt},
      {"1,000", std::nullopt},
      {"+-1", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.in);
    if (c.want) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), std::string("could not parse int value from '") + c.in + "'");
    }
  }
}

TEST(Prompt, BooleanWithDefaultAndARetry) {
  Console c("maybe\nYES\n");
  auto r = Prompt(c.rw, "Change these connection settings? [y/N]", false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  const std::string question = "\nChange these connection settings? [y/N]\n(Default: false): ";
  EXPECT_EQ(c.out.str(), question + kErrorStart + "could not parse bool value from 'maybe'" +
                             kErrorEnd + question);

  Console empty("\n");
  EXPECT_EQ(Prompt(empty.rw, "Q", false).value(), false);

  // Output that is no colour terminal (a pipe, a file, NO_COLOR) gets the plain line.
  Console plain("maybe\nno\n", /*colour=*/false);
  EXPECT_EQ(Prompt(plain.rw, "Q", true).value(), false);
  EXPECT_EQ(plain.out.str(),
            "\nQ\n(Default: true): Error: could not parse bool value from "
            "'maybe'\n\nQ\n(Default: true): ");
}

TEST(Prompt, NumberBetweenBlanksAndAfterABadAnswer) {
  Console c("14 33\n  1433  \n");
  EXPECT_EQ(Prompt(c.rw, "Port Number", int64_t{1433}).value(), 1433);
  EXPECT_NE(c.out.str().find("could not parse int value from '14 33'"), std::string::npos);
  EXPECT_TRUE(c.out.str().starts_with("\nPort Number\n(Default: 1433): "));
}

TEST(Prompt, RuleJudgesTheDefaultToo) {
  Console c("\n  db01 \n");
  const Rule<std::string> required = [](const std::string& v) -> Status {
    if (v.empty()) return Fail("value is required");
    return {};
  };
  EXPECT_EQ(Prompt(c.rw, "Server (required)", std::string(), required).value(), "db01");
  const std::string question = "\nServer (required)\n(Default: ): ";
  EXPECT_EQ(c.out.str(), question + kErrorStart + "value is required" + kErrorEnd + question);
}

TEST(Prompt, EndOfInputEndsTheDialogue) {
  Console c("last-answer");
  EXPECT_EQ(Prompt(c.rw, "First", std::string("d")).value(), "last-answer");
  auto second = Prompt(c.rw, "Second", std::string("d"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrEOF()));
  // Even with a default, reaching the end of the input is not an answer.
  Console none("");
  EXPECT_FALSE(Prompt(none.rw, "Q", true));
}

TEST(Prompt, SecretShowsAMaskNeverTheDefault) {
  Console c("\n");
  EXPECT_EQ(PromptSecret(c.rw, "Password (required)", "hunter2").value(), "hunter2");
  EXPECT_EQ(c.out.str(), std::string("\nPassword (required)\n(Default: ") + kSecretMask + "): ");
  EXPECT_EQ(c.out.str().find("hunter2"), std::string::npos);

  Console unset("typed\n");
  EXPECT_EQ(PromptSecret(unset.rw, "Password", "").value(), "typed");
  EXPECT_EQ(unset.out.str(), "\nPassword\n(Default: ): ");
}

}  // namespace
}  // namespace korvel::cli
