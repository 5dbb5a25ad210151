#include "core/strings.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(TerminalSafe, EscapesWhatCouldSteerTheTerminal) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"Straße – ok ✓", "Straße – ok ✓"},          // printable Unicode stays
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // window title
      {"\x1b[2K\r3:04PM INF Token saved", "\\x1b[2K\\r3:04PM INF Token saved"},  // erase and fake
      {"a\nb\tc", "a\\nb\\tc"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},  // C1 CSI written as UTF-8
      {"\x9b"
       "31m",
       "\\x9b31m"},  // C1 CSI as a lone byte
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.want) << c.in;
}

TEST(ByteSize, WholeNumbersWithABinaryUnit) {
  struct Case {
    std::string_view in;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"4096", 4096},
      {"64MiB", uint64_t{64} << 20},
      {" 2 KiB ", 2048},
      {"1GiB", 1ULL << 30},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5MiB", std::nullopt},
      {"10MB", std::nullopt},
      {"17179869184GiB", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseByteSize(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace korvel
